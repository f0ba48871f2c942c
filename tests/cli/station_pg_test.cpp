// Several stations on one PostgreSQL server of the test's own: one series of
// board numbers across them, a station killed and restarted, and the server
// stopped mid-shift while boards are on the sockets.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/cli/station_support.h"
#include "tests/support/hex_writer.h"
#include "tests/support/pg_server.h"
#include "tests/support/sim_chip.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_process.h"

namespace corvel::cli {
namespace {

using testing::Boards;
using testing::Count;
using testing::NumberOnBoard;
using testing::PgServer;
using testing::SimChip;
using testing::Tool;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A server's stations get longer than the local ones to show a line.
template <class Done>
bool ReadLong(Tool& tool, Done done) {
  return testing::ReadUntil(tool, done, 60);
}

// A line's recipe and its server; each station runs in a folder of its own
// (its spool is made there).
struct ServerLine {
  PgServer pg;
  testing::TempDir dir;
  std::string recipe = dir.Path("line.toml");

  explicit ServerLine(size_t imageSize = 2048) {
    EXPECT_TRUE(pg.ok()) << pg.error();
    std::vector<uint8_t> image(imageSize);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    dir.Write("app.hex", testing::HexText(image));
    Tool made({"recipe", "new", recipe, "--name", "widget", "--app", dir.Path("app.hex"), "--number",
               "0x70000:4:1000", "--verify"});
    EXPECT_EQ(made.Wait(), 0) << made.err();
  }

  std::string Folder(const std::string& station) {
    const std::string folder = dir.Path(station);
    std::filesystem::create_directories(folder);
    return folder;
  }

  std::unique_ptr<Tool> Station(const std::string& name, const std::vector<std::string>& ports,
                                const std::string& user = "corvel") {
    std::vector<std::string> args = {"station", recipe, "--db", pg.Uri("corvel", user), "--station", name};
    for (const std::string& port : ports) {
      args.push_back("-p");
      args.push_back(port);
    }
    return std::make_unique<Tool>(args, CORVEL_DL_PATH, Folder(name));
  }

