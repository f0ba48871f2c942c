/*
 * Checks the command line's argument texts and reads them: the extension boxes, the baud rate, the
 * sync timeout and a dump's address and length. Each checker returns nothing when the text is good
 * and the message to show when it is not, and it writes its out-parameter only on success. Unknown
 * commands get a message that can suggest the nearest known name, found by an edit distance in
 * which swapping two neighbouring letters counts as one slip.
 */
#include "cli/argument_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "text/message.h"

namespace corvel::cli {
namespace {

// Eight hex digits hold 32 bits, so an accepted address or data box always fits a 32-bit word.
constexpr size_t kMaxHexDigits = 8;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An empty text fails here, even though std::all_of alone would pass it.
bool AllOf(std::string_view text, bool (*digit)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), digit);
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits that fit 32 bits, or nothing.
std::optional<uint32_t> ReadDecimal32(std::string_view text) {
  uint32_t value = 0;
  // from_chars reports out_of_range for "4294967296", and the end check refuses trailing text such
  // as "12a"; both cases give nullopt.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Decimal, or hexadecimal after 0x/0X, read whole into 64 bits.
std::optional<uint64_t> ReadDumpNumber(std::string_view text) {
  // A bare "0x" (size 2) is not taken as hex, and it then fails the decimal check.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex) text.remove_prefix(2);
  if (!AllOf(text, hex ? IsHexDigit : IsDecimalDigit)) return std::nullopt;
  uint64_t value = 0;
  // Example: "0x10" gives 16, while seventeen hex digits overflow 64 bits and come back as
  // out_of_range.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, hex ? 16 : 10);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// This is 2^32, one past the last 32-bit address.
constexpr uint64_t kAddressSpaceEnd = uint64_t{1} << 32;

}  // namespace

std::optional<std::string> CheckBoxArgument(tools::ExtensionBox box, std::string& text) {
  const std::string name = tools::kExtensionBoxes[static_cast<size_t>(box)].argument;
  switch (box) {
    case tools::ExtensionBox::kAddress:
    case tools::ExtensionBox::kData: {
      const bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
      const std::string_view digits = std::string_view(text).substr(prefixed ? 2 : 0);
      // Example: "0X1A2b" passes with the digits "1A2b", but "0x123456789" has nine digits and is
      // refused.
      if (!AllOf(digits, IsHexDigit) || digits.size() > kMaxHexDigits) {
        return corvel::text::Format("参数{}非法: \"{}\" 应为1到{}位十六进制数(可带0x)", name, text, kMaxHexDigits);
      }
      // The text is the caller's, so it sees the prefix's letter lowered to "0x". The digits keep
      // their case.
      if (prefixed) text[1] = 'x';
      return std::nullopt;
    }
    case tools::ExtensionBox::kLength:
    case tools::ExtensionBox::kPage:
      // The digit test comes first so that a sign or a letter gets the "decimal" message. Only a
      // value too big for 32 bits reaches the range message.
      if (!AllOf(text, IsDecimalDigit)) return corvel::text::Format("参数{}非法: \"{}\" 应为十进制数", name, text);
      if (!ReadDecimal32(text)) {
        return corvel::text::Format("参数{}超出范围: \"{}\" 大于{}", name, text,
                                    std::numeric_limits<uint32_t>::max());
      }
      return std::nullopt;
    case tools::ExtensionBox::kLoadFile:
      return std::nullopt;
  }
  // This is reached only by a value outside the enum's named members.
  return std::nullopt;
}

std::optional<std::string> ReadBaud(std::string_view text, uint32_t& baud) {
  const std::optional<uint32_t> value = AllOf(text, IsDecimalDigit) ? ReadDecimal32(text) : std::nullopt;
  // "0" and "" are refused, and "115200" stores 115200.
  if (!value || *value == 0) return corvel::text::Format("-b/--baud: \"{}\" is not a baud rate (a positive integer)", text);
  baud = *value;
  return std::nullopt;
}

std::optional<std::string> ReadSyncTimeout(std::string_view text, double& seconds) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars accepts "nan", which fails neither comparison below, so std::isfinite is what
  // refuses it.
  const bool number = error == std::errc{} && end == text.data() + text.size() && std::isfinite(value);
  if (!number || value < 0 || value > kMaxSyncTimeoutSeconds) {
    return corvel::text::Format("--sync-timeout: \"{}\" is not a number of seconds from 0 to {}", text,
                                kMaxSyncTimeoutSeconds);
  }
  // The session waits whole microseconds, cut down; a value that cuts to 0
  // would wait for ever.
  if (value > 0 && value * 1e6 < 1) {
    // Example: 0.0000004 is 0.4 microseconds, which would cut to 0.
    return corvel::text::Format("--sync-timeout: \"{}\" is below a microsecond (0 waits for ever)", text);
  }
  seconds = value;
  return std::nullopt;
}

std::string PositiveNumberError(const std::string& text) {
  return corvel::text::Format("\"{}\" is not a positive number", text);
}

std::string NonNegativeNumberError(const std::string& text) {
  return corvel::text::Format("\"{}\" is not a number of 0 or more", text);
}

std::string NearestCommand(std::string_view word, std::span<const std::string> commands) {
  // Edit distance where swapping two neighbouring letters is one slip, as a
  // typist makes it ("inof" for "info"); command names are short.
  auto distance = [word](std::string_view name) {
    const size_t width = name.size() + 1;
    std::vector<size_t> d((word.size() + 1) * width);
    auto at = [&d, width](size_t i, size_t j) -> size_t& { return d[i * width + j]; };
    for (size_t i = 0; i <= word.size(); ++i) at(i, 0) = i;
    for (size_t j = 0; j <= name.size(); ++j) at(0, j) = j;
    for (size_t i = 1; i <= word.size(); ++i) {
      for (size_t j = 1; j <= name.size(); ++j) {
        const size_t change = word[i - 1] == name[j - 1] ? 0 : 1;
        // These are the usual three moves: drop a letter of the word, add a letter of the name, or
        // change one letter into another.
        at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + change});
        // Example: for "inof" against "info" at i=4, j=4, 'f' and 'o' are crossed, so the cost is
        // at(2,2)+1 = 0+1 = 1.
        if (i > 1 && j > 1 && word[i - 1] == name[j - 2] && word[i - 2] == name[j - 1]) {
          at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
        }
      }
    }
    return at(word.size(), name.size());
  };
  // A word may be off by a third of its length, but at least 1. "inof" allows 1 and "sttaus"
  // allows 2, and farther names leave the result empty.
  const size_t limit = std::max<size_t>(1, word.size() / 3);
  std::string nearest;
  size_t best = limit + 1;
  for (const std::string& name : commands) {
    const size_t d = distance(name);
    // The strict comparison keeps the first of several equally near names, in the order of
    // commands.
    if (d < best) {
      best = d;
      nearest = name;
    }
  }
  return nearest;
}

