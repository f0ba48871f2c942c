// corvel-dl report end to end, on a store the test fills through the store's
// own interface: the summary, the two machine forms, --since, and the
// refusals (a missing store is named and not created, a bad time, both forms).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "store/store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_process.h"

namespace corvel::cli {
namespace {

using testing::Tool;

class ReportCommand : public ::testing::Test {
 protected:
  // Three attempts through the store's own interface: serial 1 fails with no-answer then succeeds,
  // serial 2 succeeds at once, giving 2 done, 0 failed and a first-pass yield of 1 of 2, that is
  // 50.0%.
  void SetUp() override {
    auto opened = store::OpenSqliteStore(db_);
    ASSERT_TRUE(opened) << opened.error().text;
    // The first attempt's time lies before the --since bound used below; the other two fall at or
    // after it.
    for (const auto& [time, serial, result] : {std::tuple("2026-12-09T23:59:59.999Z", 1u, "no-answer"),
                                               std::tuple("2026-12-10T08:00:00.000Z", 1u, "ok"),
                                               std::tuple("2026-12-10T08:30:00.000Z", 2u, "ok")}) {
      store::AttemptRow row;
      row.time = time;
      row.station = "line-1";
      row.port = "/dev/ttyUSB0";
      row.recipe = "sensor-v2";
      row.chipSerial = serial;
      row.result = result;
      ASSERT_TRUE((*opened)->AddAttempt(row));
    }
  }

  testing::TempDir dir_;
  std::string db_ = dir_.Path("corvel-station.db");
};

// CSV starts with its header and ends rows in \r\n; --since drops the earlier attempt; JSON gives
// one line per attempt, three newlines, oldest first.
TEST_F(ReportCommand, SummaryAndMachineForms) {
  Tool summary({"--lang", "en", "report", "--db", db_});
  EXPECT_EQ(summary.Wait(), 0) << summary.err();
  EXPECT_NE(summary.out().find("Chips: 2 done, 0 failed\n"), std::string::npos) << summary.out();
  EXPECT_NE(summary.out().find("First-pass yield: 50.0% (1/2)\n"), std::string::npos) << summary.out();

  Tool since({"report", "--db", db_, "--since", "2026-12-10 08:00", "--csv"});
  EXPECT_EQ(since.Wait(), 0) << since.err();
  EXPECT_EQ(since.out().find("time,station,port,"), 0u) << since.out();
  EXPECT_EQ(since.out().find("2026-12-09"), std::string::npos) << since.out();
  EXPECT_NE(since.out().find("\r\n2026-12-10T08:30:00.000Z,line-1,"), std::string::npos) << since.out();

  Tool json({"report", "--json", "--db", db_});
  EXPECT_EQ(json.Wait(), 0) << json.err();
  EXPECT_EQ(std::count(json.out().begin(), json.out().end(), '\n'), 3) << json.out();
  EXPECT_EQ(json.out().find("{\"time\":\"2026-12-09T23:59:59.999Z\""), 0u) << json.out();
}

// Each refusal exits 2 with empty stdout and stderr naming the offending value: the missing
// store's path, the unparsable time, or --csv given with --json.
TEST_F(ReportCommand, RefusalsExitTwoWithTheReasonOnStderr) {
  const std::string missing = dir_.Path("elsewhere.db");
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  const Case cases[] = {
      {{"report", "--db", missing}, missing},
      {{"report", "--db", db_, "--since", "yesterday"}, "yesterday"},
      {{"report", "--db", db_, "--json", "--csv"}, "--csv"},
  };
  for (const Case& c : cases) {
    Tool tool(c.args);
    EXPECT_EQ(tool.Wait(), 2) << c.reason;
    EXPECT_EQ(tool.out(), "") << c.reason;
    EXPECT_NE(tool.err().find(c.reason), std::string::npos) << tool.err();
  }
  // The store path that does not exist is still absent after the refused report.
  EXPECT_FALSE(std::filesystem::exists(missing)) << "the report never creates a store";
}

}  // namespace
}  // namespace corvel::cli