  std::vector<Json> Attempts(const std::string& user = "corvel") {
    Tool report({"report", "--db", pg.Uri("corvel", user), "--json"});
    EXPECT_EQ(report.Wait(), 0) << report.err();
    std::vector<Json> rows;
    for (const std::string& line : testing::SplitLines(report.out())) rows.push_back(Json::parse(line));
    return rows;
  }
};

uint32_t SerialOf(const Json& row) {
  return static_cast<uint32_t>(std::stoul(row.at("chip_serial").get<std::string>(), nullptr, 16));
}

// Three stations, three ports each, three boards seated in turn on every
// port: one series across the stations, each number given once, in its
// board's flash as the server says, and every attempt recorded once.
TEST(StationServer, ThreeStationsShareOneSeries) {
  ServerLine line;
  ASSERT_TRUE(line.pg.ok());
  std::vector<std::unique_ptr<SimChip>> chips;
  std::map<uint32_t, SimChip*> chipOf;
  std::vector<std::unique_ptr<Tool>> stations;
  const auto started = Clock::now();
  for (uint32_t s = 0; s < 3; ++s) {
    std::vector<std::string> ports;
    for (uint32_t p = 0; p < 3; ++p) {
      std::vector<uint32_t> serials;
      for (uint32_t b = 0; b < 3; ++b) serials.push_back(0x10000 * (s + 1) + 0x100 * (p + 1) + b);
      chips.push_back(std::make_unique<SimChip>(Boards(serials)));
      for (uint32_t serial : serials) chipOf[serial] = chips.back().get();
      ports.push_back(chips.back()->path);
    }
    std::string name = "s";  // in two steps: GCC 12 warns falsely about "s" + std::to_string
    name += std::to_string(s + 1);
    stations.push_back(line.Station(name, ports));
  }
  for (auto& station : stations) {
    ASSERT_TRUE(ReadLong(*station, [](const std::string& out) {
      return Count(out, "同一芯片仍在座上, 请换下一块芯片") >= 3;
    })) << station->out() << station->err();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  for (auto& station : stations) {
    station->Signal(SIGINT);
    EXPECT_EQ(station->Wait(), 130) << station->err();
  }

  const std::vector<Json> rows = line.Attempts();
  ASSERT_EQ(rows.size(), 27u);
  std::set<uint64_t> numbers;
  std::set<std::string> ids;
  std::set<std::string> stationNames;
  for (const Json& row : rows) {
    EXPECT_EQ(row.at("result"), "ok") << row;
    EXPECT_TRUE(ids.insert(row.at("id").get<std::string>()).second) << row;
    stationNames.insert(row.at("station").get<std::string>());
    const uint64_t number = row.at("number").get<uint64_t>();
    EXPECT_TRUE(numbers.insert(number).second) << "number " << number << " given twice";
    const uint32_t serial = SerialOf(row);
    ASSERT_TRUE(chipOf.count(serial)) << row;
    EXPECT_EQ(NumberOnBoard(*chipOf[serial], serial), std::optional<uint32_t>(static_cast<uint32_t>(number))) << row;
  }
  EXPECT_EQ(stationNames, (std::set<std::string>{"s1", "s2", "s3"}));
  EXPECT_EQ(*numbers.begin(), 1000u);
  EXPECT_EQ(*numbers.rbegin(), 1026u);
  std::printf("three stations: 27 boards, %zu attempts, numbers %llu-%llu, %.1f s\n", rows.size(),
              static_cast<unsigned long long>(*numbers.begin()), static_cast<unsigned long long>(*numbers.rbegin()),
              seconds);
}

// kill -9 of one station in the middle of a board while another runs on: the
// board seated again after the restart keeps its number, every finished
// board's record is there, and no number belongs to two boards.
TEST(StationServer, KillNineOfOneStationAndRestart) {
  ServerLine line(8192);
  ASSERT_TRUE(line.pg.ok());
  SimChip paced(Boards({0x7001, 0x7002, 0x7003}), true);
  SimChip other(Boards({0x8001, 0x8002, 0x8003}));
  auto first = line.Station("s1", {paced.path});
  auto second = line.Station("s2", {other.path});
  ASSERT_TRUE(ReadLong(*first, [](const std::string& out) {
    return Count(out, "已写入") >= 1 && Count(out, "正在下载应用固件...") >= 2;
  })) << first->out() << first->err();
  first->Signal(SIGKILL);
  first->Wait();

  auto restarted = line.Station("s1", {paced.path});
  for (Tool* station : {restarted.get(), second.get()}) {
    ASSERT_TRUE(ReadLong(*station, [](const std::string& out) { return Count(out, "同一芯片仍在座上") >= 1; }))
        << station->out() << station->err();
    station->Signal(SIGINT);
    EXPECT_EQ(station->Wait(), 130) << station->err();
  }

  std::map<uint32_t, std::set<uint64_t>> numbersOf;
  std::map<uint64_t, uint32_t> chipOf;
  std::map<uint32_t, bool> ok;
  for (const Json& row : line.Attempts()) {
    const uint32_t serial = SerialOf(row);
    if (row.at("result") == "ok") ok[serial] = true;
    if (row.at("number").is_null()) continue;
    const uint64_t number = row.at("number");
    numbersOf[serial].insert(number);
    EXPECT_EQ(chipOf.emplace(number, serial).first->second, serial) << "number " << number << " twice";
  }
  for (uint32_t serial : {0x7001u, 0x7002u, 0x7003u, 0x8001u, 0x8002u, 0x8003u}) {
    EXPECT_TRUE(ok[serial]) << std::hex << serial;
    ASSERT_EQ(numbersOf[serial].size(), 1u) << std::hex << serial;
    SimChip& chip = serial < 0x8000 ? paced : other;
    EXPECT_EQ(NumberOnBoard(chip, serial), std::optional<uint32_t>(static_cast<uint32_t>(*numbersOf[serial].begin())));
  }
  // Six boards, six numbers: none skipped.
  EXPECT_EQ(chipOf.size(), 6u);
  EXPECT_EQ(chipOf.begin()->first, 1000u);
  EXPECT_EQ(chipOf.rbegin()->first, 1005u);
}

// The server stopped while a board is programmed: the board ends and its
// record waits in the station's spool; the next board, which needs a number,
// waits for the server; once it is back the spool is forwarded, once, and the
// report counts every attempt.
TEST(StationServer, ServerAwayMidShift) {
  ServerLine line(16384);
  ASSERT_TRUE(line.pg.ok());
  SimChip chip(Boards({0x6001, 0x6002, 0x6003}), true);
  auto station = line.Station("s1", {chip.path});
  ASSERT_TRUE(ReadLong(*station, [](const std::string& out) { return Count(out, "正在下载应用固件...") == 1; }))
      << station->out() << station->err();
  ASSERT_TRUE(line.pg.Stop()) << line.pg.error();

  // The first board ends; the second waits for its number.
  ASSERT_TRUE(ReadLong(*station, [](const std::string& out) { return Count(out, "等待记录库分配板号") == 1; }))
      << station->out() << station->err();
  const auto waitEnd = Clock::now() + std::chrono::seconds(3);
  while (Clock::now() < waitEnd) station->ReadOut(100);
  EXPECT_EQ(Count(station->out(), "正在下载应用固件..."), 1u) << "a board started without its number";

  ASSERT_TRUE(line.pg.Start()) << line.pg.error();
  ASSERT_TRUE(ReadLong(*station, [](const std::string& out) { return Count(out, "同一芯片仍在座上") >= 1; }))
      << station->out() << station->err();
  EXPECT_EQ(Count(station->out(), "记录库已恢复, 继续"), 1u) << station->out();
  station->Signal(SIGINT);
  EXPECT_EQ(station->Wait(), 130) << station->err();
  EXPECT_NE(station->err().find("记录库暂时无法连接, 记录暂存在 corvel-spool-s1.db"), std::string::npos)
      << station->err();
  EXPECT_NE(station->err().find("记录库已恢复, 已把 1 条暂存记录转发到记录库"), std::string::npos) << station->err();

  const std::vector<Json> rows = line.Attempts();
  ASSERT_EQ(rows.size(), 3u) << Json(rows).dump(1);
  std::set<std::string> ids;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].at("result"), "ok") << rows[i];
    EXPECT_EQ(rows[i].at("number"), 1000 + i) << rows[i];
    EXPECT_TRUE(ids.insert(rows[i].at("id").get<std::string>()).second);
  }
  // The spool is left empty: nothing waits to be sent twice.
  Tool spool({"report", "--db", line.dir.Path("s1/corvel-spool-s1.db"), "--json"});
  EXPECT_EQ(spool.Wait(), 0) << spool.err();
  EXPECT_EQ(spool.out(), "");
}

