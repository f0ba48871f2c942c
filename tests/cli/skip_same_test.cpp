// download --skip-same end to end: the real corvel-dl against a simulated
// chip that writes an image's record after a whole transfer, as the boot
// loader does. What it leaves out, what it must send anyway, and the record.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/crc16.h"
#include "sim/chip_memory.h"
#include "sim/faults.h"
#include "tests/support/hex_writer.h"
#include "tests/support/sim_chip.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_process.h"

namespace corvel::cli {
namespace {

using testing::SimChip;
using testing::Tool;
using Json = nlohmann::json;
using Steps = std::vector<std::pair<std::string, std::string>>;

constexpr size_t kImageSize = 5000;
constexpr uint64_t kImageBlocks = (kImageSize + 255) / 256;

using testing::Has;

// An application and a protocol stack (their titles end in the tags the
// records will name) and user data, in a folder of their own.
struct Images {
  Images() : app(kImageSize), stack(3000) {
    uint32_t x = 7;
    for (auto& b : app) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    for (auto& b : stack) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    app[100] |= 0x01;  // where the stuck-bit fault pulls a bit down
    appHex = dir.Write("app_A123.hex", testing::HexText(app));
    stackHex = dir.Write("stack_S001.hex", testing::HexText(stack));
    user = dir.Write("user.cfg", "01 02 03 04");
  }
  testing::TempDir dir;
  std::vector<uint8_t> app, stack;
  std::string appHex, stackHex, user;
};

// A download's exit status, its log (stderr under --json -) and its steps.
struct Downloaded {
  int exit = -1;
  std::string log;
  Json run;
  uint64_t frames = 0;

