// corvel-dl station end to end: simulated boards seated in turn on several
// ports, the records and numbers read back through `report --json` and from
// the boards' own flash.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/station_support.h"
#include "tests/support/hex_writer.h"
#include "tests/support/sim_chip.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_process.h"

namespace corvel::cli {
namespace {

using testing::Boards;
using testing::Count;
using testing::NumberOnBoard;
using testing::ReadUntil;
using testing::SimChip;
using testing::Tool;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Line {
  testing::TempDir dir;
  std::string recipe = dir.Path("line.toml");
  std::string db = dir.Path("records.db");

  // A recipe for a small application image and a number at kNumberAddr.
  explicit Line(std::vector<std::string> extra = {}) {
    std::vector<uint8_t> image(2048);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    dir.Write("app.hex", testing::HexText(image));
    std::vector<std::string> args = {"recipe", "new", recipe, "--name", "widget", "--app", dir.Path("app.hex"),
                                     "--number", "0x70000:4:1000", "--verify"};
    args.insert(args.end(), extra.begin(), extra.end());
    Tool made(args);
    EXPECT_EQ(made.Wait(), 0) << made.err();
  }

  std::vector<std::string> Station(const std::vector<std::string>& ports, const std::string& name = "s1") const {
    std::vector<std::string> args = {"station", recipe, "--db", db, "--station", name};
    for (const std::string& port : ports) {
      args.push_back("-p");
      args.push_back(port);
    }
    return args;
  }

  // Every attempt, as `report --json` gives them.
  std::vector<Json> Attempts() const {
    Tool report({"report", "--db", db, "--json"});
    EXPECT_EQ(report.Wait(), 0) << report.err();
    std::vector<Json> rows;
    for (const std::string& line : testing::SplitLines(report.out())) rows.push_back(Json::parse(line));
    return rows;
  }
};

// Three ports, three boards each, numbers from one series: each number once,
// each in its board's flash, as the records say; the report counts them.
TEST(StationRun, ThreePortsNumberEveryBoardOnceAndRecordIt) {
  Line line;
  SimChip a(Boards({0xA001, 0xA002, 0xA003})), b(Boards({0xB001, 0xB002, 0xB003})),
      c(Boards({0xC001, 0xC002, 0xC003}));
  Tool station(line.Station({a.path, b.path, c.path}));
  ASSERT_TRUE(ReadUntil(station, [](const std::string& out) {
    return Count(out, "同一芯片仍在座上, 请换下一块芯片") >= 3;
  })) << station.out() << station.err();
  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(), 130) << station.err();

  const std::vector<Json> rows = line.Attempts();
  ASSERT_EQ(rows.size(), 9u);
  std::set<uint64_t> numbers;
  std::map<uint32_t, SimChip*> chipOf;
  for (uint32_t serial : {0xA001u, 0xA002u, 0xA003u}) chipOf[serial] = &a;
  for (uint32_t serial : {0xB001u, 0xB002u, 0xB003u}) chipOf[serial] = &b;
  for (uint32_t serial : {0xC001u, 0xC002u, 0xC003u}) chipOf[serial] = &c;
  for (const Json& row : rows) {
    EXPECT_EQ(row.at("result"), "ok") << row;
    EXPECT_EQ(row.at("station"), "s1");
    EXPECT_EQ(row.at("recipe"), "widget");
    EXPECT_EQ(row.at("recipe_sha256").get<std::string>().size(), 64u);
    EXPECT_EQ(row.at("attempt"), 1);
    EXPECT_EQ(row.at("chip_id"), "0x0C0B1E51");
    EXPECT_EQ(row.at("boot_version"), "V1.2");
    const uint64_t number = row.at("number").get<uint64_t>();
    EXPECT_TRUE(numbers.insert(number).second) << "number " << number << " given twice";
    const uint32_t serial = static_cast<uint32_t>(std::stoul(row.at("chip_serial").get<std::string>(), nullptr, 16));
    ASSERT_TRUE(chipOf.count(serial)) << row;
    EXPECT_EQ(NumberOnBoard(*chipOf[serial], serial), std::optional<uint32_t>(static_cast<uint32_t>(number))) << row;
  }
  EXPECT_EQ(*numbers.begin(), 1000u);
  EXPECT_EQ(*numbers.rbegin(), 1008u);

