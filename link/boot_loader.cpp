/*
 * Packs each boot loader command into the one shared payload buffer and runs it on the link.
 * Command sends the buffer's first `length` bytes under a code, waits for an answer of at most
 * `maxData` data bytes, and wraps it in an Answer that fails unless `needed` bytes came.
 * AddressLength builds the address u32 and length u16 prefix of the flash commands. Multi-byte
 * fields are little-endian, except the data block number. Each method rewrites payload_ from its
 * start, so a payload lasts only until the next call.
 */
#include "link/boot_loader.h"

#include <algorithm>

#include "base/bytes.h"
#include "link/command_codes.h"

namespace corvel::link {

namespace {

// A payload longer than a frame holds still goes to the link, which refuses
// it as a failed send; only its length matters then.
uint16_t WireLength(size_t length) { return static_cast<uint16_t>(std::min<size_t>(length, 0xFFFF)); }

}  // namespace

Answer BootLoader::Command(uint8_t code, size_t length, size_t maxData, size_t needed) {
  return Answer(link_.Transact(code, payload_.data(), WireLength(length), maxData), needed);
}

// `length` is the field sent, cut to 16 bits, and `dataLength` is the number of bytes copied after
// the 6-byte header. Data that would not fit is not copied, but `total` is still sent, so the link
// refuses the send.
Answer BootLoader::AddressLength(uint8_t code, uint32_t address, uint32_t length, const uint8_t* data,
                                 size_t dataLength, size_t maxData, size_t needed) {
  WriteLe32(payload_.data(), address);
  WriteLe16(payload_.data() + 4, static_cast<uint16_t>(length));
  const size_t total = kAddressLengthHeader + dataLength;
  if (total <= payload_.size() && dataLength > 0) std::copy_n(data, dataLength, payload_.begin() + kAddressLengthHeader);
  return Command(code, total, maxData, needed);
}

Answer BootLoader::Handshake(uint32_t password) {
  WriteLe32(payload_.data(), password);
  (void)link_.Send(cmd::kHandshake, payload_.data(), 4);
  // Sent and awaited apart, so the wait uses kHandshakeTimeoutSeconds. needed is 0 because the
  // caller judges the status.
  return Answer(link_.Await(kHandshakeTimeoutSeconds), 0);
}

void BootLoader::AfterHandshake() {
  // A one-byte zero payload; the send's result is discarded.
  payload_[0] = 0;
  (void)link_.Send(cmd::kAfterHandshake, payload_.data(), 1);
}

Reply<BootVersion> BootLoader::ReadBootVersion() {
  payload_[0] = 0;
  Reply<BootVersion> reply{Command(cmd::kBootVersion, 1, kSmallAnswerData, 2)};
  // Example: data {1, 2} gives major 1 and minor 2. With fewer than 2 bytes the value keeps its
  // zero default.
  if (reply.ok()) reply.value = {reply.answer.data()[0], reply.answer.data()[1]};
  return reply;
}

Reply<uint32_t> BootLoader::ReadChipId() {
  payload_[0] = 0;
  Reply<uint32_t> reply{Command(cmd::kChipId, 1, kSmallAnswerData, 4)};
  // Read little-endian: the bytes 78 56 34 12 give 0x12345678.
  if (reply.ok()) reply.value = ReadLe32(reply.answer.data().data());
  return reply;
}

Answer BootLoader::Erase(ImageType type) {
  payload_[0] = static_cast<uint8_t>(type);
  return Command(cmd::kErase, 1);
}

Answer BootLoader::WriteAccessRecord(const uint8_t* record, size_t length) {
  // The record's length as one byte, then the record.
  payload_[0] = static_cast<uint8_t>(length);
  // The length byte holds only the low 8 bits of `length`. A record too large for the buffer is
  // not copied, yet 1 + length is still sent.
  if (1 + length <= payload_.size() && length > 0) std::copy_n(record, length, payload_.begin() + 1);
  return Command(cmd::kWriteAccess, 1 + length);
}

Answer BootLoader::RequestTransfer(ImageType type, uint32_t length, uint16_t crc, const std::array<uint8_t, 4>& tag) {
  // Type, length u32, CRC u16, then the tag.
  payload_[0] = static_cast<uint8_t>(type);
  WriteLe32(payload_.data() + 1, length);
  WriteLe16(payload_.data() + 5, crc);
  std::copy(tag.begin(), tag.end(), payload_.begin() + 7);
  // Offsets: type at 0, length at 1 to 4, CRC at 5 and 6, tag at 7 to 10, 11 bytes in all.
  return Command(cmd::kRequestTransfer, 11);
}

Result<void> BootLoader::SendDataBlock(uint16_t number, const uint8_t* data, uint32_t length) {
  // The block number is big-endian, unlike every other field.
  payload_[0] = static_cast<uint8_t>(number >> 8);
  payload_[1] = static_cast<uint8_t>(number & 0xFF);
  // Example: block 0x0102 goes out as 01 02. A 300-byte request is cut to 291 data bytes, sent as
  // a 293-byte payload.
  length = std::min(length, kMaxBlockData);
  std::copy_n(data, length, payload_.begin() + 2);
  return link_.Send(cmd::kDataBlock, payload_.data(), static_cast<uint16_t>(length + 2));
}

// Waits for the answer to the last data block, under the block timeout.
Answer BootLoader::AwaitDataBlock() { return Answer(link_.Await(kBlockTimeoutSeconds), 0); }

Answer BootLoader::ReadOtp(uint8_t page, uint32_t address, uint16_t length) {
  payload_[0] = page;
  WriteLe16(payload_.data() + 1, length);
  WriteLe32(payload_.data() + 3, address);
  // Offsets: page at 0, length at 1 and 2, address at 3 to 6. The answer may carry, and must
  // carry, `length` data bytes.
  return Command(cmd::kReadOtp, kOtpHeader, length, length);
}

Answer BootLoader::WriteOtp(uint8_t page, uint32_t address, const uint8_t* data, size_t length) {
  payload_[0] = page;
  // The length field keeps only the low 16 bits of `length`.
  WriteLe16(payload_.data() + 1, static_cast<uint16_t>(length));
  WriteLe32(payload_.data() + 3, address);
  if (kOtpHeader + length <= payload_.size() && length > 0) std::copy_n(data, length, payload_.begin() + kOtpHeader);
  return Command(cmd::kWriteOtp, kOtpHeader + length);
}

Answer BootLoader::LockOtp(uint8_t page) {
  payload_[0] = page;
  return Command(cmd::kLockOtp, 1);
}

Answer BootLoader::EraseOtp(uint8_t page) {
  payload_[0] = page;
  return Command(cmd::kEraseOtp, 1);
}

Reply<uint32_t> BootLoader::ReadRegister(uint32_t address) {
  WriteLe32(payload_.data(), address);
  // Four address bytes go out, and four data bytes must come back.
  Reply<uint32_t> reply{Command(cmd::kReadRegister, 4, 4, 4)};
  if (reply.ok()) reply.value = ReadLe32(reply.answer.data().data());
  return reply;
}

Answer BootLoader::WriteRegister(uint32_t address, uint32_t value) {
  WriteLe32(payload_.data(), address);
  WriteLe32(payload_.data() + 4, value);
  return Command(cmd::kWriteRegister, 8);
}

Answer BootLoader::PageErase(uint32_t address, uint32_t length) {
  // Only the 6-byte header is sent; no data follows.
  return AddressLength(cmd::kPageErase, address, length, nullptr, 0);
}

Answer BootLoader::SectorErase(uint32_t address, uint32_t length) {
  return AddressLength(cmd::kSectorErase, address, length, nullptr, 0);
}

Answer BootLoader::WriteFlash(uint32_t address, const uint8_t* data, size_t length) {
  return AddressLength(cmd::kWriteFlash, address, static_cast<uint32_t>(length), data, length);
}

Answer BootLoader::ReadFlash(uint32_t address, uint16_t length) {
  // The whole read is one answer, so maxData and needed are both `length`: a 52-byte read answered
  // with 51 bytes fails ok().
  return AddressLength(cmd::kReadFlash, address, length, nullptr, 0, length, length);
}

Answer BootLoader::ReadFlashPiece(uint32_t address, uint16_t length) {
  // Allows an answer up to kMaxResponseData bytes while still needing `length` bytes.
  return AddressLength(cmd::kReadFlash, address, length, nullptr, 0, kMaxResponseData, length);
}

Answer BootLoader::SetRate(uint32_t rate) {
  // The rate goes out as four little-endian bytes; nothing here changes the host's own rate.
  WriteLe32(payload_.data(), rate);
  return Command(cmd::kSetRate, 4);
}

}  // namespace corvel::link