std::string UnknownCommandMessage(std::string_view word, std::string_view nearest) {
  // An empty nearest means no name was close enough to suggest.
  if (nearest.empty()) return text::Format("unknown command \"{}\"\nRun with --help for the commands.\n", word);
  return text::Format("unknown command \"{}\" (did you mean \"{}\"?)\nRun with --help for the commands.\n", word,
                      nearest);
}

std::string LockNeedsYesMessage() { return std::string(text::Say("没有终端可以确认锁定OTP: 请加 --yes")); }

std::optional<std::string> ReadDumpRange(std::string_view addressText, std::string_view lengthText,
                                         uint32_t& address, uint64_t& length) {
  const auto notANumber = [](std::string_view name, std::string_view text, std::string_view bound) {
    return corvel::text::Format("dump: {} \"{}\" is not a number (decimal, or hexadecimal after 0x) {}", name, text,
                                bound);
  };
  const std::optional<uint64_t> start = ReadDumpNumber(addressText);
  // An address must lie below 2^32, while a length may be 2^32 itself, covering the whole space
  // from address 0.
  if (!start || *start >= kAddressSpaceEnd) return notANumber("ADDR", addressText, "below 2^32");
  const std::optional<uint64_t> count = ReadDumpNumber(lengthText);
  if (!count || *count > kAddressSpaceEnd) return notANumber("LEN", lengthText, "up to 2^32");
  if (*count == 0) return std::string("dump: LEN must be at least 1");
  // Both values are at most 2^32, so the sum cannot overflow 64 bits. Example: ADDR 0xFFFFFFFF
  // with LEN 1 ends at 2^32 and passes, but LEN 2 is refused.
  if (*start + *count > kAddressSpaceEnd) {
    return text::Format("dump: ADDR \"{}\" + LEN \"{}\" ends past the 32-bit address space (0x{:X})", addressText,
                        lengthText, kAddressSpaceEnd);
  }
  // start is below 2^32 here, so the cast keeps its value.
  address = static_cast<uint32_t>(*start);
  length = *count;
  return std::nullopt;
}

std::string DumpRepeatMessage() {
  return "dump: --repeat is not supported: every chip on a port would write the same file";
}

std::string SameDumpFileMessage(std::string_view file) {
  return text::Format("dump: two ports would both write \"{}\"; give them different names", file);
}

}  // namespace corvel::cli