  Tool report({"report", "--db", line.db});
  EXPECT_EQ(report.Wait(), 0) << report.err();
  EXPECT_NE(report.out().find("9"), std::string::npos) << report.out();
}

// A board whose first number write fails is tried again at once and keeps
// its number; both attempts are recorded.
TEST(StationRun, ARetriedBoardKeepsItsNumber) {
  Line line({"--retries", "2"});
  // The retry's disconnect seats the same board again: it never left its socket.
  sim::ModelOptions model = Boards({0xD001, 0xD001, 0xD002});
  ASSERT_TRUE(sim::ParseFault("once:status:0x2C=1", model.faults));
  SimChip chip(model);
  Tool station(line.Station({chip.path}));
  ASSERT_TRUE(ReadUntil(station, [](const std::string& out) { return Count(out, "同一芯片仍在座上") >= 1; }))
      << station.out();
  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(), 130) << station.err();

  const std::vector<Json> rows = line.Attempts();
  ASSERT_EQ(rows.size(), 3u) << station.out() << Json(rows).dump(1);
  EXPECT_EQ(rows[0].at("chip_serial"), "0x0000D001");
  EXPECT_EQ(rows[0].at("attempt"), 1);
  EXPECT_NE(rows[0].at("result"), "ok");
  EXPECT_EQ(rows[1].at("chip_serial"), "0x0000D001");
  EXPECT_EQ(rows[1].at("attempt"), 2);
  EXPECT_EQ(rows[1].at("result"), "ok");
  EXPECT_EQ(rows[0].at("number"), rows[1].at("number"));
  EXPECT_EQ(rows[2].at("number"), rows[1].at("number").get<uint64_t>() + 1);
  EXPECT_EQ(NumberOnBoard(chip, 0xD001), std::optional<uint32_t>(1000));
}

// A board tried again after a later step failed holds the application the
// first attempt gave it: a recipe with skip_same leaves it out, still reads
// it back (the recipe verifies), and the store keeps the step as skipped.
TEST(StationRun, ARetryWithSkipSameLeavesOutTheImageTheBoardHolds) {
  Line line({"--retries", "1", "--skip-same"});
  sim::ModelOptions model = Boards({0xD101, 0xD101, 0xD102});
  ASSERT_TRUE(sim::ParseFault("once:status:0x2C=1", model.faults));
  SimChip chip(model);
  Tool station(line.Station({chip.path}));
  ASSERT_TRUE(ReadUntil(station, [](const std::string& out) { return Count(out, "同一芯片仍在座上") >= 1; }))
      << station.out();
  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(), 130) << station.err();

  const auto status = [](const Json& row, const std::string& name) {
    for (const Json& step : row.at("steps")) {
      if (step.at("name") == name) return step.at("status").get<std::string>();
    }
    return std::string("(none)");
  };
  const std::vector<Json> rows = line.Attempts();
  ASSERT_EQ(rows.size(), 3u) << station.out() << Json(rows).dump(1);
  EXPECT_EQ(status(rows[0], "app"), "ok");
  EXPECT_NE(rows[0].at("result"), "ok");
  EXPECT_EQ(rows[1].at("attempt"), 2);
  EXPECT_EQ(rows[1].at("result"), "ok");
  EXPECT_EQ(status(rows[1], "app"), "skipped");
  EXPECT_EQ(status(rows[1], "verify-app"), "ok");
  EXPECT_EQ(rows[1].at("images"), rows[0].at("images"));
  // Another board holds other firmware: programmed.
  EXPECT_EQ(status(rows[2], "app"), "ok");
  EXPECT_EQ(NumberOnBoard(chip, 0xD101), std::optional<uint32_t>(1000));
}

