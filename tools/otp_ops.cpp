// Reading, writing, locking and erasing an OTP page. The order of the
// checks shows in the log (the address before any line, the page after the
// announcement), so it is kept as it stands.
#include <algorithm>
#include <array>
#include <string>

#include "link/boot_loader.h"
#include "tools/extension_context.h"
#include "text/translation.h"

namespace corvel::tools::detail {
namespace {

constexpr uint32_t kMaxOtpAddress = 512;  // inclusive
constexpr uint32_t kMaxOtpWrite = 256;
// A response frame carries at most this many data bytes after its status byte.
constexpr uint32_t kMaxOtpRead = link::kMaxResponseData;
// The lengths are refused above these limits, so the u16 field always carries
// the length that was logged.
static_assert(kMaxOtpRead <= 0xFFFF && kMaxOtpWrite <= 0xFFFF);

// 0 when no page is selected.
uint8_t PageOf(const ExtensionContext& c) {
  return c.inputs.pageIndex >= 0 && c.inputs.pageIndex <= 2 ? static_cast<uint8_t>(c.inputs.pageIndex + 1) : 0;
}

constexpr const char* kPageRefusal = "OTP 页数错误请在1-3输入!";

using PageCommand = link::Answer (link::BootLoader::*)(uint8_t page);

ExtensionOutcome SendPageCommand(ExtensionContext& c, PageCommand command, uint8_t page, const char* success,
                                 const char* failure) {
  link::BootLoader loader(c.link());
  const bool ok = (loader.*command)(page).ok();
  c.Line(ok ? success : failure);
  return ok ? ExtensionOutcome::kDone : ExtensionOutcome::kFailed;
}

}  // namespace

ExtensionOutcome ReadOtp(ExtensionContext& c) {
  if (c.address > kMaxOtpAddress) return c.Refuse(Tr("OTP地址超出范围!"));
  c.Line(Tr("读取OTP!"));
  const uint8_t page = PageOf(c);
  if (page == 0) return c.Refuse(Tr(kPageRefusal));
  // More than an answer can carry would be dumped from beyond it.
  if (c.length > kMaxOtpRead) return c.Refuse(Tr("读取OTP长度参数非法，请在0-1016输入!"));
  c.Line(Tr("页数：") + std::to_string(page));
  c.Line(c.AddressLine());
  c.Line(Tr("长度: ") + c.inputs.lengthText + "Byte");
  if (c.CheckOnly()) return c.Passed();

  link::BootLoader loader(c.link());
  const link::Answer answer = loader.ReadOtp(page, c.address, static_cast<uint16_t>(c.length));
  // Failure and a short answer alike: no further line.
  if (!answer.ok()) return ExtensionOutcome::kFailed;
  c.Line(DumpLine(answer.data().data(), c.length));
  return ExtensionOutcome::kDone;
}

ExtensionOutcome WriteOtp(ExtensionContext& c) {
  if (c.address > kMaxOtpAddress) return c.Refuse(Tr("OTP地址超出范围!"));
  if (!c.inputs.loaded) return c.Refuse(Tr("选择要写入的文件"));
  c.Line(Tr("写入OTP!"));
  const uint8_t page = PageOf(c);
  if (page == 0) return c.Refuse(Tr(kPageRefusal));
  const auto& bytes = c.inputs.loaded->bytes;
  if (bytes.empty() || bytes.size() > kMaxOtpWrite) return c.Refuse(Tr("写入OTP长度参数非法，请在1-256输入!"));
  const std::string count = std::to_string(bytes.size());
  c.Line(Tr("写入OTP"));
  c.Line(c.AddressLine());
  c.Line(SizeLine(count));
  if (c.CheckOnly()) return c.Passed();

  c.result.lengthText = count;
  link::BootLoader loader(c.link());
  const bool ok = loader.WriteOtp(page, c.address, bytes.data(), bytes.size()).ok();
  c.Line(ok ? Tr("写入OTP成功") : Tr("写入OTP失败"));
  return ok ? ExtensionOutcome::kDone : ExtensionOutcome::kFailed;
}

ExtensionOutcome LockOtp(ExtensionContext& c) {
  c.Line(Tr("锁定OTP区域"));
  const uint8_t page = PageOf(c);
  if (page == 0) return c.Refuse(Tr(kPageRefusal));
  // A lock is for ever: anything but an explicit OK ends it here.
  if (!c.Confirmed()) {
    c.Flush();
    return ExtensionOutcome::kCancelled;
  }
  if (c.CheckOnly()) return c.Passed();
  return SendPageCommand(c, &link::BootLoader::LockOtp, page, Tr("锁定OTP成功!"), Tr("锁定OTP失败!"));
}

ExtensionOutcome EraseOtp(ExtensionContext& c) {
  c.Line(Tr("擦出OTP区域"));
  const uint8_t page = PageOf(c);
  if (page == 0) return c.Refuse(Tr(kPageRefusal));
  if (c.CheckOnly()) return c.Passed();
  return SendPageCommand(c, &link::BootLoader::EraseOtp, page, Tr("擦出OTP成功!"), Tr("擦出OTP失败!"));
}

}  // namespace corvel::tools::detail
