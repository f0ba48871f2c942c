// Reading, writing, locking and erasing an OTP page. The order of the
// checks shows in the log (the address before any line, the page after the
// announcement), so it is kept as it stands: a refusal after the
// announcement carries the announcement with it.
#include <string>

#include "link/boot_loader.h"
#include "text/message.h"
#include "tools/extension_steps.h"

namespace corvel::tools::detail {
namespace {

// The lengths are refused above these limits, so the u16 field always carries
// the length that was logged.
static_assert(kMaxOtpRead <= 0xFFFF && kMaxOtpWrite <= 0xFFFF);

std::string PageRefusal() { return text::Format("OTP 页数错误请在1-{}输入!", kOtpPages); }

// Each option's first line, logged before its page check.
constexpr text::Message<> kReadAnnouncement = "读取OTP!";
constexpr text::Message<> kWriteAnnouncement = "写入OTP!";
constexpr text::Message<> kLockAnnouncement = "锁定OTP区域";
constexpr text::Message<> kEraseAnnouncement = "擦出OTP区域";

using PageCommand = link::Answer (link::BootLoader::*)(uint8_t page);

ExtensionResult SendPageCommand(link::BootLoader& loader, log::Log& log, PageCommand command, uint8_t page,
                                text::Message<> success, text::Message<> failure) {
  const bool ok = (loader.*command)(page).ok();
  log.AppendLog(text::Say(ok ? success : failure));
  return Finished(ok);
}

}  // namespace

ExtensionParse ParseReadOtp(const ExtensionFields& f) {
  if (f.address.value > kMaxOtpAddress) return Refuse({text::Say("OTP地址超出范围!")});
  if (f.page == 0) return Refuse({text::Say(kReadAnnouncement), PageRefusal()});
  // More than an answer can carry would be dumped from beyond it.
  if (f.length.value > kMaxOtpRead) {
    return Refuse({text::Say(kReadAnnouncement), text::Format("读取OTP长度参数非法，请在0-{}输入!", kMaxOtpRead)});
  }
  return ExtensionRequest{ReadOtpRequest{f.page, f.address, f.length}};
}

ExtensionResult Execute(link::BootLoader& loader, const ReadOtpRequest& request, log::Log& log) {
  log.AppendLog(text::Say(kReadAnnouncement));
  log.AppendLog(text::Format("页数：{}", request.page));
  log.AppendLog(AddressLine(request.address));
  log.AppendLog(text::Format("长度: {}Byte", request.length.text));
  const uint32_t length = request.length.value;
  const link::Answer answer = loader.ReadOtp(request.page, request.address.value, static_cast<uint16_t>(length));
  // Failure and a short answer alike: no further line.
  if (!answer.ok()) return Finished(false);
  log.AppendLog(DumpLine(answer.data().data(), length));
  return Finished(true);
}

ExtensionParse ParseWriteOtp(const ExtensionFields& f) {
  if (f.address.value > kMaxOtpAddress) return Refuse({text::Say("OTP地址超出范围!")});
  if (f.loaded == nullptr) return Refuse({text::Say("选择要写入的文件")});
  if (f.page == 0) return Refuse({text::Say(kWriteAnnouncement), PageRefusal()});
  const auto& bytes = f.loaded->bytes;
  if (bytes.empty() || bytes.size() > kMaxOtpWrite) {
    return Refuse(
        {text::Say(kWriteAnnouncement), text::Format("写入OTP长度参数非法，请在1-{}输入!", kMaxOtpWrite)});
  }
  return ExtensionRequest{WriteOtpRequest{f.page, f.address, bytes}};
}

ExtensionResult Execute(link::BootLoader& loader, const WriteOtpRequest& request, log::Log& log) {
  const auto& bytes = request.bytes;
  log.AppendLog(text::Say(kWriteAnnouncement));
  log.AppendLog(text::Say("写入OTP"));
  log.AppendLog(AddressLine(request.address));
  log.AppendLog(SizeLine(bytes.size()));
  ExtensionResult result;
  result.writtenCount = bytes.size();
  const bool ok = loader.WriteOtp(request.page, request.address.value, bytes.data(), bytes.size()).ok();
  log.AppendLog(ok ? text::Say("写入OTP成功") : text::Say("写入OTP失败"));
  result.outcome = Finished(ok).outcome;
  return result;
}

ExtensionParse ParseLockOtp(const ExtensionFields& f) {
  if (f.page == 0) return Refuse({text::Say(kLockAnnouncement), PageRefusal()});
  return ExtensionRequest{LockOtpRequest{f.page}};
}

void AnnounceLock(log::Log& log) { log.AppendLog(text::Say(kLockAnnouncement)); }

ExtensionResult Execute(link::BootLoader& loader, const LockOtpRequest& request, log::Log& log,
                        const ConfirmLock& confirm) {
  AnnounceLock(log);
  // A lock is for ever: anything but an explicit OK ends it here.
  if (!confirm || !confirm()) return ResultOf(ExtensionOutcome::kCancelled);
  return SendPageCommand(loader, log, &link::BootLoader::LockOtp, request.page, "锁定OTP成功!",
                         "锁定OTP失败!");
}

ExtensionParse ParseEraseOtp(const ExtensionFields& f) {
  if (f.page == 0) return Refuse({text::Say(kEraseAnnouncement), PageRefusal()});
  return ExtensionRequest{EraseOtpRequest{f.page}};
}

ExtensionResult Execute(link::BootLoader& loader, const EraseOtpRequest& request, log::Log& log) {
  log.AppendLog(text::Say(kEraseAnnouncement));
  return SendPageCommand(loader, log, &link::BootLoader::EraseOtp, request.page, "擦出OTP成功!",
                         "擦出OTP失败!");
}

}  // namespace corvel::tools::detail