// A recipe that only numbers boards (their firmware comes from elsewhere):
// nothing is downloaded, each board gets its number, and it is recorded.
TEST(StationRun, ANumberOnlyRecipeNumbersBoards) {
  testing::TempDir dir;
  const std::string recipe = dir.Path("numbers.toml");
  Tool made({"recipe", "new", recipe, "--name", "serials", "--number", "0x70000:4:7"});
  ASSERT_EQ(made.Wait(), 0) << made.err();
  SimChip chip(Boards({0x5101, 0x5102}));
  Tool station({"station", recipe, "--db", dir.Path("records.db"), "--station", "s1", "-p", chip.path});
  ASSERT_TRUE(ReadUntil(station, [](const std::string& out) { return Count(out, "同一芯片仍在座上") >= 1; }))
      << station.out() << station.err();
  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(), 130) << station.err();
  EXPECT_EQ(Count(station.out(), "正在下载"), 0u) << station.out();
  EXPECT_EQ(NumberOnBoard(chip, 0x5101), std::optional<uint32_t>(7));
  EXPECT_EQ(NumberOnBoard(chip, 0x5102), std::optional<uint32_t>(8));
}

// What the station refuses before any port opens (exit 2, nothing sent): a
// file changed after the recipe was made, a second station of one name, and
// a store that cannot be written.
TEST(StationRun, RefusalsComeBeforeAnyPortOpens) {
  SimChip chip(Boards({0xE001}));
  {
    Line line;
    line.dir.Write("app.hex", testing::HexText({1, 2, 3}));
    Tool station(line.Station({chip.path}));
    EXPECT_EQ(station.Wait(), 2);
    EXPECT_NE(station.err().find("SHA-256"), std::string::npos) << station.err();
  }
  {
    Line line;
    SimChip other(Boards({0xE101}));
    Tool first(line.Station({other.path}));
    ASSERT_TRUE(ReadUntil(first, [](const std::string& out) { return Count(out, "同一芯片仍在座上") >= 1; }));
    Tool second(line.Station({chip.path}));
    EXPECT_EQ(second.Wait(), 2) << second.err();
    EXPECT_NE(second.err().find("s1"), std::string::npos) << second.err();
    Tool samePort(line.Station({other.path}, "s2"));
    EXPECT_EQ(samePort.Wait(), 2) << samePort.err();
    first.Signal(SIGINT);
    EXPECT_EQ(first.Wait(), 130);
  }
  {
    // A read-only folder: root writes anywhere, so the station runs as nobody there.
    Line line;
    const std::filesystem::path folder = line.dir.Path("ro");
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(line.dir.path(), std::filesystem::perms::owner_all |
                                                      std::filesystem::perms::group_read |
                                                      std::filesystem::perms::group_exec |
                                                      std::filesystem::perms::others_read |
                                                      std::filesystem::perms::others_exec);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                             std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
    std::vector<std::string> args = line.Station({chip.path});
    args[3] = (folder / "records.db").string();
    std::vector<std::string> asNobody = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", CORVEL_DL_PATH};
    if (geteuid() != 0) asNobody.clear();
    asNobody.insert(asNobody.end(), args.begin(), args.end());
    Tool station(asNobody, geteuid() == 0 ? "/usr/bin/setpriv" : CORVEL_DL_PATH);
    EXPECT_EQ(station.Wait(), 2) << station.err();
    EXPECT_NE(station.err().find("records.db"), std::string::npos) << station.err();
  }
  EXPECT_EQ(chip.FramesReceived(), 0u);
}

