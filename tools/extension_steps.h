// Each option's parse and execute, and what they share. Internal to tools/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "link/link.h"
#include "text/message.h"
#include "tools/extension_ops.h"
#include "tools/extension_request.h"

namespace corvel::tools::detail {

// The limits the parses check, which their refusals and the options' help
// lines name.
inline constexpr uint32_t kPageSize = 256;
inline constexpr uint32_t kSectorSize = 4096;
inline constexpr uint32_t kMaxFlashTransfer = 256;
using tools::kMaxOtpAddress;
inline constexpr uint32_t kMaxOtpWrite = 256;
// A response frame carries at most this many data bytes after its status byte.
inline constexpr uint32_t kMaxOtpRead = link::kMaxResponseData;

// The inputs once read, by either front end's reading.
struct ExtensionFields {
  ShownNumber address;  // text normalised
  ShownNumber length;   // text as given
  ShownNumber value;    // text normalised
  uint8_t page = 0;     // 1 to 3; 0 for none
  const LoadedData* loaded = nullptr;  // null: nothing loaded
};

// The boxes' lenient reading, which both front ends' texts go through.
ExtensionFields ReadFields(std::string_view addressText, const std::string& lengthText, std::string_view dataText,
                           uint8_t page, const LoadedData* loaded);

ExtensionParse Refuse(std::initializer_list<std::string_view> lines);

inline std::string AddressLine(const ShownNumber& address) { return text::Format("地址：0x{}", address.text); }
// The size line with the length text as given, or with the count written.
std::string SizeLine(std::string_view sizeText);
std::string SizeLine(size_t count);
std::string DumpLine(const uint8_t* data, size_t count);

inline ExtensionResult ResultOf(ExtensionOutcome outcome) {
  ExtensionResult result;
  result.outcome = outcome;
  return result;
}
// Whether the chip answered every command with success.
inline ExtensionResult Finished(bool ok) { return ResultOf(ok ? ExtensionOutcome::kDone : ExtensionOutcome::kFailed); }

// The option table's parses.
ExtensionParse ParseFullErase(const ExtensionFields& f);
ExtensionParse ParsePageErase(const ExtensionFields& f);
ExtensionParse ParseSectorErase(const ExtensionFields& f);
ExtensionParse ParseReadFlash(const ExtensionFields& f);
ExtensionParse ParseWriteFlash(const ExtensionFields& f);
ExtensionParse ParseReadRegister(const ExtensionFields& f);
ExtensionParse ParseWriteRegister(const ExtensionFields& f);
ExtensionParse ParseReadOtp(const ExtensionFields& f);
ExtensionParse ParseWriteOtp(const ExtensionFields& f);
ExtensionParse ParseLockOtp(const ExtensionFields& f);
ExtensionParse ParseEraseOtp(const ExtensionFields& f);

// One execute per request type.
ExtensionResult Execute(link::BootLoader& loader, const FullEraseRequest& request, log::Log& log);
ExtensionResult Execute(link::BootLoader& loader, const BlockEraseRequest& request, log::Log& log);
ExtensionResult Execute(link::BootLoader& loader, const ReadFlashRequest& request, log::Log& log);
ExtensionResult Execute(link::BootLoader& loader, const WriteFlashRequest& request, log::Log& log);
ExtensionResult Execute(link::BootLoader& loader, const ReadRegisterRequest& request, log::Log& log);
ExtensionResult Execute(link::BootLoader& loader, const WriteRegisterRequest& request, log::Log& log);
ExtensionResult Execute(link::BootLoader& loader, const ReadOtpRequest& request, log::Log& log);
ExtensionResult Execute(link::BootLoader& loader, const WriteOtpRequest& request, log::Log& log);
ExtensionResult Execute(link::BootLoader& loader, const LockOtpRequest& request, log::Log& log,
                        const ConfirmLock& confirm);
ExtensionResult Execute(link::BootLoader& loader, const EraseOtpRequest& request, log::Log& log);

// The lock's line before its question.
void AnnounceLock(log::Log& log);

}  // namespace corvel::tools::detail
