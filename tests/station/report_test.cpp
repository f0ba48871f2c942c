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

TEST(Report, FiguresOfAShift) {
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
  EXPECT_DOUBLE_EQ(*figures.boardsPerHour, 3);
  using Kinds = std::vector<std::pair<std::string, size_t>>;
  EXPECT_EQ(figures.failuresByKind, (Kinds{{"mismatch", 2}, {"no-answer", 1}, {"no-sync", 1}}));
  ASSERT_EQ(figures.ports.size(), 3u);
  EXPECT_EQ(figures.ports[0].port, "/dev/ttyUSB1");
  EXPECT_EQ(figures.ports[0].failed, 3u);
  EXPECT_EQ(figures.ports[1].station, "line-1");
  EXPECT_EQ(figures.ports[1].port, "/dev/ttyUSB0");
  EXPECT_EQ(figures.ports[2].station, "line-2");
}

TEST(Report, ALastAttemptThatFailsMakesTheChipFailed) {
  std::vector<AttemptRow> rows = {Row("2026-12-10T08:00:00.000Z", "line-1", "/dev/ttyUSB0", 0x7, 1, "ok", 10),
                                  Row("2026-12-10T08:00:30.000Z", "line-1", "/dev/ttyUSB0", 0x7, 2, "port-lost", 2)};
  const ReportFigures figures = ComputeReport(rows);
  EXPECT_EQ(figures.chipsDone, 0u);
  EXPECT_EQ(figures.chipsFailed, 1u);
  EXPECT_EQ(figures.firstPass, 1u);
  EXPECT_FALSE(figures.boardsPerHour) << "32 seconds of records";
}

TEST(Report, SummaryReadsAsSentences) {
  text::SetLanguage(text::Language::kChinese);
  EXPECT_EQ(ReportSummary(Shift()),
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
            "工作站 line-2 端口 /dev/ttyUSB0: 1 次尝试, 0 次失败, 失败率 0.0%\n");
  EXPECT_EQ(ReportSummary({}), "没有符合条件的尝试记录\n");

  text::SetLanguage(text::Language::kEnglish);
  const std::string english = ReportSummary({Shift()[0]});
  text::SetLanguage(text::Language::kChinese);
  EXPECT_EQ(english,
            "Attempts: 1, from 2026-12-10T08:00:00.000Z to 2026-12-10T08:00:00.000Z\n"
            "Chips: 1 done, 0 failed\n"
            "First-pass yield: 100.0% (1/1)\n"
            "Throughput: the attempts span less than a minute, not computed\n"
            "Failures: none\n"
            "Station line-1 port /dev/ttyUSB0: 1 attempts, 0 failed, failure rate 0.0%\n");
}

TEST(Report, JsonLinesCarryEveryField) {
  std::vector<AttemptRow> rows = Shift();
  rows[0].chipId = 0x12345;
  rows[0].bootVersion = "V1.2";
  rows[0].number = 1042;
  rows[0].steps = {{"connect", "ok", 1.2345}};
  rows[0].images = {{"app", 20480, 0xBEEF}};
  std::istringstream lines(ReportJsonLines(rows));
  std::vector<nlohmann::json> parsed;
  for (std::string line; std::getline(lines, line);) parsed.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(parsed.size(), rows.size());
  EXPECT_EQ(parsed[0],
            nlohmann::json::parse(R"({"time": "2026-12-10T08:00:00.000Z", "station": "line-1", "port": "/dev/ttyUSB0",
              "recipe": "sensor-v2", "recipe_sha256": ")" + std::string(64, 'c') + R"(",
              "chip_serial": "0x00000001", "chip_id": "0x00012345", "boot_version": "V1.2", "attempt": 1,
              "result": "ok", "number": 1042, "seconds": 10.0, "tool_version": "1.3.0",
              "steps": [{"name": "connect", "status": "ok", "seconds": 1.235}],
              "images": [{"kind": "app", "length": 20480, "crc": "0xBEEF"}]})"));
  const nlohmann::json& noChip = parsed[5];
  for (const char* key : {"chip_serial", "chip_id", "boot_version", "number"}) {
    EXPECT_TRUE(noChip.at(key).is_null()) << key;
  }
  EXPECT_EQ(noChip["result"], "no-sync");
}

TEST(Report, CsvQuotesAsRfc4180) {
  AttemptRow odd = Row("2026-12-10T08:00:00.000Z", "line \"A\", left", "/dev/ttyUSB0", 0xAB, 1, "ok", 1.5);
  odd.number = 7;
  odd.chipId = 0x12345;
  odd.bootVersion = "V1.2";
  const AttemptRow bare = Row("2026-12-10T08:01:00.000Z", "line-1", "/dev/ttyUSB1", std::nullopt, 1, "no-sync", 20);
  const std::string sha(64, 'c');
  EXPECT_EQ(ReportCsv({odd, bare}),
            "time,station,port,recipe,recipe_sha256,chip_serial,chip_id,boot_version,attempt,result,number,seconds,"
            "tool_version\r\n"
            "2026-12-10T08:00:00.000Z,\"line \"\"A\"\", left\",/dev/ttyUSB0,sensor-v2," + sha +
                ",0x000000AB,0x00012345,V1.2,1,ok,7,1.500,1.3.0\r\n"
                "2026-12-10T08:01:00.000Z,line-1,/dev/ttyUSB1,sensor-v2," + sha + ",,,,1,no-sync,,20.000,1.3.0\r\n");
}

}  // namespace
}  // namespace corvel::station
