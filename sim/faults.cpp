/*
 * Turns one fault written as text, such as "once:nak-block:3=5", into fields of a Faults struct,
 * in place. ParseFault strips at most one leading once: prefix and passes both the full text (for
 * messages) and the rest to ParseOne. ParseOne splits KIND from its argument at the first colon
 * and an optional second value at the first '='. Each kind then checks its numbers through
 * ParseNumber against its own upper bound and sets its field and its once flag. Most kinds assign,
 * so a later fault of the same kind overwrites an earlier one, but stuck-bit appends.
 */
#include "sim/faults.h"

#include <charconv>
#include <string>

#include "text/message.h"

namespace corvel::sim {

// The whole text must be one number no greater than `max`: "0x1F" is read in base 16 as 31, while
// "12ms", "-1" or "256" with max 0xFF all return false.
bool ParseNumber(std::string_view text, uint64_t max, uint64_t& value) {
  int base = 10;
  // The size test needs at least one digit after the prefix, so a bare "0x" stays in base 10 and
  // fails at the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, base);
  // ptr == end rejects trailing characters, and a value too large for uint64_t makes from_chars
  // return an error code rather than wrap.
  return ec == std::errc() && ptr == end && value <= max;
}

namespace {

Error Bad(std::string_view text, std::string_view why) {
  return MakeError(ErrorKind::kBadInput, corvel::text::Format("bad fault \"{}\": {}", text, why));
}

constexpr std::string_view kOncePrefix = "once:";

// `text` is the whole fault as written (for the messages); `fault` the part
// after a once: prefix.
Result<void> ParseOne(std::string_view text, std::string_view fault, bool once, Faults& faults) {
  // Only the first colon separates the kind, so "status:0x20=9" gives kind "status" and arg
  // "0x20=9", which the '=' split then cuts into "0x20" and "9".
  const size_t colon = fault.find(':');
  if (colon == std::string_view::npos) return Bad(text, "expected KIND:VALUE");
  const std::string_view kind = fault.substr(0, colon);
  std::string_view arg = fault.substr(colon + 1);
  std::string_view second;
  const size_t equals = arg.find('=');
  if (equals != std::string_view::npos) {
    second = arg.substr(equals + 1);
    arg = arg.substr(0, equals);
  }
  const bool hasSecond = equals != std::string_view::npos;

  uint64_t first = 0;
  uint64_t value = 0;
  if (kind == "status") {
    if (!ParseNumber(arg, 0xFF, first)) return Bad(text, "CODE must be a byte");
    // A status fault needs both bytes: "status:0x20" alone fails here because `second` is empty.
    if (!hasSecond || !ParseNumber(second, 0xFF, value)) return Bad(text, "STATUS must be a byte");
    faults.statusFor[first] = static_cast<int>(value);
    faults.statusOnce[first] = once;
    return {};
  }
  // Outside status, only these three kinds take a second value, so "silent:5=1" is refused rather
  // than having its "=1" ignored.
  if (hasSecond && kind != "nak-block" && kind != "delay" && kind != "stuck-bit") return Bad(text, "unexpected '='");
  if (kind == "silent" || kind == "badcrc") {
    if (!ParseNumber(arg, 0xFF, first)) return Bad(text, "CODE must be a byte");
    (kind == "silent" ? faults.silentFor : faults.badCrcFor).set(first);
    (kind == "silent" ? faults.silentOnce : faults.badCrcOnce)[first] = once;
    return {};
  }
  if (kind == "nak-block" || kind == "silent-block") {
    // Zero is refused because data blocks are numbered from 1.
    if (!ParseNumber(arg, 0xFFFF, first) || first == 0) return Bad(text, "K must be a block number 1..65535");
    if (kind == "silent-block") {
      faults.silentBlock = static_cast<uint32_t>(first);
      faults.silentBlockOnce = once;
      return {};
    }
    faults.nakBlock = static_cast<uint32_t>(first);
    faults.nakBlockOnce = once;
    // The status goes back to 1 each time, so a later "nak-block:K" without =STATUS does not keep
    // the status of an earlier one; zero is refused because it is the OK status byte.
    faults.nakStatus = 1;
    if (hasSecond) {
      if (!ParseNumber(second, 0xFF, value) || value == 0) return Bad(text, "STATUS must be a non-zero byte");
      faults.nakStatus = static_cast<uint8_t>(value);
    }
    return {};
  }
  if (kind == "noise") {
    if (!ParseNumber(arg, 4096, first)) return Bad(text, "N must be 0..4096");
    faults.noiseBytes = first;
    faults.noiseOnce = once;
    return {};
  }
  if (kind == "false-start") {
    if (!ParseNumber(arg, 1024, first)) return Bad(text, "N must be 0..1024");
    faults.falseStarts = first;
    faults.falseStartsOnce = once;
    return {};
  }
  if (kind == "delay") {
    if (hasSecond) {
      if (!ParseNumber(arg, 0xFF, first)) return Bad(text, "CODE must be a byte");
      if (!ParseNumber(second, 600000, value)) return Bad(text, "MS must be 0..600000");
      // Milliseconds become microseconds: "delay:0x2D=250" stores 250000. A per-code value of 0
      // leaves that code on the global delay, because AnswerDelayMicros treats 0 as unset.
      faults.delayFor[first] = value * 1000;
      faults.delayOnce[first] = once;
      return {};
    }
    if (!ParseNumber(arg, 600000, first)) return Bad(text, "MS must be 0..600000");
    faults.answerDelayMicros = first * 1000;
    faults.answerDelayOnce = once;
    return {};
  }
  if (kind == "vanish") {
    // Zero is refused because vanishAfterFrames uses 0 for never.
    if (!ParseNumber(arg, 0xFFFFFFFF, first) || first == 0) return Bad(text, "N must be at least 1");
    faults.vanishAfterFrames = static_cast<uint32_t>(first);
    faults.vanishOnce = once;
    return {};
  }
  if (kind == "stuck-bit") {
    if (!ParseNumber(arg, 0xFFFFFFFF, first)) return Bad(text, "ADDR must be a 32-bit address");
    // Without "=BIT", value stays 0, so the fault hits bit 0 of ADDR.
    if (hasSecond && !ParseNumber(second, 7, value)) return Bad(text, "BIT must be 0..7");
    faults.stuckBits.push_back({static_cast<uint32_t>(first), static_cast<uint8_t>(value), once});
    return {};
  }
  return Bad(text,
             "unknown kind (status, silent, badcrc, nak-block, silent-block, noise, false-start, delay, vanish, "
             "stuck-bit)");
}

}  // namespace

Result<void> ParseFault(std::string_view text, Faults& faults) {
  // Without the prefix, the whole text is both the message text and the fault to parse.
  if (!text.starts_with(kOncePrefix)) return ParseOne(text, text, false, faults);
  const std::string_view fault = text.substr(kOncePrefix.size());
  // Only one once: is allowed; "once:once:silent:5" is refused here.
  if (fault.starts_with(kOncePrefix)) return Bad(text, "once: takes a fault, not another once:");
  return ParseOne(text, fault, true, faults);
}

}  // namespace corvel::sim