// kill -9 in the middle of a board, then a restart on the same store: the
// board seated again gets the number it was given, every finished board's
// record is there, and no number is given twice.
TEST(StationRun, KillNineMidBoardAndRestart) {
  Line line;
  // Paced at 115200 baud, a board takes long enough to be killed half-way.
  sim::SimOptions options;
  SimChip chip(Boards({0xF001, 0xF002, 0xF003}), true);
  Tool first(line.Station({chip.path}));
  ASSERT_TRUE(ReadUntil(first, [](const std::string& out) {
    return Count(out, "板号 1000 已写入") == 1 && Count(out, "正在下载应用固件...") >= 2;
  })) << first.out();
  first.Signal(SIGKILL);
  first.Wait();

  // The board killed half-way is still seated: the restart programs it again.
  Tool second(line.Station({chip.path}));
  ASSERT_TRUE(ReadUntil(second, [](const std::string& out) { return Count(out, "同一芯片仍在座上") >= 1; }))
      << second.out();
  second.Signal(SIGINT);
  EXPECT_EQ(second.Wait(), 130);

  std::map<std::string, std::set<uint64_t>> numbersOf;
  std::map<uint64_t, std::string> chipOf;
  for (const Json& row : line.Attempts()) {
    if (!row.at("number").is_null()) {
      const uint64_t number = row.at("number");
      const std::string serial = row.at("chip_serial");
      numbersOf[serial].insert(number);
      EXPECT_TRUE(chipOf.emplace(number, serial).first->second == serial) << "number " << number << " twice";
    }
  }
  EXPECT_EQ(numbersOf["0x0000F001"], std::set<uint64_t>{1000});
  EXPECT_EQ(numbersOf["0x0000F002"], std::set<uint64_t>{1001});
  EXPECT_EQ(numbersOf["0x0000F003"], std::set<uint64_t>{1002});
  for (uint32_t serial : {0xF001u, 0xF002u, 0xF003u}) {
    EXPECT_EQ(NumberOnBoard(chip, serial), std::optional<uint32_t>(1000 + (serial - 0xF001))) << serial;
  }
}

}  // namespace
}  // namespace corvel::cli

namespace corvel::cli {
namespace {

// An adapter that disappears mid-board and comes back at the same path (as a
// /dev/serial/by-path name does): the port waits for it, says so, and the
// board cut off is tried again; the station never ends.
TEST(StationRun, APortThatVanishesAndComesBackGoesOn) {
  Line line({"--retries", "1"});
  const std::string link = line.dir.Path("socket1");
  Tool sim({"--no-pace", "--no-banner", "--boards", "5001,5002,5003", "--link", link, "--reappear-after", "300",
            "--fault", "once:vanish:40"},
           CORVEL_SIM_PATH);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(link) && Clock::now() < deadline) sim.ReadOut(50);
  ASSERT_TRUE(std::filesystem::exists(link));

  Tool station(line.Station({link}));
  ASSERT_TRUE(ReadUntil(station, [](const std::string& out) {
    return Count(out, "串口已恢复") == 1 && Count(out, "同一芯片仍在座上") >= 1;
  })) << station.out() << station.err();
  station.Signal(SIGINT);
  EXPECT_EQ(station.Wait(), 130) << station.err();
  sim.Signal(SIGTERM);
  sim.Wait();

  EXPECT_NE(station.out().find("串口已断开, 等待它重新出现: " + link), std::string::npos) << station.out();
  std::map<std::string, std::vector<std::string>> results;
  for (const Json& row : line.Attempts()) results[row.at("chip_serial")].push_back(row.at("result"));
  int lost = 0;
  for (const auto& [serial, list] : results) {
    EXPECT_EQ(list.back(), "ok") << serial;
    lost += static_cast<int>(std::count(list.begin(), list.end(), "port-lost"));
  }
  EXPECT_EQ(results.size(), 3u);
  EXPECT_EQ(lost, 1);
}

}  // namespace
}  // namespace corvel::cli

