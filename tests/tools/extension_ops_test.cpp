/*
 * Drives the extension window's operations against a scripted boot loader. In and Loaded build the
 * box texts, and ParseExtensionBoxes turns them into either a refusal or a request. A refusal is
 * logged; a request is executed through a BootLoader over the fixture's link. Each case checks the
 * lines written to the sink, the frames written to the host, how many confirm questions were
 * asked, and the result fields. The scripted chip is primed with data or a status for each command
 * code before Run.
 */
#include "tools/extension_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_host.h"
#include "tests/support/scripted_chip.h"

namespace corvel::tools {
namespace {

using testing::Bytes;
using testing::MakeFrame;
using Lines = std::vector<std::string>;
using O = ExtensionOption;

// The option is stored as an int, as the window keeps it. A page of -1 means no OTP page is
// chosen, and the OTP options refuse that.
ExtensionBoxTexts In(O option, std::string address = "", std::string length = "", std::string data = "",
                     int page = -1) {
  ExtensionBoxTexts in;
  in.option = static_cast<int>(option);
  in.addressText = std::move(address);
  in.lengthText = std::move(length);
  in.dataText = std::move(data);
  in.pageIndex = page;
  return in;
}

// Attaches count loaded bytes counting up from first; each is cast to uint8_t, so values wrap past
// 0xFF. A count of 0 gives loaded data that is present but empty, which is refused differently
// from no data at all.
ExtensionBoxTexts Loaded(ExtensionBoxTexts in, size_t count, uint8_t first = 0) {
  in.loaded = LoadedData{};
  for (size_t i = 0; i < count; ++i) in.loaded->bytes.push_back(static_cast<uint8_t>(first + i));
  return in;
}

// The window's click: the boxes parsed, then the refusal logged or the
// request executed. The scripted boot loader answers each command half a
// millisecond later.
struct ExtensionFixture : testing::ConnectedLinkFixture {
  ExtensionFixture() { chip.delay = 500; }

  // The default confirm counts each question and returns confirmAnswer, so a test can check that
  // only the lock asks, and can also answer no.
  ExtensionResult Run(const ExtensionBoxTexts& in) {
    return Run(in, [this] {
      ++questions;
      return confirmAnswer;
    });
  }

  // Mirrors the click: a refused parse is logged and never reaches a loader. Otherwise a fresh
  // BootLoader over the fixture's link runs this one request.
  ExtensionResult Run(const ExtensionBoxTexts& in, const ConfirmLock& confirm) {
    const ExtensionParse parsed = ParseExtensionBoxes(in);
    ExtensionResult result;
    if (const ExtensionRefusal* refusal = parsed.refusal()) {
      // Only the outcome comes from the refusal; writtenCount and registerValue stay empty.
      result.outcome = LogRefusal(*refusal, log);
      return result;
    }
    link::BootLoader loader(link);
    return ExecuteExtension(loader, *parsed.request(), log, confirm);
  }

