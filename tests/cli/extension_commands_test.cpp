// The extension area's commands end to end: the real corvel-dl against a
// simulated chip on a pseudo-terminal, several commands in a row on one chip.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/argument_text.h"
#include "sim/pty_server.h"
#include "tests/support/sim_chip.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_process.h"
#include "tools/extension_request.h"

namespace corvel::tools {

// A failing row shows what the parse gave rather than its bytes.
void PrintTo(const ExtensionParse& parsed, std::ostream* os) {
  if (const ExtensionRefusal* refusal = parsed.refusal()) {
    *os << "refused:";
    for (const std::string& line : refusal->lines) *os << " [" << line << "]";
    if (refusal->argumentError) *os << " argument: " << *refusal->argumentError;
    return;
  }
  *os << "request #" << parsed.request()->index();
}

}  // namespace corvel::tools

namespace corvel::cli {
namespace {

using Lines = std::vector<std::string>;
using testing::Tool;

using testing::SplitLines;

// One simulated chip kept across the commands of a test, answering at once.
struct ExtensionChip : testing::SimChip {

  // Runs one command; returns its stdout lines between connect and disconnect.
  Lines Run(std::vector<std::string> args, int expectedStatus) {
    args.insert(args.begin(), {"-p", path});
    Tool tool(args);
    const int status = tool.Wait();
    EXPECT_EQ(status, expectedStatus) << args[2] << "\n" << tool.out() << tool.err();
    Lines lines = SplitLines(tool.out());
    EXPECT_GE(lines.size(), 3u) << tool.out();
    if (lines.size() < 3) return lines;
    EXPECT_EQ(lines[0], "正在连接芯片,请执行复位.....");
    EXPECT_EQ(lines[1], "芯片连接成功!");
    const auto disconnected = std::find(lines.begin(), lines.end(), "芯片断开连接!");
    EXPECT_NE(disconnected, lines.end());
    Lines operation(lines.begin() + 2, disconnected);
    // read-reg's value line comes after the disconnect line.
    if (disconnected != lines.end()) operation.insert(operation.end(), disconnected + 1, lines.end());
    return operation;
  }

};

TEST(ExtensionCommands, WriteFlashThenReadItBack) {
  ExtensionChip chip;
  const testing::TempDir dir;
  const std::string file = dir.Write("x.cfg", "01 02\nA0 FF\n");
  EXPECT_EQ(chip.Run({"write-flash", "60000", file}, 0),
            (Lines{"写入FLASH!", "地址：0x0x60000", "大小：4Byte", "写入flash成功"}));
  EXPECT_EQ(chip.Run({"read-flash", "60000", "4"}, 0),
            (Lines{"读取FLASH!", "地址：0x0x60000", "大小：4Byte", "读取到的内容：01 02 A0 FF "}));
  EXPECT_EQ(chip.Run({"page-erase", "0x60000", "256"}, 0),
            (Lines{"页擦出FLASH!", "地址：0x0x60000", "大小：256Byte", "擦出flash成功"}));
  EXPECT_EQ(chip.Run({"read-flash", "60000", "2"}, 0),
            (Lines{"读取FLASH!", "地址：0x0x60000", "大小：2Byte", "读取到的内容：FF FF "}));
}

TEST(ExtensionCommands, WriteRegisterThenReadIt) {
  ExtensionChip chip;
  EXPECT_EQ(chip.Run({"write-reg", "40000010", "0xd3912dd4"}, 0),
            (Lines{"写入寄存器!", "地址：0x0x40000010", "值: 0xd3912dd4", "写入成功!"}));
  EXPECT_EQ(chip.Run({"read-reg", "0x40000010"}, 0), (Lines{"读取寄存器!", "地址：0x0x40000010", "0xD3912DD4"}));
}

TEST(ExtensionCommands, OtpWriteReadLockThenTheLockedPageRefusesWrites) {
  ExtensionChip chip;
  const testing::TempDir dir;
  const std::string file = dir.Write("x.cfg", "C0FFEE");
  EXPECT_EQ(chip.Run({"otp-write", "2", "10", file}, 0),
            (Lines{"写入OTP!", "写入OTP", "地址：0x0x10", "大小：3Byte", "写入OTP成功"}));
  EXPECT_EQ(chip.Run({"otp-read", "2", "0x10", "4"}, 0),
            (Lines{"读取OTP!", "页数：2", "地址：0x0x10", "长度: 4Byte", "读取到的内容：C0 FF EE FF "}));
  EXPECT_EQ(chip.Run({"otp-lock", "2", "--yes"}, 0), (Lines{"锁定OTP区域", "锁定OTP成功!"}));
  EXPECT_EQ(chip.Run({"otp-write", "2", "10", file}, 1),
            (Lines{"写入OTP!", "写入OTP", "地址：0x0x10", "大小：3Byte", "写入OTP失败"}));
  EXPECT_EQ(chip.Run({"otp-erase", "2"}, 1), (Lines{"擦出OTP区域", "擦出OTP失败!"}));
  EXPECT_EQ(chip.Run({"otp-erase", "3"}, 0), (Lines{"擦出OTP区域", "擦出OTP成功!"}));
}

// A 0X prefix means what it plainly says on the command line (the window's
// box reads it as 0), and 8 digits or a bare 0 are whole arguments.
TEST(ExtensionCommands, AcceptedArgumentFormsReadTheNumberTheyMean) {
  ExtensionChip chip;
  const testing::TempDir dir;
  const std::string file = dir.Write("x.cfg", "5A A5");
  struct Row {
    std::vector<std::string> args;
    Lines lines;
  };
  const std::vector<Row> rows = {
      {{"write-flash", "0X60000", file}, {"写入FLASH!", "地址：0x0x60000", "大小：2Byte", "写入flash成功"}},
      {{"read-flash", "0x60000", "02"}, {"读取FLASH!", "地址：0x0x60000", "大小：02Byte", "读取到的内容：5A A5 "}},
      {{"otp-read", "3", "0x0", "1"}, {"读取OTP!", "页数：3", "地址：0x0x0", "长度: 1Byte", "读取到的内容：FF "}},
      {{"write-reg", "40000010", "0XD3912DD4"}, {"写入寄存器!", "地址：0x0x40000010", "值: 0xD3912DD4", "写入成功!"}},
      {{"read-reg", "0x40000010"}, {"读取寄存器!", "地址：0x0x40000010", "0xD3912DD4"}},
      {{"otp-read", "1", "0X10", "2"}, {"读取OTP!", "页数：1", "地址：0x0x10", "长度: 2Byte", "读取到的内容：FF FF "}},
  };
  for (const Row& row : rows) EXPECT_EQ(chip.Run(row.args, 0), row.lines) << row.args[0] << " " << row.args[1];
}

TEST(ExtensionCommands, FullEraseReportsItsTime) {
  ExtensionChip chip;
  const Lines lines = chip.Run({"full-erase"}, 0);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "正在全片擦出flash...");
  EXPECT_EQ(lines[1], "擦出flash完成!");
  // "擦出耗时:" then the seconds with four decimals, then "s".
  const std::string prefix = "擦出耗时:";
  ASSERT_EQ(lines[2].rfind(prefix, 0), 0u) << lines[2];
  const std::string seconds = lines[2].substr(prefix.size());
  const size_t dot = seconds.find('.');
  ASSERT_NE(dot, std::string::npos) << lines[2];
  EXPECT_EQ(seconds.size(), dot + 6) << lines[2];
  EXPECT_EQ(seconds.back(), 's');
  EXPECT_EQ(seconds.find_first_not_of("0123456789"), dot) << lines[2];
}

// Refused inputs and a lock nobody can confirm: the lines on stdout, a
// message on stderr naming what was refused, and not a single byte reaches
// the chip. The shared checks run first and keep their lines; the whole
// reading of the arguments refuses what those checks let through.
TEST(ExtensionCommands, RefusedInputsSendNothing) {
  const testing::TempDir dir;
  const std::string empty = dir.Write("empty.cfg", " \n");
  const std::string four = dir.Write("four.cfg", "01020304");
  struct Row {
    std::vector<std::string> args;
    int status;
    Lines lines;
    std::string err;  // a fragment of stderr; empty: not checked
  };
  const std::vector<Row> rows = {
      {{"page-erase", "0", "255"}, 2, {"长度参数非法，请输入256的整数倍且大于256!"}, ""},
      {{"page-erase", "0", "0x100"}, 2, {"长度参数非法，请输入256的整数倍且大于256!"}, ""},
      {{"sector-erase", "0", "4097"}, 2, {"长度参数非法，请输入4096的整数倍且大于4096!"}, ""},
      {{"read-flash", "0", "257"}, 2, {"长度参数非法，请在1-256输入!"}, ""},
      {{"read-flash", "1000", "-4"}, 2, {"长度参数非法，请在1-256输入!"}, ""},
      {{"write-flash", "0", empty}, 2, {"长度参数非法，请在1-256输入!"}, ""},
      {{"otp-read", "1", "201", "4"}, 2, {"OTP地址超出范围!"}, ""},
      {{"otp-read", "4", "0", "4"}, 2, {"读取OTP!", "OTP 页数错误请在1-3输入!"}, ""},
      {{"otp-read", "1", "0", "1017"}, 2, {"读取OTP!", "读取OTP长度参数非法，请在0-1016输入!"}, ""},
      {{"otp-write", "0", "0", four}, 2, {"写入OTP!", "OTP 页数错误请在1-3输入!"}, ""},
      {{"otp-write", "1", "0", empty}, 2, {"写入OTP!", "写入OTP长度参数非法，请在1-256输入!"}, ""},
      {{"otp-erase", "x"}, 2, {"擦出OTP区域", "OTP 页数错误请在1-3输入!"}, ""},
      // The shared reading takes these as some other number.
      {{"read-flash", "zz", "4"}, 2, {}, "参数ADDR非法: \"zz\""},
      {{"write-reg", "0", "xyz"}, 2, {}, "参数VALUE非法: \"xyz\""},
      {{"write-reg", "123456789", "0"}, 2, {}, "参数ADDR非法: \"123456789\""},
      {{"write-reg", "0", "0x1FFFFFFFF"}, 2, {}, "参数VALUE非法"},
      {{"read-reg", "0x"}, 2, {}, "参数ADDR非法"},
      {{"read-reg", "-1"}, 2, {}, "参数ADDR非法"},
      {{"read-flash", "1000", "4x"}, 2, {}, "参数LEN非法: \"4x\""},
      {{"sector-erase", "1000", "+4096"}, 2, {}, "参数LEN非法"},
      {{"otp-write", "1", "1O", four}, 2, {}, "参数ADDR非法"},
      // No terminal (stderr is a pipe here) and no --yes.
      {{"otp-lock", "1"}, 2, {"锁定OTP区域"}, "--yes"},
  };
  ExtensionChip chip;
  for (const Row& row : rows) {
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), {"-p", chip.path});
    Tool tool(args);
    EXPECT_EQ(tool.Wait(), row.status) << row.args[0] << " " << row.args[1];
    EXPECT_EQ(SplitLines(tool.out()), row.lines) << row.args[0] << " " << row.args[1];
    EXPECT_NE(tool.err().find(row.err), std::string::npos) << row.args[1] << ": " << tool.err();
  }
  Tool missing({"-p", chip.path, "otp-write", "1", "0", "/nonexistent/corvel.cfg"});
  EXPECT_EQ(missing.Wait(), 2);
  EXPECT_EQ(missing.out(), "");
  EXPECT_NE(missing.err().find("/nonexistent/corvel.cfg"), std::string::npos) << missing.err();

  EXPECT_EQ(chip.BytesReceived(), 0u);
  const bool locked = chip.server.WithModel([](sim::ChipModel& m) { return m.memory().otpLocked[0]; });
  EXPECT_FALSE(locked);
}


