// The board number's rule as the recipe and --number write it, and where a
// number may go on a chip that a download programs.
#include "station/board_number.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvel::station {
namespace {

// Each row gives a text, the fields it must parse to, and its canonical forms. Text() writes the
// address as 0x with upper-case hex and the page as lower-case otp; Place() leaves out the number
// range. So "7a000:4:1000" comes back as "0x7A000:4:1000" with no last number. The UINT64_MAX and
// 65535 rows are the largest numbers that widths 8 and 2 hold.
TEST(NumberRule, ReadsGoodTextsAndWritesThemBack) {
  struct Row {
    const char* text;
    std::optional<int> page;
    uint32_t address;
    int width;
    uint64_t first;
    std::optional<uint64_t> last;
    const char* written;  // Text()
    const char* place;    // Place()
  };
  const Row rows[] = {
      {"0x7A000:4:1000:1999", {}, 0x7A000, 4, 1000, 1999, "0x7A000:4:1000:1999", "0x7A000:4"},
      {"7a000:4:1000", {}, 0x7A000, 4, 1000, {}, "0x7A000:4:1000", "0x7A000:4"},
      {"0X10:1:0:255", {}, 0x10, 1, 0, 255, "0x10:1:0:255", "0x10:1"},
      {"otp2:0x10:4:5:5", 2, 0x10, 4, 5, 5, "otp2:0x10:4:5:5", "otp2:0x10:4"},
      {"OTP3:1FC:4:1", 3, 0x1FC, 4, 1, {}, "otp3:0x1FC:4:1", "otp3:0x1FC:4"},
      {"otp1:0x200:1:7", 1, 0x200, 1, 7, {}, "otp1:0x200:1:7", "otp1:0x200:1"},
      {"0xFFFFFFFF:8:18446744073709551615", {}, 0xFFFFFFFF, 8, UINT64_MAX, {}, "0xFFFFFFFF:8:18446744073709551615",
       "0xFFFFFFFF:8"},
      {"0x1000:2:65535", {}, 0x1000, 2, 65535, {}, "0x1000:2:65535", "0x1000:2"},
  };
  for (const Row& row : rows) {
    const auto rule = ParseNumberRule(row.text);
    ASSERT_TRUE(rule) << row.text << ": " << rule.error().text;
    EXPECT_EQ(rule->otpPage, row.page) << row.text;
    EXPECT_EQ(rule->address, row.address) << row.text;
    EXPECT_EQ(rule->width, row.width) << row.text;
    EXPECT_EQ(rule->first, row.first) << row.text;
    EXPECT_EQ(rule->last, row.last) << row.text;
    EXPECT_EQ(rule->Text(), row.written) << row.text;
    EXPECT_EQ(rule->Place(), row.place) << row.text;
    // Parsing the canonical text again must give the same text, so Text() is stable after one
    // round.
    const auto again = ParseNumberRule(rule->Text());
    ASSERT_TRUE(again) << row.text;
    EXPECT_EQ(again->Text(), rule->Text());
  }
}

// Every message repeats the input exactly, spaces and empty parts included, and every refusal is
// kBadInput. Examples: 256 fails width 1, whose largest value is 255, and otp2:0x1FE:4 reaches
// 0x202, past the page end 0x200.
TEST(NumberRule, RefusesBadTextsSayingWhy) {
  struct Row {
    const char* text;
    const char* error;
  };
  const Row rows[] = {
      {"", "编号规则  格式错误, 应为 地址:宽度:起始[:结束] 或 otpN:地址:宽度:起始[:结束]"},
      {"0x7A000:4", "编号规则 0x7A000:4 格式错误, 应为 地址:宽度:起始[:结束] 或 otpN:地址:宽度:起始[:结束]"},
      {"0x7A000:4:1:2:3", "编号规则 0x7A000:4:1:2:3 格式错误, 应为 地址:宽度:起始[:结束] 或 otpN:地址:宽度:起始[:结束]"},
      {"otp2:0x10:4", "编号规则 otp2:0x10:4 格式错误, 应为 地址:宽度:起始[:结束] 或 otpN:地址:宽度:起始[:结束]"},
      {"0xG000:4:1", "编号规则 0xG000:4:1: 地址 0xG000 不是32位十六进制数"},
      {"0x:4:1", "编号规则 0x:4:1: 地址 0x 不是32位十六进制数"},
      {"0x100000000:4:1", "编号规则 0x100000000:4:1: 地址 0x100000000 不是32位十六进制数"},
      {" 0x10:4:1", "编号规则  0x10:4:1: 地址  0x10 不是32位十六进制数"},
      {"0x10:0:1", "编号规则 0x10:0:1: 宽度 0 不在 1 到 8 之间"},
      {"0x10:9:1", "编号规则 0x10:9:1: 宽度 9 不在 1 到 8 之间"},
      {"0x10:four:1", "编号规则 0x10:four:1: 宽度 four 不在 1 到 8 之间"},
      {"0x10:4:-1", "编号规则 0x10:4:-1: -1 不是十进制数"},
      {"0x10:4:1:", "编号规则 0x10:4:1::  不是十进制数"},
      {"0x10:4:0x10", "编号规则 0x10:4:0x10: 0x10 不是十进制数"},
      {"0x10:8:18446744073709551616", "编号规则 0x10:8:18446744073709551616: 18446744073709551616 超出 8 字节能表示的范围"},
      {"0x10:1:256", "编号规则 0x10:1:256: 256 超出 1 字节能表示的范围"},
      {"0x10:2:1:65536", "编号规则 0x10:2:1:65536: 65536 超出 2 字节能表示的范围"},
      {"0x10:4:4294967296", "编号规则 0x10:4:4294967296: 4294967296 超出 4 字节能表示的范围"},
      {"0x10:4:2000:1999", "编号规则 0x10:4:2000:1999: 结束编号 1999 小于起始编号 2000"},
      {"otp0:0x10:4:1", "编号规则 otp0:0x10:4:1: OTP 页 0 不在 1 到 3 之间"},
      {"otp4:0x10:4:1", "编号规则 otp4:0x10:4:1: OTP 页 4 不在 1 到 3 之间"},
      {"otp:0x10:4:1", "编号规则 otp:0x10:4:1: OTP 页  不在 1 到 3 之间"},
      {"otp2:0x1FE:4:1", "编号规则 otp2:0x1FE:4:1: 位置超出 OTP 页的地址范围 0 到 0x200"},
      {"otp2:0xFFFFFFFF:8:1", "编号规则 otp2:0xFFFFFFFF:8:1: 位置超出 OTP 页的地址范围 0 到 0x200"},
  };
  for (const Row& row : rows) {
    const auto rule = ParseNumberRule(row.text);
    ASSERT_FALSE(rule) << row.text << " read as " << rule->Text();
    EXPECT_EQ(rule.error().kind, ErrorKind::kBadInput) << row.text;
    EXPECT_EQ(rule.error().text, row.error) << row.text;
  }
}

// The factory layout: app 0x16000-0x47FFF, stack 0x2000-0x15FFF, boot
// 0x1000-0x1FFF, user data 0x7B000-0x7FFFF, user data 2 at 0x7A000.
link::PartitionRecord Layout() {
  // Each region is a start then a size. The app runs from 0x16000 for 0x32000 bytes, ending before
  // 0x48000; the stack from 0x2000 for 0x14000, ending before 0x16000; user data from 0x7B000 for
  // 0x5000, ending before 0x80000. 0x48000 plus 0x32000 is the area the rows call free.
  return link::PartitionRecord{link::kValidFlag, 0x16000, 0x32000, 0x2000,  0x14000, 0x1000, 0x1000,
                               0x7A000,          0x1000,  0x7B000, 0x5000,  0x48000, 0x32000};
}

TEST(NumberPlace, RefusesPlacesADownloadOrTheFactoryOwns) {
  using link::ImageType;
  const std::vector<ImageType> all = {ImageType::kApplication, ImageType::kStack, ImageType::kBoot,
                                      ImageType::kUserData};
  // withPart says whether a partition record is passed. images lists what the download programs,
  // and only those images' regions are checked against the number's bytes.
  struct Row {
    const char* rule;
    bool withPart;
    std::vector<ImageType> images;
    const char* error;  // empty: accepted
  };
  // A number covers width bytes from its address. 0x7FFFC:4 ends exactly at 0x7FFFF and passes,
  // while 0x7FFFD:4 reaches 0x80000. 0xFFD:4 still touches the record area. 0x15FFE:4 spans both
  // the stack end and the app start, and the error names whichever image is programmed. The flash
  // end and the record area are checked with or without a record. On OTP page 1, bytes 0x48-0x4B
  // are refused, so 0x45:4 and 0x4B:1 fail while 0x44:4 and 0x4C:4 pass.
  const std::vector<Row> rows = {
      {"0x7A000:4:1", true, all, ""},                   // user data 2: no download writes it
      {"0x7A000:4:1", false, all, ""},
      {"0x48000:8:1", true, all, ""},                   // the free area
      {"0x7FFFC:4:1", false, {}, ""},                   // the flash's last word
      {"0x7FFFD:4:1", false, {}, "编号位置 0x7FFFD:4 超出 flash 末尾 0x80000"},
      {"0x80000:1:1", true, all, "编号位置 0x80000:1 超出 flash 末尾 0x80000"},
      {"0x0:4:1", false, {}, "编号位置 0x0:4 与下载改写的记录区 0x0-0xFFF 重叠"},
      {"0x400:4:1", true, {}, "编号位置 0x400:4 与下载改写的记录区 0x0-0xFFF 重叠"},
      {"0xFFD:4:1", false, {}, "编号位置 0xFFD:4 与下载改写的记录区 0x0-0xFFF 重叠"},
      {"0x1000:4:1", true, all, "编号位置 0x1000:4 与 boot 镜像的区域 0x1000-0x1FFF 重叠"},
      {"0x1000:4:1", true, {ImageType::kApplication}, ""},  // boot is not programmed
      {"0x1000:4:1", false, all, ""},                   // no partition record: regions unknown
      {"0x15FFE:4:1", true, {ImageType::kApplication}, "编号位置 0x15FFE:4 与 app 镜像的区域 0x16000-0x47FFF 重叠"},
      {"0x15FFE:4:1", true, {ImageType::kStack}, "编号位置 0x15FFE:4 与 stack 镜像的区域 0x2000-0x15FFF 重叠"},
      {"0x15FFC:4:1", true, {ImageType::kApplication}, ""},
      {"0x47FFF:1:1", true, all, "编号位置 0x47FFF:1 与 app 镜像的区域 0x16000-0x47FFF 重叠"},
      {"0x7B000:4:1", true, {ImageType::kUserData}, "编号位置 0x7B000:4 与 user 镜像的区域 0x7B000-0x7FFFF 重叠"},
      {"otp1:0x48:4:1", false, {}, "编号位置 otp1:0x48:4 与芯片序列号 (OTP 第1页 0x48-0x4B) 重叠"},
      {"otp1:0x45:4:1", true, all, "编号位置 otp1:0x45:4 与芯片序列号 (OTP 第1页 0x48-0x4B) 重叠"},
      {"otp1:0x4B:1:1", true, all, "编号位置 otp1:0x4B:1 与芯片序列号 (OTP 第1页 0x48-0x4B) 重叠"},
      {"otp1:0x44:4:1", true, all, ""},
      {"otp1:0x4C:4:1", true, all, ""},
      {"otp2:0x48:4:1", true, all, ""},
      {"otp2:0x0:4:1", true, all, ""},                  // OTP is no flash: the record area is elsewhere
  };
  for (const Row& row : rows) {
    const auto rule = ParseNumberRule(row.rule);
    ASSERT_TRUE(rule) << row.rule;
    const auto part = row.withPart ? std::optional(Layout()) : std::nullopt;
    const auto checked = CheckNumberPlace(*rule, part, row.images);
    // An empty expected error means the place must be accepted.
    if (*row.error == '\0') {
      EXPECT_TRUE(checked) << row.rule << ": " << checked.error().text;
    } else {
      ASSERT_FALSE(checked) << row.rule;
      EXPECT_EQ(checked.error().text, row.error) << row.rule;
    }
  }
}

}  // namespace
}  // namespace corvel::station
