// The whole flash, pages, sectors, flash bytes and registers.
#include <cstdio>
#include <string>

#include "link/boot_loader.h"
#include "tools/extension_steps.h"
#include "text/translation.h"

namespace corvel::tools::detail {
namespace {

constexpr uint32_t kPageSize = 256;
constexpr uint32_t kSectorSize = 4096;
constexpr uint32_t kMaxFlashTransfer = 256;
using link::kMaxFieldLength;
static_assert(kMaxFlashTransfer <= kMaxFieldLength);

uint32_t TickMillis(link::Link& link) { return static_cast<uint32_t>(link.host().NowMicros() / 1000); }

// `tooLong` names the largest multiple of the block size the field carries.
ExtensionParse ParseBlocks(const ExtensionFields& f, EraseBlock block, uint32_t blockSize, const char* refusal,
                           const char* tooLong) {
  const uint32_t length = f.length.value;
  if (length % blockSize != 0 || length < blockSize) return Refuse({refusal});
  // Only the low 16 bits would go out: a different erase from the one logged.
  if (length > kMaxFieldLength / blockSize * blockSize) return Refuse({tooLong});
  return ExtensionRequest{BlockEraseRequest{block, f.address, f.length}};
}

}  // namespace

ExtensionParse ParseFullErase(const ExtensionFields&) { return ExtensionRequest{FullEraseRequest{}}; }

ExtensionResult Execute(link::BootLoader& loader, const FullEraseRequest&, log::Log& log) {
  log.AppendLog(Tr("正在全片擦出flash..."));
  const uint32_t t0 = TickMillis(loader.link());
  if (!loader.Erase(link::ImageType::kWholeChip).ok()) return Finished(false);
  log.AppendLog(Tr("擦出flash完成!"));
  // The time covers the exchange and the completion line, as a 32-bit tick
  // difference (right across its wrap).
  const uint32_t elapsed = TickMillis(loader.link()) - t0;
  char line[48];
  std::snprintf(line, sizeof line, Tr("擦出耗时:%0.4fs"), elapsed * 0.001);
  log.AppendLog(line);
  return Finished(true);
}

ExtensionParse ParsePageErase(const ExtensionFields& f) {
  return ParseBlocks(f, EraseBlock::kPage, kPageSize, Tr("长度参数非法，请输入256的整数倍且大于256!"),
                     Tr("长度参数非法，最大为65280!"));
}

ExtensionParse ParseSectorErase(const ExtensionFields& f) {
  return ParseBlocks(f, EraseBlock::kSector, kSectorSize, Tr("长度参数非法，请输入4096的整数倍且大于4096!"),
                     Tr("长度参数非法，最大为61440!"));
}

ExtensionResult Execute(link::BootLoader& loader, const BlockEraseRequest& request, log::Log& log) {
  const bool pages = request.block == EraseBlock::kPage;
  log.AppendLog(pages ? Tr("页擦出FLASH!") : Tr("块擦出FLASH!"));
  log.AppendLog(AddressLine(request.address));
  log.AppendLog(SizeLine(request.length.text));
  const uint32_t address = request.address.value;
  const uint32_t length = request.length.value;
  const bool ok = (pages ? loader.PageErase(address, length) : loader.SectorErase(address, length)).ok();
  log.AppendLog(ok ? Tr("擦出flash成功") : Tr("擦出falsh失败"));
  return Finished(ok);
}

ExtensionParse ParseReadFlash(const ExtensionFields& f) {
  if (f.length.value < 1 || f.length.value > kMaxFlashTransfer) return Refuse({Tr("长度参数非法，请在1-256输入!")});
  return ExtensionRequest{ReadFlashRequest{f.address, f.length}};
}

ExtensionResult Execute(link::BootLoader& loader, const ReadFlashRequest& request, log::Log& log) {
  log.AppendLog(Tr("读取FLASH!"));
  log.AppendLog(AddressLine(request.address));
  log.AppendLog(SizeLine(request.length.text));
  const uint32_t length = request.length.value;
  const link::Answer answer = loader.ReadFlash(request.address.value, static_cast<uint16_t>(length));
  // A short answer is a failure: the rest was never sent.
  if (!answer.ok()) {
    log.AppendLog(Tr("读取失败!"));
    return Finished(false);
  }
  log.AppendLog(DumpLine(answer.data().data(), length));
  return Finished(true);
}

ExtensionParse ParseWriteFlash(const ExtensionFields& f) {
  // The length box is not read: the loaded count alone says how much goes out.
  if (f.loaded == nullptr) return Refuse({Tr("选择要写入的文件")});
  const auto& bytes = f.loaded->bytes;
  if (bytes.empty() || bytes.size() > kMaxFlashTransfer) return Refuse({Tr("长度参数非法，请在1-256输入!")});
  return ExtensionRequest{WriteFlashRequest{f.address, bytes}};
}

ExtensionResult Execute(link::BootLoader& loader, const WriteFlashRequest& request, log::Log& log) {
  const auto& bytes = request.bytes;
  log.AppendLog(Tr("写入FLASH!"));
  log.AppendLog(AddressLine(request.address));
  log.AppendLog(SizeLine(std::to_string(bytes.size())));
  ExtensionResult result;
  result.writtenCount = bytes.size();
  const bool ok = loader.WriteFlash(request.address.value, bytes.data(), bytes.size()).ok();
  log.AppendLog(ok ? Tr("写入flash成功") : Tr("写入falsh失败"));
  result.outcome = Finished(ok).outcome;
  return result;
}

ExtensionParse ParseReadRegister(const ExtensionFields& f) {
  return ExtensionRequest{ReadRegisterRequest{f.address}};
}

ExtensionResult Execute(link::BootLoader& loader, const ReadRegisterRequest& request, log::Log& log) {
  log.AppendLog(Tr("读取寄存器!"));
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
  log.AppendLog(Tr("写入寄存器!"));
  log.AppendLog(AddressLine(request.address));
  log.AppendLog(Tr("值: ") + request.value.text);
  if (!loader.WriteRegister(request.address.value, request.value.value).ok()) return Finished(false);
  log.AppendLog(Tr("写入成功!"));
  return Finished(true);
}

}  // namespace corvel::tools::detail