// The two readings of the extension area's inputs: the same texts in the
// window's boxes and as corvel-dl's arguments give the same request; an
// option's refusal comes out of either parse with the lines it logs, before
// anything could be sent. Only where the window takes a text for some other
// number do they part: the command line then reads the number the text
// plainly means, or refuses the argument after the option's own checks.
TEST(ExtensionParsers, BoxesAndArgumentsGiveTheSameRequest) {
  using O = tools::ExtensionOption;
  using tools::ExtensionBox;
  using tools::ShownNumber;
  const auto request = [](auto r) { return tools::ExtensionParse(tools::ExtensionRequest(std::move(r))); };
  const auto refused = [](Lines lines) { return tools::ExtensionParse(tools::ExtensionRefusal{std::move(lines), {}}); };
  const auto badArgument = [](std::string message) {
    return tools::ExtensionParse(tools::ExtensionRefusal{{}, std::move(message)});
  };
  // The writes' requests filled in here: GCC 12 takes a string and a vector
  // built in one braced temporary for possibly uninitialised.
  const auto writeFlash = [&request](ShownNumber address, std::vector<uint8_t> bytes) {
    tools::WriteFlashRequest r;
    r.address = std::move(address);
    r.bytes = std::move(bytes);
    return request(std::move(r));
  };
  const auto writeOtp = [&request](uint8_t page, ShownNumber address, std::vector<uint8_t> bytes) {
    tools::WriteOtpRequest r;
    r.page = page;
    r.address = std::move(address);
    r.bytes = std::move(bytes);
    return request(std::move(r));
  };
  const char* kPage = "OTP 页数错误请在1-3输入!";
  const char* kReadLength = "长度参数非法，请在1-256输入!";
  struct Row {
    const char* name;
    O option;
    // The same texts in the boxes and as the arguments; a box the option
    // does not take is read by neither.
    std::string page, address, length, value;
    std::optional<size_t> loaded;  // bytes 0xA0, 0xA1, ... loaded
    tools::ExtensionParse window;
    std::optional<tools::ExtensionParse> commandLine = {};  // where it differs
  };
  const Row rows[] = {
      {"full erase", O::kFullErase, "", "", "", "", {}, request(tools::FullEraseRequest{})},
      {"page erase", O::kPageErase, "", "1000", "512", "", {},
       request(tools::BlockEraseRequest{tools::EraseBlock::kPage, {0x1000, "0x1000"}, {512, "512"}})},
      {"sector erase", O::kSectorErase, "", "0x3000", "8192", "", {},
       request(tools::BlockEraseRequest{tools::EraseBlock::kSector, {0x3000, "0x3000"}, {8192, "8192"}})},
      {"page erase 255", O::kPageErase, "", "0", "255", "", {}, refused({"长度参数非法，请输入256的整数倍且大于256!"})},
      {"sector erase 65536", O::kSectorErase, "", "0", "65536", "", {}, refused({"长度参数非法，最大为61440!"})},
      {"read flash", O::kReadFlash, "", "60000", "4", "", {},
       request(tools::ReadFlashRequest{{0x60000, "0x60000"}, {4, "4"}})},
      {"read flash, the length as given", O::kReadFlash, "", "0x60000", "02", "", {},
       request(tools::ReadFlashRequest{{0x60000, "0x60000"}, {2, "02"}})},
      {"read flash -4: the option's check first", O::kReadFlash, "", "1000", "-4", "", {}, refused({kReadLength})},
      {"write flash", O::kWriteFlash, "", "60000", "", "", 3,
       writeFlash({0x60000, "0x60000"}, {0xA0, 0xA1, 0xA2})},
      {"write flash, no bytes", O::kWriteFlash, "", "0", "", "", 0, refused({kReadLength})},
      {"write flash, nothing loaded", O::kWriteFlash, "", "0", "", "", {}, refused({"选择要写入的文件"})},
      {"read register, the boxes it does not take unread", O::kReadRegister, "zz", "0x40000010", "zz", "zz", {},
       request(tools::ReadRegisterRequest{{0x40000010, "0x40000010"}})},
      {"write register", O::kWriteRegister, "", "40000010", "", "d3912dd4", {},
       request(tools::WriteRegisterRequest{{0x40000010, "0x40000010"}, {0xD3912DD4, "0xd3912dd4"}})},
      {"otp read", O::kReadOtp, "1", "0x48", "4", "", {},
       request(tools::ReadOtpRequest{1, {0x48, "0x48"}, {4, "4"}})},
      {"otp read page 4", O::kReadOtp, "4", "0", "4", "", {}, refused({"读取OTP!", kPage})},
      {"otp read at 513", O::kReadOtp, "1", "201", "4", "", {}, refused({"OTP地址超出范围!"})},
      {"otp read 1017", O::kReadOtp, "1", "0", "1017", "", {},
       refused({"读取OTP!", "读取OTP长度参数非法，请在0-1016输入!"})},
      {"otp write", O::kWriteOtp, "2", "200", "", "", 2, writeOtp(2, {0x200, "0x200"}, {0xA0, 0xA1})},
      {"otp write page 0", O::kWriteOtp, "0", "0", "", "", 4, refused({"写入OTP!", kPage})},
      {"otp lock", O::kLockOtp, "3", "", "", "", {}, request(tools::LockOtpRequest{3})},
      {"otp lock page 01", O::kLockOtp, "01", "", "", "", {}, refused({"锁定OTP区域", kPage})},
      {"otp erase page x: the option's check first", O::kEraseOtp, "x", "", "", "", {}, refused({"擦出OTP区域", kPage})},
      // Where the window's reading takes the text for another number.
      {"0X prefix", O::kReadFlash, "", "0X60000", "2", "", {},
       request(tools::ReadFlashRequest{{0, "0x0X60000"}, {2, "2"}}),
       request(tools::ReadFlashRequest{{0x60000, "0x60000"}, {2, "2"}})},
      {"address zz", O::kReadFlash, "", "zz", "4", "", {}, request(tools::ReadFlashRequest{{0, "0xzz"}, {4, "4"}}),
       badArgument("参数ADDR非法: \"zz\" 应为1到8位十六进制数(可带0x)")},
      {"length 4x", O::kReadFlash, "", "1000", "4x", "", {},
       request(tools::ReadFlashRequest{{0x1000, "0x1000"}, {4, "4x"}}), badArgument("参数LEN非法: \"4x\" 应为十进制数")},
      {"value above 32 bits", O::kWriteRegister, "", "0", "", "0x1FFFFFFFF", {},
       request(tools::WriteRegisterRequest{{0, "0x0"}, {0xFFFFFFFF, "0x1FFFFFFFF"}}),
       badArgument("参数VALUE非法: \"0x1FFFFFFFF\" 应为1到8位十六进制数(可带0x)")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<tools::LoadedData> loaded;
    if (row.loaded) {
      loaded.emplace();
      for (size_t i = 0; i < *row.loaded; ++i) loaded->bytes.push_back(static_cast<uint8_t>(0xA0 + i));
    }

    tools::ExtensionBoxTexts boxes;
    boxes.option = static_cast<int>(row.option);
    boxes.addressText = row.address;
    boxes.lengthText = row.length;
    boxes.dataText = row.value;
    // The page list holds the items "1" to "3" and nothing else.
    boxes.pageIndex = row.page == "1" || row.page == "2" || row.page == "3" ? row.page[0] - '1' : -1;
    boxes.loaded = loaded;
    EXPECT_EQ(tools::ParseExtensionBoxes(boxes), row.window);

    tools::ExtensionArguments arguments;
    arguments[static_cast<size_t>(ExtensionBox::kPage)] = row.page;
    arguments[static_cast<size_t>(ExtensionBox::kAddress)] = row.address;
    arguments[static_cast<size_t>(ExtensionBox::kLength)] = row.length;
    arguments[static_cast<size_t>(ExtensionBox::kData)] = row.value;
    arguments[static_cast<size_t>(ExtensionBox::kLoadFile)] = "data.cfg";
    EXPECT_EQ(tools::ParseExtensionArguments(row.option, arguments, loaded ? &*loaded : nullptr, CheckBoxArgument),
              row.commandLine.value_or(row.window));
  }
}

}  // namespace
}  // namespace corvel::cli
