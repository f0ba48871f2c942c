// The line leader's report over a small fixed shift: the figures, the summary
// as it reads, and the JSON lines and CSV rows.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "station/report.h"
#include "text/translation.h"

namespace corvel::station {
namespace {

using store::AttemptRow;

// Fixes the recipe, recipe hash and tool version, so each row gives only the fields that vary.
AttemptRow Row(const char* time, const char* station, const char* port, std::optional<uint32_t> serial, int attempt,
               const char* result, double seconds) {
  AttemptRow row;
  row.time = time;
  row.station = station;
  row.port = port;
  row.recipe = "sensor-v2";
  row.recipeSha256 = std::string(64, 'c');
  row.chipSerial = serial;
  row.attempt = attempt;
  row.result = result;
  row.seconds = seconds;
  row.toolVersion = "1.3.0";
  return row;
}

// One hour of two stations: on line-1, USB0 does two chips (the second on its
// retry), USB1 fails one chip twice and once sees no chip at all; line-2 does
// a chip whose serial equals one of line-1's, which is another chip.
std::vector<AttemptRow> Shift() {
  return {
      Row("2026-12-10T08:00:00.000Z", "line-1", "/dev/ttyUSB0", 0x1, 1, "ok", 10),
      Row("2026-12-10T08:01:00.000Z", "line-1", "/dev/ttyUSB0", 0x2, 1, "no-answer", 5),
      Row("2026-12-10T08:02:00.000Z", "line-1", "/dev/ttyUSB0", 0x2, 2, "ok", 10),
      Row("2026-12-10T08:03:00.000Z", "line-1", "/dev/ttyUSB1", 0x3, 1, "mismatch", 12),
      Row("2026-12-10T08:04:00.000Z", "line-1", "/dev/ttyUSB1", 0x3, 2, "mismatch", 12),
      Row("2026-12-10T08:05:00.000Z", "line-1", "/dev/ttyUSB1", std::nullopt, 1, "no-sync", 20),
      Row("2026-12-10T08:59:50.000Z", "line-2", "/dev/ttyUSB0", 0x1, 1, "ok", 10),
  };
}

AttemptRow WithRecipe(AttemptRow row, const char* recipe, char sha) {
  row.recipe = recipe;
  row.recipeSha256 = std::string(64, sha);
  return row;
}

// Two stations of one line over two hours, listed by station rather than by
// time. line-1 makes sensor-v2, whose file changed at 09:10 (SHA-256 cc… then
// ee…), and retries chip 2 across the hour; line-2 makes relay-v1 and one
// sensor-v2 board, and its USB1 fails the one chip it sees.
std::vector<AttemptRow> Line() {
  return {
      WithRecipe(Row("2026-12-10T08:50:00.000Z", "line-1", "/dev/ttyUSB0", 0x1, 1, "ok", 10), "sensor-v2", 'c'),
      WithRecipe(Row("2026-12-10T08:55:00.000Z", "line-1", "/dev/ttyUSB0", 0x2, 1, "no-answer", 5), "sensor-v2", 'c'),
      WithRecipe(Row("2026-12-10T09:05:00.000Z", "line-1", "/dev/ttyUSB0", 0x2, 2, "ok", 10), "sensor-v2", 'c'),
      WithRecipe(Row("2026-12-10T09:10:00.000Z", "line-1", "/dev/ttyUSB1", 0x3, 1, "mismatch", 12), "sensor-v2", 'e'),
      WithRecipe(Row("2026-12-10T08:58:00.000Z", "line-2", "/dev/ttyUSB0", 0x1, 1, "ok", 10), "relay-v1", 'd'),
      WithRecipe(Row("2026-12-10T09:20:00.000Z", "line-2", "/dev/ttyUSB0", 0x4, 1, "ok", 10), "sensor-v2", 'e'),
      WithRecipe(Row("2026-12-10T09:30:00.000Z", "line-2", "/dev/ttyUSB0", std::nullopt, 1, "no-sync", 20), "relay-v1",
                 'd'),
      WithRecipe(Row("2026-12-10T09:49:50.000Z", "line-2", "/dev/ttyUSB1", 0x5, 1, "no-answer", 10), "relay-v1", 'd'),
  };
}

TEST(Report, FiguresOfAShift) {
  // Chips are told apart by station and serial, so line-2's 0x1 is a chip of its own: four chips
  // in all. The no-serial attempt counts only in withoutSerial. Done are line-1's 0x1 and 0x2 and
  // line-2's 0x1; failed is 0x3. Only the two 0x1 chips pass on attempt 1, giving 2 of 4, or 50%.
  const ReportFigures figures = ComputeReport(Shift());
  EXPECT_EQ(figures.attempts, 7u);
  EXPECT_EQ(figures.chips, 4u);
  EXPECT_EQ(figures.chipsDone, 3u);
  EXPECT_EQ(figures.chipsFailed, 1u);
  EXPECT_EQ(figures.firstPass, 2u);
  EXPECT_EQ(figures.withoutSerial, 1u);
  ASSERT_TRUE(figures.firstPassPercent);
  EXPECT_DOUBLE_EQ(*figures.firstPassPercent, 50);
  // From 08:00:00 to the last attempt's end, 09:00:00.
  ASSERT_TRUE(figures.boardsPerHour);
  // Three chips done over exactly one hour.
  EXPECT_DOUBLE_EQ(*figures.boardsPerHour, 3);
  using Kinds = std::vector<std::pair<std::string, size_t>>;
  // Failure kinds by count, most first, with ties in name order.
  EXPECT_EQ(figures.failuresByKind, (Kinds{{"mismatch", 2}, {"no-answer", 1}, {"no-sync", 1}}));
  ASSERT_EQ(figures.ports.size(), 3u);
  // line-1's USB1 failed all three of its attempts, so it comes first.
  EXPECT_EQ(figures.ports[0].port, "/dev/ttyUSB1");
  EXPECT_EQ(figures.ports[0].failed, 3u);
  EXPECT_EQ(figures.ports[1].station, "line-1");
  EXPECT_EQ(figures.ports[1].port, "/dev/ttyUSB0");
  EXPECT_EQ(figures.ports[2].station, "line-2");
}

TEST(Report, FiguresOfALineByStationRecipeAndHour) {
  const ReportFigures figures = ComputeReport(Line());
  // The six chips are line-1's 0x1, 0x2 and 0x3 and line-2's 0x1, 0x4 and 0x5. Done are line-1's
  // 0x1 and 0x2 and line-2's 0x1 and 0x4; failed are 0x3 and 0x5. First pass are line-1's 0x1 and
  // line-2's 0x1 and 0x4.
  EXPECT_EQ(figures.chips, 6u);
  EXPECT_EQ(figures.chipsDone, 4u);
  EXPECT_EQ(figures.chipsFailed, 2u);
  EXPECT_EQ(figures.firstPass, 3u);

  struct Expected {
    std::string key;
    size_t attempts, chips, done, failed, firstPass;
  };
  // Also checks each group's percentage against firstPass over chips; 1 of 3, for example, must
  // give 33.3.
  auto check = [](const std::vector<GroupFigures>& groups, const std::vector<Expected>& expected) {
    ASSERT_EQ(groups.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      const GroupFigures& group = groups[i];
      const Expected& want = expected[i];
      SCOPED_TRACE(want.key);
      EXPECT_EQ(group.key, want.key);
      EXPECT_EQ(group.attempts, want.attempts);
      EXPECT_EQ(group.chips, want.chips);
      EXPECT_EQ(group.chipsDone, want.done);
      EXPECT_EQ(group.chipsFailed, want.failed);
      EXPECT_EQ(group.firstPass, want.firstPass);
      ASSERT_TRUE(group.firstPassPercent);
      EXPECT_DOUBLE_EQ(*group.firstPassPercent,
                       100.0 * static_cast<double>(want.firstPass) / static_cast<double>(want.chips));
    }
  };
  // line-1's chip 2 passed on its retry: done, not first pass. line-2's chip 1
  // is not line-1's chip 1.
  check(figures.stations, {{"line-1", 4, 3, 2, 1, 1}, {"line-2", 4, 3, 2, 1, 2}});
  // relay-v1 holds line-2's chips 0x1 and 0x5 plus its no-sync attempt; sensor-v2 holds line-1's
  // three chips and line-2's 0x4.
  check(figures.recipes, {{"relay-v1", 3, 2, 1, 1, 1}, {"sensor-v2", 5, 4, 3, 1, 2}});
  // Chip 2 failed at 08:55 and was done at 09:05: it counts at 09, once.
  check(figures.hours, {{"2026-12-10T08", 3, 2, 2, 0, 2}, {"2026-12-10T09", 5, 4, 2, 2, 1}});
  // Each recipe lists every distinct recipe hash seen with it.
  EXPECT_EQ(figures.recipes[0].recipeSha256s, std::vector<std::string>{std::string(64, 'd')});
  EXPECT_EQ(figures.recipes[1].recipeSha256s, (std::vector<std::string>{std::string(64, 'c'), std::string(64, 'e')}));

  // Each station's ports together, the worst first within it.
  std::vector<std::pair<std::string, std::string>> ports;
  for (const PortFigures& port : figures.ports) ports.emplace_back(port.station, port.port);
  EXPECT_EQ(ports, (std::vector<std::pair<std::string, std::string>>{{"line-1", "/dev/ttyUSB1"},
                                                                     {"line-1", "/dev/ttyUSB0"},
                                                                     {"line-2", "/dev/ttyUSB1"},
                                                                     {"line-2", "/dev/ttyUSB0"}}));
}

TEST(Report, ALastAttemptThatFailsMakesTheChipFailed) {
  std::vector<AttemptRow> rows = {Row("2026-12-10T08:00:00.000Z", "line-1", "/dev/ttyUSB0", 0x7, 1, "ok", 10),
                                  Row("2026-12-10T08:00:30.000Z", "line-1", "/dev/ttyUSB0", 0x7, 2, "port-lost", 2)};
  // The chip's last attempt, port-lost, decides its outcome: failed, although its first attempt
  // still counts as a first pass.
  const ReportFigures figures = ComputeReport(rows);
  EXPECT_EQ(figures.chipsDone, 0u);
  EXPECT_EQ(figures.chipsFailed, 1u);
  EXPECT_EQ(figures.firstPass, 1u);
  // From 08:00:00 to 08:00:32 is too short a span to give a rate.
  EXPECT_FALSE(figures.boardsPerHour) << "32 seconds of records";
}

TEST(Report, SummaryReadsAsSentences) {
  // The language is global state, so each test sets it, and the English checks set Chinese back
  // afterwards.
  text::SetLanguage(text::Language::kChinese);
  // The lines every summary had before the breakdowns, then the one this
  // shift needs: two stations, but one recipe in one version and one hour.
  const std::string totals =
      "尝试: 7 次, 从 2026-12-10T08:00:00.000Z 到 2026-12-10T08:59:50.000Z\n"
      "芯片: 3 完成, 1 失败\n"
      "未读到序列号的尝试: 1 次\n"
      "首次通过率: 50.0% (2/4)\n"
      "产能: 每小时 3.0 块\n"
      "失败原因 mismatch: 2 次\n"
      "失败原因 no-answer: 1 次\n"
      "失败原因 no-sync: 1 次\n"
      "工作站 line-1 端口 /dev/ttyUSB1: 3 次尝试, 3 次失败, 失败率 100.0%\n"
      "工作站 line-1 端口 /dev/ttyUSB0: 3 次尝试, 1 次失败, 失败率 33.3%\n"
      "工作站 line-2 端口 /dev/ttyUSB0: 1 次尝试, 0 次失败, 失败率 0.0%\n";
  // Only the per-station breakdown follows, since the shift has one recipe hash and one hour.
  EXPECT_EQ(ReportSummary(Shift()), totals +
                                        "按工作站:\n"
                                        "  工作站 line-1: 6 次尝试, 芯片 2 完成, 1 失败, 首次通过率 33.3% (1/3)\n"
                                        "  工作站 line-2: 1 次尝试, 芯片 1 完成, 0 失败, 首次通过率 100.0% (1/1)\n");
  // No rows give a single sentence rather than figures of zero.
  EXPECT_EQ(ReportSummary({}), "没有符合条件的尝试记录\n");

  text::SetLanguage(text::Language::kEnglish);
  const std::string english = ReportSummary({Shift()[0]});
  text::SetLanguage(text::Language::kChinese);
  // With one attempt there is no line for attempts without a serial, since there are none, and a
  // 10-second span gives no throughput.
  EXPECT_EQ(english,
            "Attempts: 1, from 2026-12-10T08:00:00.000Z to 2026-12-10T08:00:00.000Z\n"
            "Chips: 1 done, 0 failed\n"
            "First-pass yield: 100.0% (1/1)\n"
            "Throughput: the attempts span less than a minute, not computed\n"
            "Failures: none\n"
            "Station line-1 port /dev/ttyUSB0: 1 attempts, 0 failed, failure rate 0.0%\n");
}

TEST(Report, SummaryOfALineBreaksItDown) {
  text::SetLanguage(text::Language::kChinese);
  // The throughput of 4.0 is four chips from 08:50:00 to the last attempt's end at 09:50:00.
  // Recipe hashes are shortened to their first twelve digits.
  EXPECT_EQ(ReportSummary(Line()),
            "尝试: 8 次, 从 2026-12-10T08:50:00.000Z 到 2026-12-10T09:49:50.000Z\n"
            "芯片: 4 完成, 2 失败\n"
            "未读到序列号的尝试: 1 次\n"
            "首次通过率: 50.0% (3/6)\n"
            "产能: 每小时 4.0 块\n"
            "失败原因 no-answer: 2 次\n"
            "失败原因 mismatch: 1 次\n"
            "失败原因 no-sync: 1 次\n"
            "工作站 line-1 端口 /dev/ttyUSB1: 1 次尝试, 1 次失败, 失败率 100.0%\n"
            "工作站 line-1 端口 /dev/ttyUSB0: 3 次尝试, 1 次失败, 失败率 33.3%\n"
            "工作站 line-2 端口 /dev/ttyUSB1: 1 次尝试, 1 次失败, 失败率 100.0%\n"
            "工作站 line-2 端口 /dev/ttyUSB0: 3 次尝试, 1 次失败, 失败率 33.3%\n"
            "按工作站:\n"
            "  工作站 line-1: 4 次尝试, 芯片 2 完成, 1 失败, 首次通过率 33.3% (1/3)\n"
            "  工作站 line-2: 4 次尝试, 芯片 2 完成, 1 失败, 首次通过率 66.7% (2/3)\n"
            "按配方:\n"
            "  配方 relay-v1 (SHA-256 dddddddddddd): 3 次尝试, 芯片 1 完成, 1 失败, 首次通过率 50.0% (1/2)\n"
            "  配方 sensor-v2 (SHA-256 cccccccccccc, eeeeeeeeeeee): 5 次尝试, 芯片 3 完成, 1 失败, 首次通过率 50.0% (2/4)\n"
            "按小时 (UTC, 芯片计入其最后一次尝试所在的小时):\n"
            "  2026-12-10T08 时: 3 次尝试, 芯片 2 完成, 0 失败\n"
            "  2026-12-10T09 时: 5 次尝试, 芯片 2 完成, 2 失败\n");

  // A station that read no chip, and an attempt whose time cannot be read,
  // get sentences of their own rather than a figure made up.
  std::vector<AttemptRow> rows = Line();
  // Adds a time that cannot be read and a station whose only attempt read no serial.
  rows.push_back(Row("yesterday", "line-3", "/dev/ttyUSB0", std::nullopt, 1, "no-sync", 1));
  const ReportFigures figures = ComputeReport(rows);
  ASSERT_EQ(figures.hours.size(), 3u);
  // Attempts with unreadable times form a group with an empty key, which is listed first.
  EXPECT_EQ(figures.hours.front().key, "");
  EXPECT_EQ(figures.hours.front().attempts, 1u);
  text::SetLanguage(text::Language::kEnglish);
  const std::string english = ReportSummary(rows);
  text::SetLanguage(text::Language::kChinese);
  for (const char* expected : {"\n  Station line-3: 1 attempts, no chips to compute a first-pass yield from\n",
                               "\nBy hour (UTC; a chip counts in the hour of its last attempt):\n"
                               "  Attempts whose time cannot be read: 1, chips 0 done, 0 failed\n"
                               "  Hour 2026-12-10T08: 3 attempts, chips 2 done, 0 failed\n"}) {
    EXPECT_NE(english.find(expected), std::string::npos) << expected << "\nin\n" << english;
  }
}

// A breakdown appears only where it tells more than the totals.
TEST(Report, BreakdownsOnlyWhereThereIsMoreThanOne) {
  text::SetLanguage(text::Language::kChinese);
  const std::vector<AttemptRow> shift = Shift();
  // The first three shift rows: one station, one recipe hash, all within hour 08.
  const std::vector<AttemptRow> oneStation(shift.begin(), shift.begin() + 3);
  std::vector<AttemptRow> newVersion = oneStation;
  // A second hash of the same recipe on its own brings in the recipe breakdown.
  newVersion[2].recipeSha256 = std::string(64, 'e');
  std::vector<AttemptRow> twoHours = oneStation;
  // Moving one attempt into hour 09 on its own brings in the hour breakdown.
  twoHours[2].time = "2026-12-10T09:02:00.000Z";
  struct Case {
    const char* name;
    std::vector<AttemptRow> rows;
    bool byStation, byRecipe, byHour;
  };
  const Case cases[] = {
      {"one station, recipe and hour", oneStation, false, false, false},
      {"a recipe's second version", newVersion, false, true, false},
      {"a second hour", twoHours, false, false, true},
      {"two stations", Shift(), true, false, false},
      {"a line", Line(), true, true, true},
  };
  for (const Case& c : cases) {
    const std::string summary = ReportSummary(c.rows);
    EXPECT_EQ(summary.find("按工作站:\n") != std::string::npos, c.byStation) << c.name << "\n" << summary;
    EXPECT_EQ(summary.find("按配方:\n") != std::string::npos, c.byRecipe) << c.name << "\n" << summary;
    EXPECT_EQ(summary.find("按小时") != std::string::npos, c.byHour) << c.name << "\n" << summary;
  }
}

TEST(Report, JsonLinesCarryEveryField) {
  std::vector<AttemptRow> rows = Shift();
  // Fills every optional field on the first row, so none of them is null there.
  rows[0].chipId = 0x12345;
  rows[0].bootVersion = "V1.2";
  rows[0].number = 1042;
  rows[0].steps = {{"connect", "ok", 1.2345}};
  rows[0].images = {{"app", 20480, 0xBEEF}};
  const std::string id = "0123456789abcdef0123456789abcdef";
  rows[1].id = id;
  const std::string out = ReportJsonLines(rows);
  std::istringstream lines(out);
  std::vector<nlohmann::json> parsed;
  for (std::string line; std::getline(lines, line);) parsed.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(parsed.size(), rows.size());
  // Serial and chip id are written as 0x with eight upper-case hex digits and the crc as 0x with
  // four. Step seconds are rounded to three decimals.
  EXPECT_EQ(parsed[0],
            nlohmann::json::parse(R"({"time": "2026-12-10T08:00:00.000Z", "station": "line-1", "port": "/dev/ttyUSB0",
              "recipe": "sensor-v2", "recipe_sha256": ")" + std::string(64, 'c') + R"(",
              "chip_serial": "0x00000001", "chip_id": "0x00012345", "boot_version": "V1.2", "attempt": 1,
              "result": "ok", "number": 1042, "seconds": 10.0, "tool_version": "1.3.0",
              "steps": [{"name": "connect", "status": "ok", "seconds": 1.235}],
              "images": [{"kind": "app", "length": 20480, "crc": "0xBEEF"}]})"));
  // Row 5 is the no-sync attempt without a serial; its chip fields are present as null rather than
  // left out.
  const nlohmann::json& noChip = parsed[5];
  for (const char* key : {"chip_serial", "chip_id", "boot_version", "number"}) {
    EXPECT_TRUE(noChip.at(key).is_null()) << key;
  }
  EXPECT_EQ(noChip["result"], "no-sync");
  // An attempt's id where it has one, last so a line begins as it always
  // did; none for the rows written before there were ids (parsed[0] above).
  EXPECT_NE(out.find(",\"id\":\"" + id + "\"}\n"), std::string::npos) << out;
  EXPECT_FALSE(parsed[5].contains("id"));
}

TEST(Report, CsvQuotesAsRfc4180) {
  AttemptRow odd = Row("2026-12-10T08:00:00.000Z", "line \"A\", left", "/dev/ttyUSB0", 0xAB, 1, "ok", 1.5);
  odd.number = 7;
  odd.chipId = 0x12345;
  odd.bootVersion = "V1.2";
  odd.id = "0123456789abcdef0123456789abcdef";
  const AttemptRow bare = Row("2026-12-10T08:01:00.000Z", "line-1", "/dev/ttyUSB1", std::nullopt, 1, "no-sync", 20);
  const std::string sha(64, 'c');
  // The id came last so that every older column keeps its place.
  EXPECT_EQ(ReportCsv({odd, bare}),
            "time,station,port,recipe,recipe_sha256,chip_serial,chip_id,boot_version,attempt,result,number,seconds,"
            "tool_version,id\r\n"
            "2026-12-10T08:00:00.000Z,\"line \"\"A\"\", left\",/dev/ttyUSB0,sensor-v2," + sha +
                ",0x000000AB,0x00012345,V1.2,1,ok,7,1.500,1.3.0,0123456789abcdef0123456789abcdef\r\n"
                "2026-12-10T08:01:00.000Z,line-1,/dev/ttyUSB1,sensor-v2," + sha + ",,,,1,no-sync,,20.000,1.3.0,\r\n");
}

}  // namespace
}  // namespace corvel::station
