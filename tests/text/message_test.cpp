// The one formatter: slots filled in order, numbers as printf writes them, the
// text in the language chosen when it is said.
#include "text/message.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

namespace corvel::text {
namespace {

// Holds one formatted result next to the text it must equal; name labels the failing row, since
// every row is checked in one loop.
struct MessageRow {
  const char* name;
  std::string got;
  std::string expected;
};

TEST(Message, FillsEachSlotInOrder) {
  const std::string path = "/dev/ttyUSB0";
  // Each Format call runs while the array is built, and the loop below only compares. In "zero
  // width, sign first", the sign takes one of the five places, so -42 becomes "-0042".
  const MessageRow rows[] = {
      {"no slot", Format("plain"), "plain"},
      {"text and number", Format("{} at {} baud", path, 115200u), "/dev/ttyUSB0 at 115200 baud"},
      {"literal", Format("[{}]", "x"), "[x]"},
      {"empty text", Format("<{}>", std::string()), "<>"},
      {"string_view", Format("{}!", std::string_view("ab")), "ab!"},
      {"zero", Format("{}", 0), "0"},
      {"negative", Format("{}", -42), "-42"},
      {"int64 min", Format("{}", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {"uint64 max", Format("{:X}", std::numeric_limits<uint64_t>::max()), "FFFFFFFFFFFFFFFF"},
      {"byte as number", Format("{:02X}", uint8_t{0x0A}), "0A"},
      {"hex lower", Format("\\x{:02x}", 0x1Fu), "\\x1f"},
      {"octal mode", Format("{:04o}", 0660u), "0660"},
      {"blank width", Format("[{:5}]", 42), "[   42]"},
      {"zero width, sign first", Format("[{:05}]", -42), "[-0042]"},
      {"wider than width", Format("{:02X}", 0x12345u), "12345"},
      {"several", Format("0x{:08X} chip 0x{:02X} file 0x{:02X}", 0x1000u, 0xABu, 0x01u),
       "0x00001000 chip 0xAB file 0x01"},
      {"real fixed", Format("{:.4f}s", 1.5), "1.5000s"},
      {"real shortest", Format("{}", 0.25), "0.25"},
      {"real negative zero fill", Format("{:07.2f}", -1.5), "-001.50"},
      {"slot at both ends", Format("{}{}", 1, 2), "12"},
  };
  for (const MessageRow& row : rows) EXPECT_EQ(row.got, row.expected) << row.name;
}

// FormatTo adds to the end of line instead of replacing it, so "RX: " stays in front of "81 18".
TEST(Message, FormatToAppends) {
  std::string line = "RX: ";
  FormatTo(line, "{:02X} {:02X}", 0x81, 0x18);
  EXPECT_EQ(line, "RX: 81 18");
}

// The printf formats the tree used before say exactly what their slots say.
TEST(Message, NumbersReadAsPrintfWritesThem) {
  // These values sit at digit-count edges: 9 and 10, 0xF and 0x10, and 255 and 256 around the
  // {:02X} width. 0xFFFFFFFF is the widest 32-bit value.
  const uint32_t integers[] = {0, 1, 9, 10, 0xF, 0x10, 255, 256, 4095, 65280, 0x7FFFFFFF, 0xFFFFFFFF};
  for (const uint32_t value : integers) {
    char expected[128];
    // snprintf gives the reference text: each {:spec} must print what the %spec in the same place
    // prints.
    std::snprintf(expected, sizeof expected, "%u %X %08X %02X %x %04x %o %04o", value, value, value, value, value,
                  value, value, value);
    EXPECT_EQ(Format("{} {:X} {:08X} {:02X} {:x} {:04x} {:o} {:04o}", value, value, value, value, value, value, value,
                     value),
              expected)
        << value;
  }
  // These values go past 32 bits and are checked against PRIu64, so a plain {} must not narrow a
  // 64-bit value.
  const uint64_t wide[] = {0, 1, 1u << 20, uint64_t{1} << 40, std::numeric_limits<uint64_t>::max()};
  for (const uint64_t value : wide) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%" PRIu64, value);
    EXPECT_EQ(Format("{}", value), expected) << value;
  }
  // Halves that round each way, tiny and large values: the timings' seconds.
  const double reals[] = {0, 0.00005, 0.00015, 0.12345, 1.23455, 2.5, 0.05, 0.15, 0.25, 0.35, -0.00005,
                          123456.78949, 1e-9, 3.999995, 1e15};
  for (const double value : reals) {
    char expected[128];
    // Halves such as 0.05 and 1.23455 check that Format rounds exactly as snprintf does for each
    // precision. 1e15 and 1e-9 check the large and tiny ends.
    std::snprintf(expected, sizeof expected, "%0.4f|%.1f|%8.2f|%08.3f", value, value, value, value);
    EXPECT_EQ(Format("{:.4f}|{:.1f}|{:8.2f}|{:08.3f}", value, value, value, value), expected) << value;
  }
}

TEST(Message, TheLanguageChoosesTheSentence) {
  // A message kept as a value, as a table holds one.
  constexpr Message<std::string_view> kTooLarge = "文件过大 {}";
  // The test expects Chinese as the starting language and sets Chinese back at its end, so later
  // tests find it unchanged.
  ASSERT_EQ(CurrentLanguage(), Language::kChinese);
  EXPECT_EQ(Say("芯片连接成功!"), "芯片连接成功!");
  EXPECT_EQ(Format(kTooLarge, "a.hex"), "文件过大 a.hex");
  SetLanguage(Language::kEnglish);
  EXPECT_EQ(Say("芯片连接成功!"), "Chip connected!");
  EXPECT_EQ(Format(kTooLarge, "a.hex"), "File too large a.hex");
  // The English sentence places its slots differently in the words, but the values still fill the
  // slots in order: 115200, then 110000, then 2.
  EXPECT_EQ(Format("请求的速率 {} 与设备报告的速率 {} 相差超过 {}%", 115200u, 110000u, 2),
            "The rate asked for, 115200, and the rate the device reports, 110000, differ by more than 2%");
  // A text without Chinese reads the same in both languages.
  EXPECT_EQ(Format("poll(): {}", "x"), "poll(): x");
  // Restoring Chinese here keeps the language switch from leaking into the tests that follow.
  SetLanguage(Language::kChinese);
  EXPECT_EQ(Say("芯片连接成功!"), "芯片连接成功!");
}

TEST(Message, UntranslatedContentStaysChineseAndTheWrittenTextStaysAtHand) {
  // Untranslated keeps the Chinese text in both languages; its one slot takes a uint32_t printed
  // as {:08X}.
  constexpr Message<uint32_t> kHeader = Untranslated{"/*为0x{:08X}时有效*/\n"};
  constexpr Message<> kSaid = "芯片连接成功!";
  SetLanguage(Language::kEnglish);
  EXPECT_EQ(Format(kHeader, 0xD3912DD4u), "/*为0xD3912DD4时有效*/\n");
  EXPECT_EQ(Say(kSaid), "Chip connected!");
  // Chinese() returns the written text whatever language is set, so the key stays at hand.
  EXPECT_EQ(kSaid.Chinese(), "芯片连接成功!");
  SetLanguage(Language::kChinese);
  EXPECT_EQ(Say(kSaid), "芯片连接成功!");
}

}  // namespace
}  // namespace corvel::text
