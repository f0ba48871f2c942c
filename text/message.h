// Messages: whole sentences with slots, written in Chinese where they are said
// and filled by one formatter.
//
//   log.AppendLog(text::Format("芯片拒绝切换到波特率{} (状态0x{:02X})", rate, status));
//   log.AppendLog(text::Say("芯片连接成功!"));
//
// The text is checked while compiling: a Chinese text without its English in
// english.h, a slot the values do not fill, or a value a slot cannot show
// stops the build. A text without Chinese (a system call's name, a number's
// layout) needs no English and reads the same in both languages.
//
// A slot is {} or {:format}, format = [0][width][.precision][type]:
//   integers  {} {:d} {:x} {:X} {:o}, with a width padded with blanks or, after
//             0, with zeros: {:08X} is printf's %08X;
//   reals     {} (shortest) or {:.4f} (printf's %.4f, rounded the same way);
//   texts     {} only.
// A brace always belongs to a slot. The values fill the slots in order, and
// the English has the same slots in the same order as the Chinese.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "text/english.h"
#include "text/translation.h"

namespace corvel::text {

// What a slot is filled with; every value type comes down to one of these.
enum class SlotKind : uint8_t { kInteger, kReal, kText };

namespace detail {

template <class T>
consteval SlotKind KindOf() {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, char> || std::is_same_v<T, wchar_t> ||
                std::is_same_v<T, char8_t> || std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>) {
    static_assert(sizeof(T) == 0, "a message slot shows numbers and texts: convert a flag or a character first");
    return SlotKind::kText;
  } else if constexpr (std::is_integral_v<T>) {
    return SlotKind::kInteger;
  } else if constexpr (std::is_floating_point_v<T>) {
    return SlotKind::kReal;
  } else {
    static_assert(std::is_convertible_v<const T&, std::string_view>, "a message slot shows numbers and texts");
    return SlotKind::kText;
  }
}

}  // namespace detail

template <class T>
inline constexpr SlotKind kSlotKindOf = detail::KindOf<std::remove_cvref_t<T>>();

// One slot's format as written between the braces.
struct Slot {
  bool zeroFill = false;
  uint8_t width = 0;
  int8_t precision = -1;  // none
  char type = 0;          // none, 'd', 'x', 'X', 'o' or 'f'

  constexpr bool operator==(const Slot&) const = default;
};

namespace detail {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The format between a slot's braces: empty, or ':' and the format.
constexpr bool ParseSlot(std::string_view format, Slot& slot) {
  slot = Slot{};
  if (format.empty()) return true;
  if (format[0] != ':') return false;
  size_t i = 1;
  if (i < format.size() && format[i] == '0') {
    slot.zeroFill = true;
    ++i;
  }
  unsigned width = 0;
  for (; i < format.size() && IsDigit(format[i]); ++i) {
    width = width * 10 + static_cast<unsigned>(format[i] - '0');
    if (width > 64) return false;
  }
  slot.width = static_cast<uint8_t>(width);
  if (i < format.size() && format[i] == '.') {
    if (++i == format.size() || !IsDigit(format[i])) return false;
    unsigned precision = 0;
    for (; i < format.size() && IsDigit(format[i]); ++i) {
      precision = precision * 10 + static_cast<unsigned>(format[i] - '0');
      if (precision > 17) return false;
    }
    slot.precision = static_cast<int8_t>(precision);
  }
  if (i < format.size()) {
    const char type = format[i++];
    if (std::string_view("dxXof").find(type) == std::string_view::npos) return false;
    slot.type = type;
  }
  return i == format.size();
}

// Walks a pattern: `literal` gets each run of plain text, `slot` each slot.
// False for a brace that does not belong to a well-formed slot.
template <class Literal, class SlotSeen>
constexpr bool WalkPattern(std::string_view pattern, Literal&& literal, SlotSeen&& slot) {
  size_t run = 0;
  for (size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    if (c != '{' && c != '}') {
      ++i;
      continue;
    }
    if (i > run) literal(pattern.substr(run, i - run));
    if (c == '}') return false;
    const size_t close = pattern.find_first_of("{}", i + 1);
    if (close == std::string_view::npos || pattern[close] != '}') return false;
    Slot parsed;
    if (!ParseSlot(pattern.substr(i + 1, close - i - 1), parsed)) return false;
    slot(parsed);
    i = close + 1;
    run = i;
  }
  if (run < pattern.size()) literal(pattern.substr(run));
  return true;
}

constexpr bool SlotShows(const Slot& slot, SlotKind kind) {
  switch (kind) {
    case SlotKind::kInteger:
      return slot.precision < 0 && slot.type != 'f';
    case SlotKind::kReal:
      return slot.type == 0 || slot.type == 'f';
    case SlotKind::kText:
      return slot == Slot{};
  }
  return false;
}

// Whether the pattern is well formed and its slots take `kinds`, in order.
template <size_t n>
constexpr bool SlotsFit(std::string_view pattern, const std::array<SlotKind, n>& kinds) {
  size_t count = 0;
  bool fit = true;
  const bool formed = WalkPattern(
      pattern, [](std::string_view) {},
      [&](const Slot& slot) {
        if (count >= n || !SlotShows(slot, kinds[count])) fit = false;
        ++count;
      });
  return formed && fit && count == n;
}

// Whether two patterns have the same slots in the same order.
constexpr bool SameSlots(std::string_view a, std::string_view b) {
  constexpr size_t kMost = 16;
  Slot slotsA[kMost], slotsB[kMost];
  size_t countA = 0, countB = 0;
  const auto none = [](std::string_view) {};
  if (!WalkPattern(a, none, [&](const Slot& s) { slotsA[countA < kMost ? countA++ : countA] = s; })) return false;
  if (!WalkPattern(b, none, [&](const Slot& s) { slotsB[countB < kMost ? countB++ : countB] = s; })) return false;
  if (countA != countB || countA == kMost) return false;
  for (size_t i = 0; i < countA; ++i) {
    if (!(slotsA[i] == slotsB[i])) return false;
  }
  return true;
}

constexpr bool HasNonAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

inline constexpr uint16_t kSameInEveryLanguage = 0xFFFF;

// Not constexpr: reaching one of these while compiling a message is the
// build error, and its name says what is wrong.
void ChineseTextWithoutEnglishInEnglishH();
void MessageSlotsDoNotFitItsValues();
void EnglishSlotsDoNotFitTheValues();

consteval uint16_t FindSentence(std::string_view chinese) {
  if (!HasNonAscii(chinese)) return kSameInEveryLanguage;
  for (size_t i = 0; i < std::size(kSentences); ++i) {
    if (kSentences[i].chinese == chinese) return static_cast<uint16_t>(i);
  }
  ChineseTextWithoutEnglishInEnglishH();
  return kSameInEveryLanguage;
}

}  // namespace detail

