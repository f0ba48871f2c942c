// A number of its own for every board: where it goes (flash, or an OTP page),
// how wide it is, and the series it is drawn from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace corvel::station {

struct NumberRule {
  std::optional<int> otpPage;  // 1 to 3; none: flash
  uint32_t address = 0;
  int width = 4;  // bytes, 1 to 8, little-endian
  uint64_t first = 0;
  std::optional<uint64_t> last;  // inclusive

  // "0x7A000:4" or "otp2:0x10:4": the series' place, without its range.
  std::string Place() const;
  // The rule as the recipe and --number write it: "0x7A000:4:1000:1999".
  std::string Text() const;
};

// `ADDR:WIDTH:FIRST[:LAST]` or `otpN:ADDR:WIDTH:FIRST[:LAST]`; ADDR in
// hexadecimal with or without 0x, the rest decimal. Refuses a width out of
// 1..8, FIRST or LAST that do not fit the width, LAST below FIRST, a page
// out of 1..3, a place past the end of its page.
Result<NumberRule> ParseNumberRule(std::string_view text);

}  // namespace corvel::station