namespace corvel::cli {
namespace {

// The recipe made again for a 16 KiB image: paced, a board then takes long
// enough for a test to act while it is programmed.
void UseLargerImage(Line& line) {
  std::vector<uint8_t> image(16384);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 13);
  line.dir.Write("big.hex", testing::HexText(image));
  {
    Tool made({"recipe", "new", line.recipe, "--force", "--name", "widget", "--app", line.dir.Path("big.hex"),
               "--number", "0x70000:4:1000"});
    ASSERT_EQ(made.Wait(), 0) << made.err();
  }
}

// Another program holds the store's write lock while a board is being
// programmed: its record cannot be kept. The station starts no new board,
// tries the record once more at the end, names it on stderr and exits 1.
TEST(StationRun, AStoreThatFailsMidShiftStopsTheStationAndNamesTheUnkeptRecord) {
  Line line;
  // Paced, with a larger image, so the lock is taken while the second board is programmed.
  ASSERT_NO_FATAL_FAILURE(UseLargerImage(line));
  SimChip chip(Boards({0x9001, 0x9002, 0x9003}), true);
  Tool station(line.Station({chip.path}));
  ASSERT_TRUE(ReadUntil(station, [](const std::string& out) { return Count(out, "正在下载应用固件...") == 2; }))
      << station.out();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(line.db.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const int status = station.Wait();
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);

  EXPECT_EQ(status, 1) << station.err();
  EXPECT_NE(station.err().find("记录库写入失败, 工作站不再接收新芯片"), std::string::npos) << station.err();
  EXPECT_NE(station.err().find("记录未能保存: 串口 " + chip.path + ", 芯片序列号 0x00009002, 结果 ok, 板号 1001"),
            std::string::npos)
      << station.err();
  EXPECT_EQ(Count(station.out(), "正在下载应用固件..."), 2u) << "no board after the failure";
  const std::vector<Json> rows = line.Attempts();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("chip_serial"), "0x00009001");
}

// The disconnect lets the board go (the simulated chip seats the next one), so
// the record is kept before it: a station killed while its record waits for
// the store leaves the board seated, and the restart does it again. Kept
// after the disconnect, the board would be gone without a record.
TEST(StationRun, ABoardIsLetGoOnlyOnceItsRecordIsKept) {
  Line line;
  ASSERT_NO_FATAL_FAILURE(UseLargerImage(line));
  SimChip chip(Boards({0x9001, 0x9002, 0x9003}), true);
  const auto seated = [&chip] { return chip.server.WithModel([](sim::ChipModel& m) { return m.BoardIndex(); }); };
  Tool first(line.Station({chip.path}));
  ASSERT_TRUE(ReadUntil(first, [](const std::string& out) { return Count(out, "正在下载应用固件...") == 2; }))
      << first.out();

  // The store's write lock, held by another program while the second board ends.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(line.db.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_TRUE(ReadUntil(first, [](const std::string& out) { return Count(out, "板号 1001 已写入") == 1; }))
      << first.out();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the record now waits for the lock
  EXPECT_EQ(seated(), 1u) << "the second board was let go before its record was kept";
  first.Signal(SIGKILL);
  first.Wait();
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);

  Tool second(line.Station({chip.path}));
  ASSERT_TRUE(ReadUntil(second, [](const std::string& out) { return Count(out, "同一芯片仍在座上") >= 1; }))
      << second.out();
  second.Signal(SIGINT);
  EXPECT_EQ(second.Wait(), 130);
  std::map<std::string, std::set<uint64_t>> numbersOf;
  for (const Json& row : line.Attempts()) {
    if (row.at("result") == "ok") numbersOf[row.at("chip_serial")].insert(row.at("number").get<uint64_t>());
  }
  EXPECT_EQ(numbersOf["0x00009001"], std::set<uint64_t>{1000});
  EXPECT_EQ(numbersOf["0x00009002"], std::set<uint64_t>{1001});
  EXPECT_EQ(numbersOf["0x00009003"], std::set<uint64_t>{1002});
}


}  // namespace
}  // namespace corvel::cli
