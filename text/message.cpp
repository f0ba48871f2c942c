/*
 * Fills message patterns at run time. AppendPattern walks the pattern with WalkPattern, copies the
 * literal runs, and hands each slot the next Value by its kind. Integers and reals both go through
 * AppendPadded, which takes the sign apart from the digits so that width and zero fill treat both
 * alike.
 */
#include "text/message.h"

#include <charconv>

namespace corvel::text::detail {
namespace {

// Width counts the sign. With width 5 and -42, length is 3 and pad is 2: "-0042" with zero fill, "
// -42" without.
void AppendPadded(std::string& out, const Slot& slot, bool negative, std::string_view digits) {
  const size_t length = digits.size() + (negative ? 1 : 0);
  const size_t pad = slot.width > length ? slot.width - length : 0;
  // As printf: zeros go between the sign and the digits, blanks before both.
  if (!slot.zeroFill) out.append(pad, ' ');
  if (negative) out.push_back('-');
  if (slot.zeroFill) out.append(pad, '0');
  out.append(digits);
}

void AppendInteger(std::string& out, const Slot& slot, const Value& value) {
  // No type or 'd' gives base 10.
  const int base = slot.type == 'x' || slot.type == 'X' ? 16 : slot.type == 'o' ? 8 : 10;
  char digits[24];
  // The digits come from the unsigned magnitude; the sign comes separately from value.negative.
  const auto [end, failed] = std::to_chars(digits, digits + sizeof digits, value.magnitude, base);
  (void)failed;  // 64 bits in base 8 fit in 22 digits
  // to_chars writes lower-case hex digits, so 'X' raises them: 255 gives "ff", then "FF".
  if (slot.type == 'X') {
    for (char* c = digits; c != end; ++c) {
      if (*c >= 'a' && *c <= 'f') *c = static_cast<char>(*c - 'a' + 'A');
    }
  }
  AppendPadded(out, slot, value.negative, std::string_view(digits, static_cast<size_t>(end - digits)));
}

void AppendReal(std::string& out, const Slot& slot, double real) {
  // The largest double in fixed notation with the largest precision.
  char digits[400];
  const auto [end, failed] =
      slot.precision >= 0 ? std::to_chars(digits, digits + sizeof digits, real, std::chars_format::fixed, slot.precision)
                          : std::to_chars(digits, digits + sizeof digits, real);
  // On failure this slot appends nothing.
  if (failed != std::errc()) return;
  std::string_view text(digits, static_cast<size_t>(end - digits));
  // The sign is removed here so AppendPadded can put zeros after it, as for integers.
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  AppendPadded(out, slot, negative, text);
}

}  // namespace

void AppendPattern(std::string& out, std::string_view pattern, std::span<const Value> values) {
  // Guesses 16 bytes for each filled slot.
  out.reserve(out.size() + pattern.size() + 16 * values.size());
  size_t next = 0;
  WalkPattern(
      pattern, [&out](std::string_view literal) { out.append(literal); },
      [&](const Slot& slot) {
        // The build has checked that the values fill the slots exactly.
        if (next == values.size()) return;
        const Value& value = values[next++];
        switch (value.kind) {
          case SlotKind::kInteger:
            AppendInteger(out, slot, value);
            break;
          case SlotKind::kReal:
            AppendReal(out, slot, value.real);
            break;
          case SlotKind::kText:
            out.append(value.text);
            break;
        }
      });
}

}  // namespace corvel::text::detail
