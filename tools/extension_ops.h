// The extension area's execute: one parsed request (extension_request.h),
// one command through the command layer, and the log lines the option
// shows. The window and the command line both come through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "link/boot_loader.h"
#include "log/log.h"
#include "text/message.h"
#include "tools/extension_options.h"
#include "tools/extension_request.h"

namespace corvel::tools {

struct ExtensionResult {
  ExtensionOutcome outcome = ExtensionOutcome::kRefused;
  // The two writes: how many bytes went out (the window's length box shows
  // it), whether the chip took them or not.
  std::optional<size_t> writtenCount;
  // Read register: the value read (the window's data box shows it).
  std::optional<uint32_t> registerValue;
};

// Asks "是否锁定OTP区域?" (caption "OTP", OK and Cancel, warning icon); true
// only for OK.
using ConfirmLock = std::function<bool()>;

// Lock OTP's confirmation text and caption, for the front ends' boxes.
inline constexpr text::Message<> kLockQuestion = "是否锁定OTP区域?";
inline constexpr const char* kLockCaption = "OTP";

// Logs the request's lines, sends its one command and reads the answer.
// The lock asks `confirm` after its first line; an empty `confirm` answers
// Cancel.
ExtensionResult ExecuteExtension(link::BootLoader& loader, const ExtensionRequest& request, log::Log& log,
                                 const ConfirmLock& confirm);

// Logs a refusal's lines (an argument error is the front end's to show);
// returns kRefused.
ExtensionOutcome LogRefusal(const ExtensionRefusal& refusal, log::Log& log);

// What a lock shows before its question, and so all that a declined lock
// logs, for a front end that asks before it connects; returns kCancelled.
ExtensionOutcome DeclineLock(log::Log& log);

// A register's value as the window's data box shows it: "0x%08X".
std::string RegisterValueText(uint32_t value);

}  // namespace corvel::tools
