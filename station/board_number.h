// A number of its own for every board: where it goes (flash, or an OTP page),
// how wide it is, and the series it is drawn from.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "link/chip_layout.h"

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

inline constexpr int kMaxNumberWidth = 8;

// `ADDR:WIDTH:FIRST[:LAST]` or `otpN:ADDR:WIDTH:FIRST[:LAST]`; ADDR in
// hexadecimal with or without 0x, the rest decimal. Refuses a width out of
// 1..8, FIRST or LAST that do not fit the width, LAST below FIRST, a page
// out of 1..3, a place past the addresses the OTP operations reach (0 to
// 0x200).
Result<NumberRule> ParseNumberRule(std::string_view text);

// Whether the number may go where the rule puts it on a chip that a download
// programs with `images` and, when the recipe has one, the partition record
// `part`. Refused: a flash place over the records a download rewrites
// (0x0000-0x0FFF), over the region of any of `images`, or past the end of
// the flash; an OTP place over the chip's serial number (page 1, 0x48-0x4B).
Result<void> CheckNumberPlace(const NumberRule& rule, const std::optional<link::PartitionRecord>& part,
                              std::span<const link::ImageType> images);

}  // namespace corvel::station