  // The chip is a member, so it is built after the base fixture whose host it takes.
  testing::ScriptedChip chip{host};
  bool confirmAnswer = true;
  int questions = 0;
};

// The lines of the parse's refusal; none when it gives a request.
Lines RefusalLines(const ExtensionBoxTexts& in) {
  const ExtensionParse parsed = ParseExtensionBoxes(in);
  const ExtensionRefusal* refusal = parsed.refusal();
  if (refusal == nullptr) return {};
  // These tests expect input refusals only, so a refusal marked as an argument error fails here.
  EXPECT_FALSE(refusal->argumentError);
  return refusal->lines;
}

TEST(ExtensionFront, AddressAndDataTextsAreNormalisedThenReadAsHex) {
  struct Row {
    std::string address;
    std::string data;
    Lines lines;
    Bytes payload;
  };
  // The box text gains "0x" unless it already starts with a lowercase "0x", and the address line
  // adds its own "0x", giving "0x0x1000". So "0X1000" becomes "0x0X1000", which reads as 0 at the
  // X. Nine hex digits overflow and read as 0xFFFFFFFF. The payload is the address, then the
  // value, each four bytes with the low byte first.
  const Row rows[] = {
      {.address = "1000",
       .data = "",
       .lines = {"写入寄存器!", "地址：0x0x1000", "值: 0x"},
       .payload = {0x00, 0x10, 0, 0, 0, 0, 0, 0}},
      {.address = "0x1000",
       .data = "0x12",
       .lines = {"写入寄存器!", "地址：0x0x1000", "值: 0x12"},
       .payload = {0x00, 0x10, 0, 0, 0x12, 0, 0, 0}},
      {.address = "0X1000",
       .data = "ab",
       .lines = {"写入寄存器!", "地址：0x0x0X1000", "值: 0xab"},
       .payload = {0, 0, 0, 0, 0xAB, 0, 0, 0}},
      {.address = "",
       .data = "123456789",
       .lines = {"写入寄存器!", "地址：0x0x", "值: 0x123456789"},
       .payload = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      // Normalisation puts "0x" in front of a blank or a sign, which then reads as 0.
      {.address = " 20",
       .data = "-1",
       .lines = {"写入寄存器!", "地址：0x0x 20", "值: 0x-1"},
       .payload = {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // Each row gets a fresh fixture, so writes and lines hold only that row's run.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address + " / " + row.data);
    ExtensionFixture f;
    EXPECT_EQ(f.Run(In(O::kWriteRegister, row.address, "", row.data)).outcome, ExtensionOutcome::kDone);
    Lines expected = row.lines;
    expected.push_back("写入成功!");
    EXPECT_EQ(f.sink.lines, expected);
    ASSERT_EQ(f.host.writes.size(), 1u);
    EXPECT_EQ(f.host.writes[0], MakeFrame(0x2A, row.payload));
  }
}

// -1 means no selection, and 11 and 99 lie past the options. Each parses to an empty refusal: no
// lines logged and no frame sent.
TEST(ExtensionFront, NothingSelectedDoesNothing) {
  for (int option : {-1, 11, 99}) {
    ExtensionFixture f;
    ExtensionBoxTexts in = In(O::kFullErase);
    in.option = option;
    EXPECT_EQ(f.Run(in).outcome, ExtensionOutcome::kRefused);
    EXPECT_TRUE(f.sink.lines.empty());
    EXPECT_TRUE(f.host.writes.empty());
    EXPECT_EQ(ParseExtensionBoxes(in), ExtensionParse(ExtensionRefusal{}));
  }
}

// One successful run of every option: its lines, its frame, its edit texts.
TEST(ExtensionOperations, EachOptionOnSuccess) {
  struct Row {
    const char* name;
    ExtensionBoxTexts in;
    uint8_t code;
    Bytes payload;
    Bytes answer = {};
    Lines lines;
  };
  // Addresses are read as hex and lengths as decimal, with the low byte first in every field. So
  // "60000" is the address 00 00 06 00, and 512 is 00 02. An OTP payload starts with the page,
  // which is the page index plus one, then a 16-bit length, then a 32-bit address. Write rows take
  // their size from the loaded bytes, so the length box's "999" is ignored. Lock and erase OTP use
  // only the page.
  const Row rows[] = {
      {.name = "page erase",
       .in = In(O::kPageErase, "1000", "512"),
       .code = 0x2B,
       .payload = {0x00, 0x10, 0, 0, 0x00, 0x02},
       .lines = {"页擦出FLASH!", "地址：0x0x1000", "大小：512Byte", "擦出flash成功"}},
      {.name = "page erase, the largest length the field carries",
       .in = In(O::kPageErase, "0", "65280"),
       .code = 0x2B,
       .payload = {0, 0, 0, 0, 0x00, 0xFF},
       .lines = {"页擦出FLASH!", "地址：0x0x0", "大小：65280Byte", "擦出flash成功"}},
      {.name = "sector erase, the largest length the field carries",
       .in = In(O::kSectorErase, "0", "61440"),
       .code = 0x30,
       .payload = {0, 0, 0, 0, 0x00, 0xF0},
       .lines = {"块擦出FLASH!", "地址：0x0x0", "大小：61440Byte", "擦出flash成功"}},
      {.name = "sector erase",
       .in = In(O::kSectorErase, "0x3000", "8192"),
       .code = 0x30,
       .payload = {0x00, 0x30, 0, 0, 0x00, 0x20},
       .lines = {"块擦出FLASH!", "地址：0x0x3000", "大小：8192Byte", "擦出flash成功"}},
      {.name = "read flash",
       .in = In(O::kReadFlash, "60000", "4"),
       .code = 0x2D,
       .payload = {0x00, 0x00, 0x06, 0, 0x04, 0x00},
       .answer = {0xDE, 0xAD, 0x0B, 0xEF},
       .lines = {"读取FLASH!", "地址：0x0x60000", "大小：4Byte", "读取到的内容：DE AD 0B EF "}},
      {.name = "write flash",
       .in = Loaded(In(O::kWriteFlash, "60000", "999"), 3, 0xA0),
       .code = 0x2C,
       .payload = {0x00, 0x00, 0x06, 0, 0x03, 0x00, 0xA0, 0xA1, 0xA2},
       .lines = {"写入FLASH!", "地址：0x0x60000", "大小：3Byte", "写入flash成功"}},
      {.name = "read register",
       .in = In(O::kReadRegister, "40000010"),
       .code = 0x29,
       .payload = {0x10, 0, 0, 0x40},
       .answer = {0xD4, 0x2D, 0x91, 0xD3},
       .lines = {"读取寄存器!", "地址：0x0x40000010"}},
      {.name = "read otp",
       .in = In(O::kReadOtp, "0x48", "4", "", 0),
       .code = 0x26,
       .payload = {0x01, 0x04, 0x00, 0x48, 0, 0, 0},
       .answer = {1, 2, 3, 4},
       .lines = {"读取OTP!", "页数：1", "地址：0x0x48", "长度: 4Byte", "读取到的内容：01 02 03 04 "}},
      {.name = "read otp length 0",
       .in = In(O::kReadOtp, "0", "0", "", 2),
       .code = 0x26,
       .payload = {0x03, 0, 0, 0, 0, 0, 0},
       .lines = {"读取OTP!", "页数：3", "地址：0x0x0", "长度: 0Byte", "读取到的内容："}},
      {.name = "write otp",
       .in = Loaded(In(O::kWriteOtp, "200", "", "", 1), 2, 0x55),
       .code = 0x27,
       .payload = {0x02, 0x02, 0x00, 0x00, 0x02, 0, 0, 0x55, 0x56},
       .lines = {"写入OTP!", "写入OTP", "地址：0x0x200", "大小：2Byte", "写入OTP成功"}},
      {.name = "lock otp",
       .in = In(O::kLockOtp, "zz", "x", "y", 1),
       .code = 0x28,
       .payload = {0x02},
       .lines = {"锁定OTP区域", "锁定OTP成功!"}},
      {.name = "erase otp",
       .in = In(O::kEraseOtp, "", "", "", 2),
       .code = 0x2F,
       .payload = {0x03},
       .lines = {"擦出OTP区域", "擦出OTP成功!"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExtensionFixture f;
    // A row without an answer primes an empty data reply for its command code.
    f.chip.data[row.code] = row.answer;
    const ExtensionResult result = f.Run(row.in);
    EXPECT_EQ(result.outcome, ExtensionOutcome::kDone);
    EXPECT_EQ(f.sink.lines, row.lines);
    ASSERT_EQ(f.host.writes.size(), 1u);
    EXPECT_EQ(f.host.writes[0], MakeFrame(row.code, row.payload));
    // Only lock OTP, code 0x28, asks for confirmation.
    EXPECT_EQ(f.questions, row.code == 0x28 ? 1 : 0);
    // The parse that let them through refused nothing.
    EXPECT_NE(ParseExtensionBoxes(row.in).request(), nullptr);
    // The two write options report how many loaded bytes they sent; every other option leaves
    // writtenCount empty.
    if (row.code == 0x2C || row.code == 0x27) {
      EXPECT_EQ(result.writtenCount, row.in.loaded->bytes.size());
    } else {
      EXPECT_FALSE(result.writtenCount);
    }
    if (row.code == 0x29) {
      ASSERT_TRUE(result.registerValue);
      // The answer D4 2D 91 D3 is read low byte first, so it shows as 0xD3912DD4.
      EXPECT_EQ(RegisterValueText(*result.registerValue), "0xD3912DD4");
    } else {
      EXPECT_FALSE(result.registerValue);
    }
  }
}

// Inputs refused before anything is sent: the parse refuses them, with the
// lines the click logs.
TEST(ExtensionOperations, RefusedInputsSendNothing) {
  const char* kPageLength = "长度参数非法，请输入256的整数倍且大于256!";
  const char* kSectorLength = "长度参数非法，请输入4096的整数倍且大于4096!";
  const char* kPageTooLong = "长度参数非法，最大为65280!";
  const char* kSectorTooLong = "长度参数非法，最大为61440!";
  const char* kReadLength = "长度参数非法，请在1-256输入!";
  const char* kPage = "OTP 页数错误请在1-3输入!";
  const char* kOtpAddress = "OTP地址超出范围!";
  struct Row {
    const char* name;
    ExtensionBoxTexts in;
    Lines lines;
  };
  // A length is decimal only, so "0x100" and an empty box fail the block-size check. That check
  // comes before the upper bound, so 65793, which is not a multiple of 256, gets the block-size
  // line. An OTP address above 0x200 is refused alone. A missing page, or a bad OTP length, logs
  // the operation's header line first.
  const Row rows[] = {
      {"page 0", In(O::kPageErase, "0", "0"), {kPageLength}},
      {"page 255", In(O::kPageErase, "0", "255"), {kPageLength}},
      {"page 300", In(O::kPageErase, "0", "300"), {kPageLength}},
      {"page 257", In(O::kPageErase, "0", "257"), {kPageLength}},
      {"page hex length", In(O::kPageErase, "0", "0x100"), {kPageLength}},
      {"page empty length", In(O::kPageErase, "0", ""), {kPageLength}},
      {"sector 2048", In(O::kSectorErase, "0", "2048"), {kSectorLength}},
      {"sector 4097", In(O::kSectorErase, "0", "4097"), {kSectorLength}},
      // Multiples of the block size beyond the 16-bit field: sent, they would
      // erase their low 16 bits' worth (65792 as 256, 65536 as 0).
      {"page 65792", In(O::kPageErase, "0", "65792"), {kPageTooLong}},
      {"page 65536", In(O::kPageErase, "0", "65536"), {kPageTooLong}},
      {"page -65280, 0xFFFF0100 as a number", In(O::kPageErase, "0", "-65280"), {kPageTooLong}},
      {"page 65793: the block-size line first", In(O::kPageErase, "0", "65793"), {kPageLength}},
      {"sector 65536+4096", In(O::kSectorErase, "0", "69632"), {kSectorTooLong}},
      {"sector 65536", In(O::kSectorErase, "0", "65536"), {kSectorTooLong}},
      {"read 0", In(O::kReadFlash, "0", "0"), {kReadLength}},
      {"read 257", In(O::kReadFlash, "0", "257"), {kReadLength}},
      {"read hex length", In(O::kReadFlash, "0", "0x100"), {kReadLength}},
      {"write nothing loaded", In(O::kWriteFlash, "0"), {"选择要写入的文件"}},
      {"write 0 bytes", Loaded(In(O::kWriteFlash, "0"), 0), {kReadLength}},
      {"write 257 bytes", Loaded(In(O::kWriteFlash, "0"), 257), {kReadLength}},
      {"otp read 513", In(O::kReadOtp, "201", "4", "", 0), {kOtpAddress}},
      {"otp read no page", In(O::kReadOtp, "0", "4"), {"读取OTP!", kPage}},
      {"otp read page index 3", In(O::kReadOtp, "0", "4", "", 3), {"读取OTP!", kPage}},
      {"otp read 1017", In(O::kReadOtp, "0", "1017", "", 0), {"读取OTP!", "读取OTP长度参数非法，请在0-1016输入!"}},
      {"otp read 65540", In(O::kReadOtp, "0", "65540", "", 0), {"读取OTP!", "读取OTP长度参数非法，请在0-1016输入!"}},
      {"otp write 513 nothing loaded", In(O::kWriteOtp, "0x201", "", "", 0), {kOtpAddress}},
      {"otp write nothing loaded", In(O::kWriteOtp, "0", "", "", 0), {"选择要写入的文件"}},
      {"otp write no page", Loaded(In(O::kWriteOtp, "0"), 4), {"写入OTP!", kPage}},
      {"otp write 0 bytes", Loaded(In(O::kWriteOtp, "0", "", "", 0), 0), {"写入OTP!", "写入OTP长度参数非法，请在1-256输入!"}},
      {"otp write 257 bytes", Loaded(In(O::kWriteOtp, "0", "", "", 0), 257),
       {"写入OTP!", "写入OTP长度参数非法，请在1-256输入!"}},
      {"otp lock no page", In(O::kLockOtp), {"锁定OTP区域", kPage}},
      {"otp erase no page", In(O::kEraseOtp, "", "", "", -1), {"擦出OTP区域", kPage}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExtensionFixture f;
    EXPECT_EQ(f.Run(row.in).outcome, ExtensionOutcome::kRefused);
    EXPECT_EQ(f.sink.lines, row.lines);
    EXPECT_TRUE(f.host.writes.empty());
    EXPECT_EQ(f.questions, 0);
    // The parse on its own carries the same lines, so the click logs only what the parse decided.
    EXPECT_EQ(RefusalLines(row.in), row.lines);
  }
}

TEST(ExtensionOperations, BoundsThatPass) {
  struct Row {
    const char* name;
    ExtensionBoxTexts in;
    size_t payloadSize;
  };
  // Flash commands carry a 6-byte header and OTP commands a 7-byte one; writes add their data
  // after it. So 256 written bytes make a 262-byte payload for flash and 263 for OTP.
  const Row rows[] = {
      {"page 256", In(O::kPageErase, "0", "256"), 6},
      {"sector 4096", In(O::kSectorErase, "0", "4096"), 6},
      {"read 1", In(O::kReadFlash, "0", "1"), 6},
      {"read 256", In(O::kReadFlash, "0", "256"), 6},
      {"write 16", Loaded(In(O::kWriteFlash, "0"), 16), 22},
      {"write 256", Loaded(In(O::kWriteFlash, "0"), 256), 262},
      {"otp read at 512", In(O::kReadOtp, "200", "1016", "", 0), 7},
      {"otp read at 0x200", In(O::kReadOtp, "0x200", "1", "", 0), 7},
      {"otp write 256", Loaded(In(O::kWriteOtp, "0x200", "", "", 2), 256), 263},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExtensionFixture f;
    // These answers are long enough for the largest reads, so every row at a bound can complete.
    f.chip.data[0x2D] = Bytes(256, 0x11);
    f.chip.data[0x26] = Bytes(1016, 0x22);
    EXPECT_EQ(f.Run(row.in).outcome, ExtensionOutcome::kDone);
    ASSERT_EQ(f.host.writes.size(), 1u);
    // kFrameOverhead is the part of the frame around the payload, so the payload size can be
    // checked through the frame length.
    EXPECT_EQ(f.host.writes[0].size(), row.payloadSize + link::kFrameOverhead);
  }
}

// A failure status and silence look the same; each option's own line (or none).
TEST(ExtensionOperations, RefusedOrUnansweredCommands) {
  struct Row {
    const char* name;
    ExtensionBoxTexts in;
    uint8_t code;
    Lines lines;
  };
  // Full erase logs no failure line beyond its opening line. The register and OTP-read failures
  // add no line after their address or length lines.
  const Row rows[] = {
      {.name = "full erase", .in = In(O::kFullErase), .code = 0x20, .lines = {"正在全片擦出flash..."}},
      {.name = "page erase",
       .in = In(O::kPageErase, "0", "256"),
       .code = 0x2B,
       .lines = {"页擦出FLASH!", "地址：0x0x0", "大小：256Byte", "擦出falsh失败"}},
      {.name = "sector erase",
       .in = In(O::kSectorErase, "0", "4096"),
       .code = 0x30,
       .lines = {"块擦出FLASH!", "地址：0x0x0", "大小：4096Byte", "擦出falsh失败"}},
      {.name = "read flash",
       .in = In(O::kReadFlash, "0", "4"),
       .code = 0x2D,
       .lines = {"读取FLASH!", "地址：0x0x0", "大小：4Byte", "读取失败!"}},
      {.name = "write flash",
       .in = Loaded(In(O::kWriteFlash, "0"), 1),
       .code = 0x2C,
       .lines = {"写入FLASH!", "地址：0x0x0", "大小：1Byte", "写入falsh失败"}},
      {.name = "read register", .in = In(O::kReadRegister, "0"), .code = 0x29, .lines = {"读取寄存器!", "地址：0x0x0"}},
      {.name = "write register",
       .in = In(O::kWriteRegister, "0", "", "1"),
       .code = 0x2A,
       .lines = {"写入寄存器!", "地址：0x0x0", "值: 0x1"}},
      {.name = "read otp",
       .in = In(O::kReadOtp, "0", "4", "", 0),
       .code = 0x26,
       .lines = {"读取OTP!", "页数：1", "地址：0x0x0", "长度: 4Byte"}},
      {.name = "write otp",
       .in = Loaded(In(O::kWriteOtp, "0", "", "", 0), 1),
       .code = 0x27,
       .lines = {"写入OTP!", "写入OTP", "地址：0x0x0", "大小：1Byte", "写入OTP失败"}},
      {.name = "lock otp", .in = In(O::kLockOtp, "", "", "", 0), .code = 0x28, .lines = {"锁定OTP区域", "锁定OTP失败!"}},
      {.name = "erase otp", .in = In(O::kEraseOtp, "", "", "", 0), .code = 0x2F, .lines = {"擦出OTP区域", "擦出OTP失败!"}},
  };
  // 0x01 is a failure status and kSilent sends no answer. Both must give kFailed with the same
  // lines, after exactly one frame sent.
  for (int answer : {0x01, testing::kSilent}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (answer == testing::kSilent ? " silent" : " refused"));
      ExtensionFixture f;
      f.chip.status[row.code] = answer;
      const ExtensionResult result = f.Run(row.in);
      EXPECT_EQ(result.outcome, ExtensionOutcome::kFailed);
      EXPECT_EQ(f.sink.lines, row.lines);
      EXPECT_EQ(f.host.writes.size(), 1u);
      EXPECT_FALSE(result.registerValue);  // read register leaves the data edit alone
    }
  }
}

// A success status with fewer data bytes than asked for is a failure, never a
// dump of stale buffer bytes.
TEST(ExtensionOperations, ShortAnswersFail) {
  struct Row {
    const char* name;
    ExtensionBoxTexts in;
    uint8_t code;
    Bytes answer;
    Lines lines;
  };
  const Row rows[] = {
      {.name = "read flash",
       .in = In(O::kReadFlash, "0", "4"),
       .code = 0x2D,
       .answer = {1, 2, 3},
       .lines = {"读取FLASH!", "地址：0x0x0", "大小：4Byte", "读取失败!"}},
      {.name = "read otp",
       .in = In(O::kReadOtp, "0", "4", "", 0),
       .code = 0x26,
       .answer = {1, 2},
       .lines = {"读取OTP!", "页数：1", "地址：0x0x0", "长度: 4Byte"}},
      {.name = "read register",
       .in = In(O::kReadRegister, "0"),
       .code = 0x29,
       .answer = {1, 2, 3},
       .lines = {"读取寄存器!", "地址：0x0x0"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ExtensionFixture f;
    // A longer earlier answer leaves bytes in the receive buffer that must not show.
    f.chip.data[row.code] = Bytes(8, 0xEE);
    (void)f.Run(row.in);
    // Only the second run's lines are checked; the first run's 8-byte answer only fills the
    // receive buffer.
    f.sink.lines.clear();
    f.chip.data[row.code] = row.answer;
    const ExtensionResult result = f.Run(row.in);
    EXPECT_EQ(result.outcome, ExtensionOutcome::kFailed);
    EXPECT_EQ(f.sink.lines, row.lines);
    EXPECT_FALSE(result.registerValue);
  }
}

TEST(ExtensionOperations, FullEraseTimesTheExchangeInMilliseconds) {
  ExtensionFixture f;
  // With 500 being half a millisecond, 2531000 is 2.531 seconds, which is logged in seconds to
  // four places as 2.5310s.
  f.chip.delay = 2531000;
  // Full erase ignores the address, length and data boxes; its frame carries the single byte 0x00.
  EXPECT_EQ(f.Run(In(O::kFullErase, "1", "2", "3")).outcome, ExtensionOutcome::kDone);
  EXPECT_EQ(f.sink.lines, (Lines{"正在全片擦出flash...", "擦出flash完成!", "擦出耗时:2.5310s"}));
  EXPECT_EQ(f.host.writes[0], MakeFrame(0x20, {0x00}));
}

TEST(ExtensionOperations, LockNeedsAnExplicitOk) {
  ExtensionFixture f;
  f.confirmAnswer = false;
  EXPECT_EQ(f.Run(In(O::kLockOtp, "", "", "", 0)).outcome, ExtensionOutcome::kCancelled);
  EXPECT_EQ(f.sink.lines, Lines{"锁定OTP区域"});
  EXPECT_EQ(f.questions, 1);
  EXPECT_TRUE(f.host.writes.empty());

  ExtensionFixture noQuestion;  // nobody to ask is a Cancel
  EXPECT_EQ(noQuestion.Run(In(O::kLockOtp, "", "", "", 0), {}).outcome, ExtensionOutcome::kCancelled);
  EXPECT_EQ(noQuestion.sink.lines, Lines{"锁定OTP区域"});
  EXPECT_TRUE(noQuestion.host.writes.empty());

  // Asked before connecting: the parse logs nothing, and a Cancel logs the
  // lines up to the question.
  EXPECT_NE(ParseExtensionBoxes(In(O::kLockOtp, "", "", "", 1)).request(), nullptr);
  testing::RecordingSink sink;
  log::Log log(sink);
  // DeclineLock logs the same header line the executed lock would, then reports a Cancel, without
  // any loader.
  EXPECT_EQ(DeclineLock(log), ExtensionOutcome::kCancelled);
  EXPECT_EQ(sink.lines, Lines{"锁定OTP区域"});
}

TEST(ExtensionOperations, LoadedDataIsNotConsumed) {
  ExtensionFixture f;
  const ExtensionBoxTexts in = Loaded(In(O::kWriteFlash, "0"), 2, 7);
  EXPECT_EQ(f.Run(in).outcome, ExtensionOutcome::kDone);
  EXPECT_EQ(f.Run(in).outcome, ExtensionOutcome::kDone);
  ASSERT_EQ(f.host.writes.size(), 2u);
  // Both runs send the same frame, so executing a write leaves the loaded bytes in place for the
  // next click.
  EXPECT_EQ(f.host.writes[0], f.host.writes[1]);
}

}  // namespace
}  // namespace corvel::tools