// Content written in Chinese whatever the language (a record file's header,
// which the chip's users edit): a message made from it has no English, and
// its slots are checked all the same.
struct Untranslated {
  const char* text;
};

// A sentence with a slot for each of `kinds`. Made only from a text known
// while compiling; kept in tables as a value.
template <SlotKind... kinds>
class BasicMessage {
 public:
  consteval BasicMessage(const char* chinese) : chinese_(chinese), entry_(detail::FindSentence(chinese)) {
    constexpr std::array<SlotKind, sizeof...(kinds)> kKinds = {kinds...};
    if (!detail::SlotsFit(chinese_, kKinds)) detail::MessageSlotsDoNotFitItsValues();
    if (entry_ != detail::kSameInEveryLanguage && !detail::SlotsFit(kSentences[entry_].english, kKinds)) {
      detail::EnglishSlotsDoNotFitTheValues();
    }
  }

  consteval BasicMessage(Untranslated content) : chinese_(content.text), entry_(detail::kSameInEveryLanguage) {
    constexpr std::array<SlotKind, sizeof...(kinds)> kKinds = {kinds...};
    if (!detail::SlotsFit(chinese_, kKinds)) detail::MessageSlotsDoNotFitItsValues();
  }

  // The pattern in the language chosen now.
  std::string_view Pattern() const {
    if (entry_ == detail::kSameInEveryLanguage || CurrentLanguage() == Language::kChinese) return chinese_;
    return kSentences[entry_].english;
  }

  // The pattern as the code writes it, whatever the language: for knowing a
  // text said earlier, perhaps in the other language.
  std::string_view Chinese() const { return chinese_; }

 private:
  std::string_view chinese_;
  uint16_t entry_;
};

// The message that takes values of these types: Message<uint32_t, std::string>.
template <class... Values>
using Message = BasicMessage<kSlotKindOf<Values>...>;

namespace detail {

// A value as the formatter takes it, so that the formatting is not a template.
struct Value {
  SlotKind kind = SlotKind::kText;
  bool negative = false;
  uint64_t magnitude = 0;
  double real = 0;
  std::string_view text;
};

template <class T>
Value MakeValue(const T& value) {
  Value made;
  made.kind = kSlotKindOf<T>;
  if constexpr (kSlotKindOf<T> == SlotKind::kInteger) {
    if constexpr (std::is_signed_v<T>) {
      made.negative = value < 0;
      made.magnitude = made.negative ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    } else {
      made.magnitude = value;
    }
  } else if constexpr (kSlotKindOf<T> == SlotKind::kReal) {
    made.real = static_cast<double>(value);
  } else {
    made.text = std::string_view(value);
  }
  return made;
}

void AppendPattern(std::string& out, std::string_view pattern, std::span<const Value> values);

}  // namespace detail

// Appends the message in the language chosen now, its slots filled.
template <class... Values>
void FormatTo(std::string& out, Message<Values...> message, const Values&... values) {
  const detail::Value filled[sizeof...(Values) + 1] = {detail::MakeValue(values)...};
  detail::AppendPattern(out, message.Pattern(), std::span<const detail::Value>(filled, sizeof...(Values)));
}

template <class... Values>
std::string Format(Message<Values...> message, const Values&... values) {
  std::string out;
  FormatTo(out, message, values...);
  return out;
}

// A message without slots, as it stands in the language chosen now: no copy.
inline std::string_view Say(Message<> message) { return message.Pattern(); }

}  // namespace corvel::text
