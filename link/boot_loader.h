// The boot loader's commands, one method each. Each owns its payload's
// layout, the most data its answer may carry and the reading of that data;
// no other code names a command code or packs a payload. The waits and the
// receiver's rules are the link's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/result.h"
#include "link/chip_layout.h"
#include "link/frame_assembler.h"
#include "link/link.h"

namespace corvel::link {

// The handshake's accepted statuses; every other command succeeds with 0.
inline constexpr uint8_t kHandshakeAccepted = 0x20;
inline constexpr uint8_t kHandshakeAcceptedAlt = 0x30;

// Statuses of the erase and transfer-request commands.
inline constexpr uint8_t kStatusTooLarge = 1;
inline constexpr uint8_t kStatusPartitionInvalid = 7;
inline constexpr uint8_t kStatusEraseFailed = 9;

// Field limits of the payloads.
inline constexpr uint32_t kMaxFieldLength = 0xFFFF;  // a 16-bit length field
inline constexpr size_t kAddressLengthHeader = 6;    // address u32, length u16
inline constexpr size_t kOtpHeader = 7;              // page u8, length u16, address u32
inline constexpr uint32_t kMaxBlockData = 291;  // a block frame must fit the boot loader's 300-byte buffer

// A command's answer: none in time, or the chip's status with its data. A
// command that must carry data counts as failed when its answer is shorter:
// the missing bytes were never sent.
class Answer {
 public:
  Answer() = default;
  Answer(const std::optional<Response>& response, size_t needed) : response_(response), needed_(needed) {}

  bool answered() const { return response_.has_value(); }
  // Status 0 with every data byte the command's answer must carry.
  bool ok() const { return OkWith(needed_); }
  // Status 0 with at least `needed` data bytes, for a caller that uses less
  // of a long answer than the command asked for.
  bool OkWith(size_t needed) const { return response_ && response_->OkWith(needed); }
  // The status, or kNoResponse when none came.
  uint8_t status() const { return response_ ? response_->status : kNoResponse; }
  // The answer's data; empty when none came.
  std::span<const uint8_t> data() const {
    return response_ ? std::span<const uint8_t>(response_->data.data(), response_->length) : std::span<const uint8_t>();
  }

 private:
  std::optional<Response> response_;
  size_t needed_ = 0;
};

// An answer and the value read from its data, valid when ok().
template <class T>
struct Reply {
  Answer answer;
  T value{};
  bool ok() const { return answer.ok(); }
};

struct BootVersion {
  uint8_t major = 0;
  uint8_t minor = 0;
};

class BootLoader {
 public:
  explicit BootLoader(Link& link) : link_(link) {}
  BootLoader(const BootLoader&) = delete;
  BootLoader& operator=(const BootLoader&) = delete;

  Link& link() { return link_; }

  // The password, answered within kHandshakeTimeoutSeconds; accepted with
  // kHandshakeAccepted or kHandshakeAcceptedAlt, so the answer's status is
  // the caller's to judge.
  Answer Handshake(uint32_t password);
  // Sent once after an accepted handshake; nothing waits for its answer.
  void AfterHandshake();
  // The disconnect; its acknowledgement is no answer (see Link).
  void Disconnect() { link_.SendDisconnect(); }
  bool AwaitDisconnectAck(uint32_t limitSeconds) { return link_.AwaitDisconnectAck(limitSeconds); }

  Reply<BootVersion> ReadBootVersion();
  Reply<uint32_t> ReadChipId();

  // Erases an image type's region, or the whole flash.
  Answer Erase(ImageType type);
  Answer WriteAccessRecord(const uint8_t* record, size_t length);
  Answer RequestTransfer(ImageType type, uint32_t length, uint16_t crc, const std::array<uint8_t, 4>& tag);
  // A data block in two halves, for the progress shown between them.
  // `length` is at most kMaxBlockData.
  Result<void> SendDataBlock(uint16_t number, const uint8_t* data, uint32_t length);
  Answer AwaitDataBlock();

  // OTP: `page` 1 to 3.
  Answer ReadOtp(uint8_t page, uint32_t address, uint16_t length);
  Answer WriteOtp(uint8_t page, uint32_t address, const uint8_t* data, size_t length);
  Answer LockOtp(uint8_t page);
  Answer EraseOtp(uint8_t page);

  Reply<uint32_t> ReadRegister(uint32_t address);
  Answer WriteRegister(uint32_t address, uint32_t value);

  // The erases by page and by sector take the length field as the low 16
  // bits of `length`: callers refuse what it cannot carry, or mean it (a
  // 64 KiB area goes out as 0).
  Answer PageErase(uint32_t address, uint32_t length);
  Answer SectorErase(uint32_t address, uint32_t length);
  Answer WriteFlash(uint32_t address, const uint8_t* data, size_t length);
  // An answer carries at most kMaxResponseData bytes.
  Answer ReadFlash(uint32_t address, uint16_t length);
  // One piece of a long read: every piece's answer may be as long as any
  // answer, so the last, shorter piece is read under the same rule.
  Answer ReadFlashPiece(uint32_t address, uint16_t length);

  // Switches the chip's UART to `rate`; the host follows.
  Answer SetRate(uint32_t rate);

 private:
  Answer Command(uint8_t code, size_t length, size_t maxData = kSmallAnswerData, size_t needed = 0);
  Answer AddressLength(uint8_t code, uint32_t address, uint32_t length, const uint8_t* data, size_t dataLength,
                       size_t maxData = kSmallAnswerData, size_t needed = 0);

  Link& link_;
  std::array<uint8_t, kMaxPayload> payload_{};
};

}  // namespace corvel::link
