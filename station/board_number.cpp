/*
 * Parses a board-number rule from colon-separated text and checks that its place is one a download
 * leaves alone. ParseNumberRule splits the text with SplitFields, drops an optional otpN prefix,
 * and reads each field through Digits, which refuses values above a given maximum.
 * CheckNumberPlace tests the half-open byte range [address, address+width). An OTP place is tested
 * against the factory page's serial number; a flash place is tested against the flash end, the
 * record sector and each image's region in the partition record.
 */
#include "station/board_number.h"

#include <cstddef>
#include <vector>

#include "program/download.h"
#include "text/message.h"
#include "tools/extension_options.h"

namespace corvel::station {

namespace {

// The first sector holds the records: the partition record's write erases
// it whole, and the boot loader rewrites the image records in it after each
// transfer.
constexpr uint64_t kRecordAreaEnd = 0x1000;
// The serial number in the factory page is a u32.
constexpr uint64_t kSerialNumberSize = 4;

// Gives one more field than there are colons and keeps empty fields: "a::b" gives "a", "", "b",
// and an empty text gives one empty field, so fields[0] always exists.
std::vector<std::string_view> SplitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t colon = text.find(':', start);
    fields.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) return fields;
    start = colon + 1;
  }
}

std::optional<uint64_t> Digits(std::string_view text, unsigned base, uint64_t max) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Refuses before the multiply can pass max, since value*base+digit <= max exactly when value
    // <= (max-digit)/base. With max 99, value 9 and digit 9 give 9 <= 9 and 99; value 10 gives 10
    // > 9, refused.
    if (value > (max - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

std::optional<uint32_t> HexAddress(std::string_view text) {
  // The prefix is stripped only when something follows it, so a bare "0x" reaches Digits and fails
  // on the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  const auto value = Digits(text, 16, UINT32_MAX);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

Error Refuse(std::string text) { return MakeError(ErrorKind::kBadInput, std::move(text)); }

// Half-open ranges: [0xFFC,0x1000) meets [0,0x1000), while [0x1000,0x1004) does not.
bool Overlaps(uint64_t start, uint64_t end, uint64_t otherStart, uint64_t otherEnd) {
  return start < otherEnd && otherStart < end;
}

}  // namespace

std::string NumberRule::Place() const {
  if (otpPage) return text::Format("otp{}:0x{:X}:{}", *otpPage, address, width);
  return text::Format("0x{:X}:{}", address, width);
}

std::string NumberRule::Text() const {
  std::string text = text::Format("{}:{}", Place(), first);
  if (last) text::FormatTo(text, ":{}", *last);
  return text;
}

Result<NumberRule> ParseNumberRule(std::string_view text) {
  const std::string whole(text);
  std::vector<std::string_view> fields = SplitFields(text);
  NumberRule rule;
  // For "otp2:0x10:4:7" the head is "otp" and the page text "2". The prefix field is then dropped,
  // so fields[0] is the address whether or not the place is OTP.
  const std::string_view head = fields[0].substr(0, 3);
  const bool otp = head == "otp" || head == "OTP";
  const std::string_view page = otp ? fields[0].substr(3) : std::string_view();
  if (otp) fields.erase(fields.begin());
  if (fields.size() < 3 || fields.size() > 4) {
    return Refuse(text::Format("编号规则 {} 格式错误, 应为 地址:宽度:起始[:结束] 或 otpN:地址:宽度:起始[:结束]", whole));
  }
  if (otp) {
    const auto number = Digits(page, 10, 99);
    if (!number || *number < 1 || *number > tools::kOtpPages) {
      return Refuse(text::Format("编号规则 {}: OTP 页 {} 不在 1 到 {} 之间", whole, std::string(page), tools::kOtpPages));
    }
    rule.otpPage = static_cast<int>(*number);
  }
  const auto address = HexAddress(fields[0]);
  if (!address) return Refuse(text::Format("编号规则 {}: 地址 {} 不是32位十六进制数", whole, std::string(fields[0])));
  rule.address = *address;
  const auto width = Digits(fields[1], 10, 99);
  if (!width || *width < 1 || *width > kMaxNumberWidth) {
    return Refuse(text::Format("编号规则 {}: 宽度 {} 不在 1 到 {} 之间", whole, std::string(fields[1]), kMaxNumberWidth));
  }
  rule.width = static_cast<int>(*width);
  // The largest value the width holds: width 2 gives 65535. Width 8 is handled apart because
  // shifting a 64-bit value by 64 is undefined.
  const uint64_t max = rule.width == 8 ? UINT64_MAX : (uint64_t{1} << (8 * rule.width)) - 1;
  uint64_t values[2] = {};
  for (size_t i = 2; i < fields.size(); ++i) {
    const std::string field(fields[i]);
    // Checked apart from Digits so that a non-decimal field and a too-large one get different
    // messages.
    if (field.empty() || field.find_first_not_of("0123456789") != std::string::npos) {
      return Refuse(text::Format("编号规则 {}: {} 不是十进制数", whole, field));
    }
    const auto value = Digits(fields[i], 10, max);
    if (!value) return Refuse(text::Format("编号规则 {}: {} 超出 {} 字节能表示的范围", whole, field, rule.width));
    values[i - 2] = *value;
  }
  rule.first = values[0];
  if (fields.size() == 4) {
    if (values[1] < values[0]) {
      return Refuse(text::Format("编号规则 {}: 结束编号 {} 小于起始编号 {}", whole, values[1], values[0]));
    }
    rule.last = values[1];
  }
  // Summed in 64 bits so an address near UINT32_MAX cannot wrap; the last byte, address+width-1,
  // must not pass kMaxOtpAddress.
  if (rule.otpPage && uint64_t{rule.address} + static_cast<uint64_t>(rule.width) - 1 > tools::kMaxOtpAddress) {
    return Refuse(text::Format("编号规则 {}: 位置超出 OTP 页的地址范围 0 到 0x{:X}", whole, tools::kMaxOtpAddress));
  }
  return rule;
}

Result<void> CheckNumberPlace(const NumberRule& rule, const std::optional<link::PartitionRecord>& part,
                              std::span<const link::ImageType> images) {
  const uint64_t start = rule.address;
  // end is one past the number's last byte.
  const uint64_t end = start + static_cast<uint64_t>(rule.width);
  if (rule.otpPage) {
    const uint64_t serial = link::kSerialNumberOffset;
    // An OTP place is checked only against the serial number, and only on the factory page; other
    // pages pass at any address.
    if (*rule.otpPage == link::kFactoryOtpPage && Overlaps(start, end, serial, serial + kSerialNumberSize)) {
      return Refuse(text::Format("编号位置 {} 与芯片序列号 (OTP 第{}页 0x{:X}-0x{:X}) 重叠", rule.Place(),
                                 link::kFactoryOtpPage, serial, serial + kSerialNumberSize - 1));
    }
    return {};
  }
  if (end > link::kFlashSize) {
    return Refuse(text::Format("编号位置 {} 超出 flash 末尾 0x{:X}", rule.Place(), link::kFlashSize));
  }
  if (Overlaps(start, end, 0, kRecordAreaEnd)) {
    return Refuse(text::Format("编号位置 {} 与下载改写的记录区 0x0-0x{:X} 重叠", rule.Place(), kRecordAreaEnd - 1));
  }
  // Without the recipe's partition record the images' regions are the
  // chip's, unknown until a port is open: only the record area and the
  // flash's end can be checked here.
  if (!part) return {};
  for (const link::ImageType type : images) {
    const auto region = part->RegionOf(type);
    // An image the partition record gives no region, or an empty one, cannot collide.
    if (!region || region->size == 0) continue;
    const uint64_t regionEnd = uint64_t{region->address} + region->size;
    if (Overlaps(start, end, region->address, regionEnd)) {
      return Refuse(text::Format("编号位置 {} 与 {} 镜像的区域 0x{:X}-0x{:X} 重叠", rule.Place(),
                                 std::string(program::ImageStepName(type)), region->address, regionEnd - 1));
    }
  }
  return {};
}

}  // namespace corvel::station