  Steps OwnSteps() const {
    Steps named;
    for (const Json& step : run["steps"]) {
      const std::string name = step["name"];
      if (name != "open" && name != "connect" && name != "serial" && name != "disconnect" && name != "download") {
        named.emplace_back(name, step["status"]);
      }
    }
    return named;
  }
};

Downloaded Download(SimChip& chip, std::vector<std::string> options) {
  options.insert(options.begin(), {"-p", chip.path, "--json", "-", "download"});
  const uint64_t before = chip.FramesReceived();
  Tool tool(options);
  Downloaded result;
  result.exit = tool.Wait();
  result.log = tool.err();
  result.frames = chip.FramesReceived() - before;
  const Json document = Json::parse(tool.out(), nullptr, false);
  EXPECT_FALSE(document.is_discarded()) << tool.out() << tool.err();
  if (!document.is_discarded()) result.run = document["runs"][0];
  return result;
}

void AddFault(SimChip& chip, const std::string& fault) {
  chip.server.WithModel([&fault](sim::ChipModel& m) { ASSERT_TRUE(sim::ParseFault(fault, m.faults()).ok()); });
}

std::string SkippedLine(const char* kind, const std::vector<uint8_t>& image) {
  char line[128];
  std::snprintf(line, sizeof line, "芯片上的%s与文件相同 (CRC 0x%04X, %zuByte), 跳过下载\n", kind,
                unsigned{link::Crc16(image.data(), static_cast<uint32_t>(image.size()))}, image.size());
  return line;
}

TEST(SkipSame, WhatTheChipHoldsIsLeftOutAndRecordedAsSkipped) {
  Images images;
  SimChip chip;
  const Downloaded first = Download(chip, {"--skip-same", "--app", images.appHex, "--stack", images.stackHex});
  ASSERT_EQ(first.exit, 0) << first.log;
  // A fresh chip holds demo images of its own: nothing to leave out.
  EXPECT_EQ(first.OwnSteps(), (Steps{{"app", "ok"}, {"stack", "ok"}}));

  // Boot and user data have no record: always sent.
  const Downloaded second =
      Download(chip, {"--skip-same", "--app", images.appHex, "--stack", images.stackHex, "--user", images.user});
  EXPECT_EQ(second.exit, 0) << second.log;
  EXPECT_EQ(second.run["result"], "ok");
  EXPECT_EQ(second.OwnSteps(), (Steps{{"app", "skipped"}, {"stack", "skipped"}, {"user", "ok"}}));
  EXPECT_TRUE(Has(second.log, SkippedLine("应用固件", images.app))) << second.log;
  EXPECT_TRUE(Has(second.log, SkippedLine("stack固件", images.stack))) << second.log;
  EXPECT_FALSE(Has(second.log, "正在下载应用固件...")) << second.log;
  EXPECT_TRUE(Has(second.log, "正在下载user数据...")) << second.log;
  // The skipped images stay in the record: the board holds them.
  ASSERT_EQ(second.run["images"].size(), 3u);
  EXPECT_EQ(second.run["images"][0], first.run["images"][0]);
  EXPECT_EQ(second.run["images"][1], first.run["images"][1]);
  // No block of either image went out.
  EXPECT_LT(second.frames, kImageBlocks) << "frames " << second.frames << " against " << first.frames;
}

// What the chip does not hold as the file has it is sent: another image
// (one byte changed), one whose earlier transfer was cut short after its
// erase (its record still valid), and any image after the partition step,
// which erases the records.
TEST(SkipSame, WhatDiffersIsSent) {
  struct Row {
    const char* name;
    bool changeByte;
    const char* fault;  // for a download of the same image, before the checked one
    bool part;
  };
  const Row rows[] = {
      {"one byte changed", true, nullptr, false},
      {"an earlier transfer cut short", false, "once:nak-block:10", false},
      {"after the partition step", false, nullptr, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Images images;
    SimChip chip;
    ASSERT_EQ(Download(chip, {"--app", images.appHex}).exit, 0);
    std::string hex = images.appHex;
    if (row.changeByte) {
      std::vector<uint8_t> changed = images.app;
      changed[kImageSize - 1] ^= 0x10;
      hex = images.dir.Write("app2_A123.hex", testing::HexText(changed));
    }
    if (row.fault != nullptr) {
      AddFault(chip, row.fault);
      ASSERT_EQ(Download(chip, {"--app", hex}).exit, 1);
    }
    std::vector<std::string> options = {"--skip-same", "--app", hex};
    if (row.part) {
      Tool read({"-p", chip.path, "read-part", "-o", images.dir.Path("part.cfg")});
      ASSERT_EQ(read.Wait(), 0) << read.err();
      options.insert(options.end(), {"--part", images.dir.Path("part.cfg")});
    }
    const Downloaded checked = Download(chip, options);
    EXPECT_EQ(checked.exit, 0) << checked.log;
    EXPECT_FALSE(Has(checked.log, "跳过下载")) << checked.log;
    EXPECT_TRUE(Has(checked.log, "文件传输结束:编程成功!")) << checked.log;
    EXPECT_GT(checked.frames, kImageBlocks);
    EXPECT_EQ(checked.OwnSteps().back(), (std::pair<std::string, std::string>{"app", "ok"}));
  }
}

// A skipped image is still read back whole: a bit that does not hold fails it.
TEST(SkipSame, VerifyReadsASkippedImageBack) {
  Images images;
  SimChip chip;
  ASSERT_EQ(Download(chip, {"--app", images.appHex}).exit, 0);

  const Downloaded good = Download(chip, {"--skip-same", "--verify", "--app", images.appHex});
  EXPECT_EQ(good.exit, 0) << good.log;
  EXPECT_EQ(good.OwnSteps(), (Steps{{"app", "skipped"}, {"verify-app", "ok"}}));
  EXPECT_TRUE(Has(good.log, "跳过下载\n正在校验应用固件...\n校验成功!\n")) << good.log;

  char fault[32];
  std::snprintf(fault, sizeof fault, "stuck-bit:0x%X", sim::PartitionRecord{}.AppAddr + 100);
  AddFault(chip, fault);
  const Downloaded bad = Download(chip, {"--skip-same", "--verify", "--app", images.appHex});
  EXPECT_EQ(bad.exit, 1) << bad.log;
  EXPECT_EQ(bad.run["result"], "mismatch");
  EXPECT_EQ(bad.OwnSteps(), (Steps{{"app", "skipped"}, {"verify-app", "mismatch"}}));
}

}  // namespace
}  // namespace corvel::cli