// The roles the line's documentation gives: a station runs under its own
// login, the report under the read-only one, and neither may do more.
TEST(StationServer, TheDocumentedRolesSuffice) {
  ServerLine line;
  ASSERT_TRUE(line.pg.ok());
  Tool upgrade({"db", "upgrade", "--db", line.pg.Uri()});
  ASSERT_EQ(upgrade.Wait(), 0) << upgrade.err();
  std::ifstream roles(CORVEL_STATION_ROLES);
  std::stringstream sql;
  sql << roles.rdbuf();
  ASSERT_TRUE(line.pg.Psql("corvel", sql.str())) << line.pg.error();

  SimChip chip(Boards({0x4001, 0x4002}));
  auto station = line.Station("line1-a", {chip.path}, "line1_a");
  if (!ReadLong(*station, [](const std::string& out) { return Count(out, "同一芯片仍在座上") >= 1; })) {
    station->Signal(SIGINT);
    const int status = station->Wait();
    FAIL() << status << station->out() << station->err();
  }
  station->Signal(SIGINT);
  EXPECT_EQ(station->Wait(), 130) << station->err();
  const std::vector<Json> rows = line.Attempts("line1_report");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].at("number"), 1001);

  // The report's role may not run a station, nor a station's role change the schema.
  auto refused = line.Station("line1-r", {chip.path}, "line1_report");
  EXPECT_EQ(refused->Wait(), 2) << refused->err();
  EXPECT_NE(refused->err().find("line1_report"), std::string::npos) << refused->err();
  EXPECT_TRUE(line.pg.Psql("corvel", "UPDATE schema_version SET version = 1"));
  Tool older({"db", "upgrade", "--db", line.pg.Uri("corvel", "line1_a")});
  EXPECT_EQ(older.Wait(), 2) << older.err();
}

}  // namespace
}  // namespace corvel::cli
