// The whole flash, pages, sectors, flash bytes and registers.
#include <string>

#include "link/boot_loader.h"
#include "text/message.h"
#include "tools/extension_steps.h"

namespace corvel::tools::detail {
namespace {

using link::kMaxFieldLength;
// Every flash read or write length the parses accept, 1 to kMaxFlashTransfer, fits within
// kMaxFieldLength, the link's field limit.
static_assert(kMaxFlashTransfer <= kMaxFieldLength);

std::string TransferRefusal() { return text::Format("长度参数非法，请在1-{}输入!", kMaxFlashTransfer); }

// Milliseconds from the host's microsecond clock are cut to 32 bits, so a later subtraction wraps
// modulo 2^32.
uint32_t TickMillis(link::Link& link) { return static_cast<uint32_t>(link.host().NowMicros() / 1000); }

ExtensionParse ParseBlocks(const ExtensionFields& f, EraseBlock block, uint32_t blockSize) {
  const uint32_t length = f.length.value;
  // The length must be a non-zero multiple of the block size. With 4096, the lengths 0, 100 and
  // 5000 are refused and 8192 passes.
  if (length % blockSize != 0 || length < blockSize) {
    return Refuse({text::Format("长度参数非法，请输入{}的整数倍且大于{}!", blockSize, blockSize)});
  }
  // Only the low 16 bits would go out: a different erase from the one logged.
  // The refusal names the largest multiple of the block size the field carries.
  const uint32_t longest = kMaxFieldLength / blockSize * blockSize;
  // The integer division above rounds down to a whole number of blocks, so the limit named is
  // itself a valid length.
  if (length > longest) return Refuse({text::Format("长度参数非法，最大为{}!", longest)});
  // The request keeps the length's text as given, which the size line prints.
  return ExtensionRequest{BlockEraseRequest{block, f.address, f.length}};
}

}  // namespace

ExtensionParse ParseFullErase(const ExtensionFields&) { return ExtensionRequest{FullEraseRequest{}}; }

ExtensionResult Execute(link::BootLoader& loader, const FullEraseRequest&, log::Log& log) {
  log.AppendLog(text::Say("正在全片擦出flash..."));
  const uint32_t t0 = TickMillis(loader.link());
  // A failed erase returns at once; no failure line follows the start message.
  if (!loader.Erase(link::ImageType::kWholeChip).ok()) return Finished(false);
  log.AppendLog(text::Say("擦出flash完成!"));
  // The time covers the exchange and the completion line, as a 32-bit tick
  // difference (right across its wrap).
  const uint32_t elapsed = TickMillis(loader.link()) - t0;
  // A difference of 1234 ticks is logged as 1.2340s.
  log.AppendLog(text::Format("擦出耗时:{:.4f}s", elapsed * 0.001));
  return Finished(true);
}

ExtensionParse ParsePageErase(const ExtensionFields& f) {
  return ParseBlocks(f, EraseBlock::kPage, kPageSize);
}

ExtensionParse ParseSectorErase(const ExtensionFields& f) {
  return ParseBlocks(f, EraseBlock::kSector, kSectorSize);
}

ExtensionResult Execute(link::BootLoader& loader, const BlockEraseRequest& request, log::Log& log) {
  const bool pages = request.block == EraseBlock::kPage;
  log.AppendLog(pages ? text::Say("页擦出FLASH!") : text::Say("块擦出FLASH!"));
  log.AppendLog(AddressLine(request.address));
  log.AppendLog(SizeLine(request.length.text));
  const uint32_t address = request.address.value;
  const uint32_t length = request.length.value;
  // The address and length go out as parsed; ParseBlocks has already kept the length a whole
  // number of blocks within the field.
  const bool ok = (pages ? loader.PageErase(address, length) : loader.SectorErase(address, length)).ok();
  log.AppendLog(ok ? text::Say("擦出flash成功") : text::Say("擦出falsh失败"));
  return Finished(ok);
}

ExtensionParse ParseReadFlash(const ExtensionFields& f) {
  if (f.length.value < 1 || f.length.value > kMaxFlashTransfer) return Refuse({TransferRefusal()});
  return ExtensionRequest{ReadFlashRequest{f.address, f.length}};
}

ExtensionResult Execute(link::BootLoader& loader, const ReadFlashRequest& request, log::Log& log) {
  log.AppendLog(text::Say("读取FLASH!"));
  log.AppendLog(AddressLine(request.address));
  log.AppendLog(SizeLine(request.length.text));
  const uint32_t length = request.length.value;
  // The cast to 16 bits loses nothing, since the parse kept the length between 1 and
  // kMaxFlashTransfer.
  const link::Answer answer = loader.ReadFlash(request.address.value, static_cast<uint16_t>(length));
  // A short answer is a failure: the rest was never sent.
  if (!answer.ok()) {
    log.AppendLog(text::Say("读取失败!"));
    return Finished(false);
  }
  log.AppendLog(DumpLine(answer.data().data(), length));
  return Finished(true);
}

ExtensionParse ParseWriteFlash(const ExtensionFields& f) {
  // The length box is not read: the loaded count alone says how much goes out.
  if (f.loaded == nullptr) return Refuse({text::Say("选择要写入的文件")});
  const auto& bytes = f.loaded->bytes;
  // An empty load, or one over kMaxFlashTransfer bytes, gets the same length refusal as a read; a
  // missing load asks for a file instead.
  if (bytes.empty() || bytes.size() > kMaxFlashTransfer) return Refuse({TransferRefusal()});
  // The load's bytes are copied into the request.
  return ExtensionRequest{WriteFlashRequest{f.address, bytes}};
}

ExtensionResult Execute(link::BootLoader& loader, const WriteFlashRequest& request, log::Log& log) {
  const auto& bytes = request.bytes;
  log.AppendLog(text::Say("写入FLASH!"));
  log.AppendLog(AddressLine(request.address));
  log.AppendLog(SizeLine(bytes.size()));
  ExtensionResult result;
  // The count is set before the write, so the window shows it whether or not the chip took the
  // bytes.
  result.writtenCount = bytes.size();
  const bool ok = loader.WriteFlash(request.address.value, bytes.data(), bytes.size()).ok();
  log.AppendLog(ok ? text::Say("写入flash成功") : text::Say("写入falsh失败"));
  // Only the outcome is taken from Finished, so the count set above is kept.
  result.outcome = Finished(ok).outcome;
  return result;
}

ExtensionParse ParseReadRegister(const ExtensionFields& f) {
  // Any address is accepted; registers have no range check.
  return ExtensionRequest{ReadRegisterRequest{f.address}};
}

ExtensionResult Execute(link::BootLoader& loader, const ReadRegisterRequest& request, log::Log& log) {
  log.AppendLog(text::Say("读取寄存器!"));
  log.AppendLog(AddressLine(request.address));
  const link::Reply<uint32_t> answer = loader.ReadRegister(request.address.value);
  // Failure, or an answer without its four bytes: no line, and no value.
  if (!answer.ok()) return Finished(false);
  ExtensionResult result = Finished(true);
  result.registerValue = answer.value;
  return result;
}

ExtensionParse ParseWriteRegister(const ExtensionFields& f) {
  return ExtensionRequest{WriteRegisterRequest{f.address, f.value}};
}

ExtensionResult Execute(link::BootLoader& loader, const WriteRegisterRequest& request, log::Log& log) {
  log.AppendLog(text::Say("写入寄存器!"));
  log.AppendLog(AddressLine(request.address));
  // The value is logged as its normalised text, not re-formatted from the number.
  log.AppendLog(text::Format("值: {}", request.value.text));
  // A failed write logs no failure line; the log ends at the value line.
  if (!loader.WriteRegister(request.address.value, request.value.value).ok()) return Finished(false);
  log.AppendLog(text::Say("写入成功!"));
  return Finished(true);
}

}  // namespace corvel::tools::detail
