/*
 * Writes a board's number to its flash or OTP place and checks it there. WriteBoardNumber reads
 * the place first, writes only when all of it reads 0xFF, then calls VerifyBoardNumber to read it
 * back. ReadPlace and WritePlace pick link::BootLoader's OTP or flash command from rule.otpPage,
 * and Holds compares the answer's leading bytes with the number's.
 */
#include "station/number_write.h"

#include <algorithm>
#include <string>

#include "link/boot_loader.h"
#include "text/hex_pairs.h"
#include "text/message.h"

namespace corvel::station {

namespace {

link::Answer ReadPlace(link::BootLoader& loader, const NumberRule& rule) {
  const auto width = static_cast<uint16_t>(rule.width);
  return rule.otpPage ? loader.ReadOtp(static_cast<uint8_t>(*rule.otpPage), rule.address, width)
                      : loader.ReadFlash(rule.address, width);
}

link::Answer WritePlace(link::BootLoader& loader, const NumberRule& rule, const std::vector<uint8_t>& bytes) {
  return rule.otpPage ? loader.WriteOtp(static_cast<uint8_t>(*rule.otpPage), rule.address, bytes.data(), bytes.size())
                      : loader.WriteFlash(rule.address, bytes.data(), bytes.size());
}

// The answer may carry more than the width; only its first bytes.size() bytes are compared.
bool Holds(const link::Answer& answer, const std::vector<uint8_t>& bytes) {
  const auto data = answer.data();
  return data.size() >= bytes.size() && std::equal(bytes.begin(), bytes.end(), data.begin());
}

// Bytes as the log shows them, without the last blank.
std::string HexOf(const uint8_t* bytes, size_t count) {
  std::string line;
  text::AppendHexBytes(line, bytes, count);
  if (!line.empty()) line.pop_back();
  return line;
}

std::string HexOf(const link::Answer& answer, size_t width) {
  // Clamped to what the answer holds, so a short answer prints only its own bytes.
  return HexOf(answer.data().data(), std::min(width, answer.data().size()));
}

}  // namespace

// Little-endian and cut to the width: width 2 and number 0x12345 give {0x45, 0x23}, and the 0x1 is
// dropped.
std::vector<uint8_t> NumberBytes(const NumberRule& rule, uint64_t number) {
  std::vector<uint8_t> bytes(static_cast<size_t>(rule.width));
  for (uint8_t& byte : bytes) {
    byte = static_cast<uint8_t>(number & 0xFF);
    number >>= 8;
  }
  return bytes;
}

NumberWriteResult WriteBoardNumber(link::Link& link, const NumberRule& rule, uint64_t number) {
  link::BootLoader loader(link);
  log::Log& log = link.log();
  const std::vector<uint8_t> bytes = NumberBytes(rule, number);
  log.AppendLog(text::Format("正在写入板号 {}...", number));

  const link::Answer before = ReadPlace(loader, rule);
  if (!before.OkWith(bytes.size())) {
    log.AppendLog(text::Say("读取板号位置失败!"));
    return NumberWriteResult::kChipFailed;
  }
  // Tested before the erased test, so a retry on a board that already carries this number succeeds
  // without a write.
  if (Holds(before, bytes)) {
    log.AppendLog(text::Format("板号 {} 已在芯片中", number));
    return NumberWriteResult::kAlreadyThere;
  }
  const auto data = before.data();
  if (!std::all_of(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(bytes.size()),
                   [](uint8_t byte) { return byte == 0xFF; })) {
    // Writing over it would only clear bits: the board would carry neither number.
    log.AppendLog(text::Format("板号位置已被占用: {}", HexOf(before, bytes.size())));
    return NumberWriteResult::kTaken;
  }
  if (!WritePlace(loader, rule, bytes).ok()) {
    log.AppendLog(text::Say("写入板号失败!"));
    return NumberWriteResult::kChipFailed;
  }
  // VerifyBoardNumber reports a match as kAlreadyThere, which after a write becomes kWritten;
  // kMismatch and kChipFailed pass through as they are.
  const NumberWriteResult readBack = VerifyBoardNumber(link, rule, number);
  if (readBack == NumberWriteResult::kAlreadyThere) {
    log.AppendLog(text::Format("板号 {} 已写入", number));
    return NumberWriteResult::kWritten;
  }
  return readBack;
}

NumberWriteResult VerifyBoardNumber(link::Link& link, const NumberRule& rule, uint64_t number) {
  link::BootLoader loader(link);
  const std::vector<uint8_t> bytes = NumberBytes(rule, number);
  const link::Answer after = ReadPlace(loader, rule);
  // A failed read counts as kChipFailed, not as a mismatch, so callers can tell a chip that did
  // not answer from wrong bytes.
  if (!after.OkWith(bytes.size())) {
    link.log().AppendLog(text::Say("读取板号位置失败!"));
    return NumberWriteResult::kChipFailed;
  }
  if (!Holds(after, bytes)) {
    link.log().AppendLog(text::Format("板号读回不符: 应为 {}, 读到 {}", HexOf(bytes.data(), bytes.size()),
                                      HexOf(after, bytes.size())));
    return NumberWriteResult::kMismatch;
  }
  return NumberWriteResult::kAlreadyThere;
}

}  // namespace corvel::station
