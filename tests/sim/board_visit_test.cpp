// The board visits a soak checks a station against: the truth line of each
// visit (what the board really holds), and the faults drawn per visit.
#include "sim/board_visit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "base/sha256.h"
#include "sim/pty_server.h"
#include "tests/sim/sim_test_util.h"
#include "tests/support/temp_dir.h"

namespace corvel::sim {
namespace {

using namespace corvel::sim::testing;

constexpr uint32_t kApp = 0x16000;  // the App region of the factory partition record
// Every kind may be drawn: no fault given, a truth region, an adapter that comes back.
constexpr uint32_t kAllKinds = 0xFE;

std::string Hex(const Bytes& bytes) {
  std::string out;
  AppendLowerHex(out, bytes.data(), bytes.size());
  return out;
}

std::string Quoted(std::string_view key, std::string_view value) {
  std::string out = "\"";
  out.append(key).append("\":\"").append(value).append("\"");
  return out;
}

struct VisitFixture : ModelFixture {
  explicit VisitFixture(ModelOptions options) : ModelFixture(std::move(options)) {
    model.onTruth = [this](std::string_view line) { lines.emplace_back(line); };
  }
  // The disconnect that takes the board out, then a connection to the next.
  void NextBoard() {
    ASSERT_EQ(Status(0x12, {0}), 0);
    const Bytes burst = Burst();
    model.Receive(burst.data(), burst.size(), out);
    ASSERT_EQ(Status(0x11, U32Le(0)), 0x20);
  }
  std::vector<std::string> lines;
};

void ExpectInLine(const std::string& line, const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) EXPECT_NE(line.find(piece), std::string::npos) << piece << "\nin " << line;
}

// A board programmed, another left as it came, the first seated again: each
// visit's line tells the board, its visit, how it ended, and what its flash
// holds, a stuck cell at 0; a disconnect that seats no other board ends no
// visit.
TEST(BoardVisit, TruthLineOfEachVisit) {
  ModelOptions options = Connected();
  options.boards = {0xA1, 0xB2, 0xA1};
  options.truthRegions = {{kApp, 8}, {kApp, 4096}};
  options.truthOtp = true;
  options.faults.stuckBits = {{kApp + 3, 0}};
  VisitFixture f(options);

  Bytes image = TestImage(600, 5);
  image[3] |= 0x01;
  ASSERT_EQ(f.Program(4, image, "SOAK"), 0);  // erase, request, three blocks
  ASSERT_EQ(f.ReadFlash(kApp, 8).size(), 8u);
  Bytes held = image;
  held[3] &= 0xFE;
  held.resize(4096, 0xFF);
  f.NextBoard();
  f.NextBoard();
  f.NextBoard();  // past the list: the same board stays
  f.model.EndVisitAtExit();
  f.model.EndVisitAtExit();

  const ChipMemory fresh = ChipMemory::Factory(0xB2);
  Bytes factory(fresh.flash.begin() + kApp, fresh.flash.begin() + kApp + 8);
  factory[3] &= 0xFE;
  const std::string stuck = "\"stuck\":[{\"addr\":\"0x16003\",\"bit\":0}]";
  const std::string programmed = "\"regions\":[{\"addr\":\"0x16000\",\"length\":8,\"hex\":\"" +
                                 Hex(Bytes(held.begin(), held.begin() + 8)) +
                                 "\"},{\"addr\":\"0x16000\",\"length\":4096,\"sha256\":\"" +
                                 Sha256Hex(std::string(held.begin(), held.end())) + "\"}]";
  const std::vector<std::vector<std::string>> expected = {
      {"{\"serial\":\"000000A1\",\"visit\":1,\"ended\":\"disconnect\",\"commands\":7,", "\"last_code\":\"0x2d\"",
       "\"last_status\":0,", "\"wrote\":true,", "\"fault\":\"none\",\"fired\":false", stuck, programmed,
       "\"otp\":[\"434f564c"},
      {Quoted("serial", "000000B2"), "\"visit\":1,", Quoted("ended", "disconnect"), "\"commands\":2,",
       "\"last_code\":\"0x11\",\"last_status\":32", "\"wrote\":false,", "\"hex\":\"" + Hex(factory) + "\""},
      {Quoted("serial", "000000A1"), "\"visit\":2,", Quoted("ended", "exit"), "\"commands\":3,",
       "\"last_code\":\"0x11\"", "\"wrote\":false,", programmed},
  };
  ASSERT_EQ(f.lines.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectInLine(f.lines[i], expected[i]);
    EXPECT_EQ(f.lines[i].back(), '}');
  }
}

// The draw depends on the seed, the serial number and the visit alone; over
// many visits it keeps to its share and draws every kind that may be drawn.
TEST(BoardVisit, FaultPlanIsReproducibleAndDrawsEveryKind) {
  struct Row {
    uint32_t percent;
    uint32_t available;
    double minShare, maxShare;  // of visits with a fault
  };
  const Row rows[] = {
      {0, kAllKinds, 0.0, 0.0},
      {30, kAllKinds, 0.25, 0.35},
      {100, kAllKinds, 1.0, 1.0},
      {100, kAllKinds & ~(1u << static_cast<int>(PlannedFault::kVanish)), 1.0, 1.0},
  };
  constexpr uint32_t kVisits = 4000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.percent);
    const FaultPlan plan{0xC0FFEE, row.percent, true};
    const FaultPlan other{0xC0FFEF, row.percent, true};
    std::array<uint32_t, kPlannedFaultKinds + 1> kinds{};
    uint32_t differs = 0;
    for (uint32_t i = 0; i < kVisits; ++i) {
      const uint32_t serial = 0x1000 + i / 2;
      const uint32_t visit = 1 + i % 2;
      const VisitDraw draw = DrawVisitFault(plan, serial, visit, row.available);
      const VisitDraw again = DrawVisitFault(plan, serial, visit, row.available);
      ASSERT_EQ(draw.fault, again.fault);
      ASSERT_EQ(draw.value, again.value);
      ++kinds[static_cast<size_t>(draw.fault)];
      if (DrawVisitFault(other, serial, visit, row.available).fault != draw.fault) ++differs;
    }
    const double share = 1.0 - static_cast<double>(kinds[0]) / kVisits;
    EXPECT_GE(share, row.minShare);
    EXPECT_LE(share, row.maxShare);
    for (int k = 1; k <= kPlannedFaultKinds; ++k) {
      const bool may = (row.available >> k & 1u) != 0 && row.percent > 0;
      EXPECT_EQ(kinds[static_cast<size_t>(k)] > 0, may) << PlannedFaultName(static_cast<PlannedFault>(k));
    }
    if (row.percent > 0) {
      EXPECT_GT(differs, 0u) << "another seed draws otherwise";
    }
  }
}

// A station's whole run, twice with one seed and once with another: the same
// seed gives the same lines, word for word.
TEST(BoardVisit, FaultPlanRunRepeatsExactly) {
  const auto run = [](uint64_t seed) {
    ModelOptions options = Connected();
    for (uint32_t serial = 0x2001; serial <= 0x2010; ++serial) options.boards.push_back(serial);
    options.truthRegions = {{kApp, 1200}};
    options.faultPlan = FaultPlan{seed, 50, false};
    VisitFixture f(options);
    for (size_t board = 0; board < options.boards.size(); ++board) {
      f.Program(4, TestImage(1200, 9), "SOAK");
      f.ReadFlash(kApp, 64);
      f.NextBoard();
    }
    f.model.EndVisitAtExit();
    return f.lines;
  };
  const std::vector<std::string> first = run(42);
  EXPECT_EQ(first.size(), 16u);
  EXPECT_EQ(run(42), first);
  EXPECT_NE(run(43), first);
}

// The first serial number after `after` whose first visit draws `kind` under `plan`.
uint32_t SerialDrawing(const FaultPlan& plan, PlannedFault kind, uint32_t after = 0) {
  for (uint32_t serial = after + 1; serial < 100000; ++serial) {
    if (DrawVisitFault(plan, serial, 1, kAllKinds).fault == kind) return serial;
  }
  return 0;
}

// Each kind the plan arms fires at its first occasion and then is gone; one
// not met in its visit is gone with the visit. A stuck bit is the board's for
// good: every read shows it, and every later visit of that board.
TEST(BoardVisit, ArmedFaultFiresOnce) {
  using Action = std::function<bool(VisitFixture&)>;  // true: the fault showed
  const Bytes image = TestImage(1200, 3);
  const Action command = [](VisitFixture& f) {
    f.Send(0x13, {0});
    return f.out.size() >= 3 && f.out[0] == 0x81 && f.out[1] == 0x00 && f.out[2] == 0x00;
  };
  const Action program = [&image](VisitFixture& f) { return f.Program(4, image, "SOAK") != 0; };
  const Action read = [](VisitFixture& f) { return !f.Send(0x2D, Cat({U32Le(kApp), U16Le(64)})).has_value(); };
  struct Row {
    PlannedFault kind;
    Action action;
    bool showsAgain;
  };
  const std::vector<Row> rows = {
      {PlannedFault::kNoise, [](VisitFixture& f) { f.Send(0x13, {0}); return !f.out.empty() && f.out[0] != 0x81; },
       false},
      {PlannedFault::kFalseStart, command, false},
      {PlannedFault::kNakBlock, program, false},
      {PlannedFault::kSilentBlock, program, false},
      {PlannedFault::kSilent, read, false},
      {PlannedFault::kStuckBit,
       [](VisitFixture& f) {
         if (f.Status(0x20, {4}) != 0) return false;  // erased: every bit of the region is 1
         const Bytes flash(f.model.memory().flash.begin() + kApp, f.model.memory().flash.begin() + kApp + 64);
         return f.ReadFlash(kApp, 64) != flash;
       },
       true},
      {PlannedFault::kVanish,
       [](VisitFixture& f) {
         for (int i = 0; i < 30 && !f.model.Vanished(); ++i) f.Send(0x13, {0});
         const bool vanished = f.model.Vanished();
         f.model.Reappear();
         return vanished;
       },
       false},
  };
  const FaultPlan plan{7, 100, true};
  for (const Row& row : rows) {
    const std::string name(PlannedFaultName(row.kind));
    SCOPED_TRACE(name);
    const uint32_t serial = SerialDrawing(plan, row.kind);
    const uint32_t next = SerialDrawing(plan, PlannedFault::kStuckBit, serial);
    ASSERT_NE(serial, 0u);
    ModelOptions options = Connected();
    options.boards = {serial, next, serial};
    options.truthRegions = {{kApp, 64}};
    options.faultPlan = plan;

    VisitFixture fired(options);
    ASSERT_EQ(fired.model.VisitFault(), row.kind);
    EXPECT_TRUE(row.action(fired));
    EXPECT_EQ(row.action(fired), row.showsAgain);
    fired.model.EndVisitAtExit();
    ASSERT_EQ(fired.lines.size(), 1u);
    ExpectInLine(fired.lines[0], {Quoted("fault", name) + ",\"fired\":true"});

    if (row.kind == PlannedFault::kVanish) continue;  // the disconnect below may be the frame it counts to
    VisitFixture unmet(options);
    unmet.NextBoard();  // the next board's own fault is a stuck bit, which changes what no action but a read sees
    ASSERT_EQ(unmet.lines.size(), 1u);
    ExpectInLine(unmet.lines[0], {Quoted("fault", name) + ",\"fired\":false"});
    if (row.kind != PlannedFault::kStuckBit) {
      EXPECT_FALSE(row.action(unmet)) << "gone with its visit";
    }
    if (row.kind == PlannedFault::kStuckBit) {
      const size_t at = unmet.lines[0].find("\"stuck\":[");
      const std::string bit = unmet.lines[0].substr(at + 9, unmet.lines[0].find('}', at) - at - 8);
      unmet.NextBoard();
      unmet.model.EndVisitAtExit();
      ASSERT_EQ(unmet.lines.size(), 3u);
      ExpectInLine(unmet.lines[2], {"\"visit\":2,", "\"stuck\":[" + bit});
    }
  }
}

// Through the server: a line when the disconnect seats the next board, one
// for the board still seated when it stops.
TEST(BoardVisit, ServerAppendsTheTruthFile) {
  corvel::testing::TempDir dir;
  SimOptions options;
  options.pace = false;
  options.model.consolePeriodMicros = 0;
  options.model.boards = {0x1001, 0x1002};
  options.model.truthRegions = {{0x70000, 8}};
  options.truthFile = dir.path() + "/truth.jsonl";
  {
    std::ofstream earlier(options.truthFile);
    earlier << "earlier\n";
  }
  PtyServer server;
  Result<std::string> path = server.Start(options);
  ASSERT_TRUE(path) << path.error().text;
  {
    PtyHost host(*path);
    ASSERT_TRUE(host.Connect());
    const std::optional<Answer> wrote =
        host.Command(0x2C, Cat({U32Le(0x70000), U16Le(8), {1, 2, 3, 4, 5, 6, 7, 8}}));
    ASSERT_TRUE(wrote);
    ASSERT_EQ(wrote->status, 0);
    ASSERT_TRUE(host.Command(0x12, {0}));
    ASSERT_TRUE(host.Connect());
  }
  ASSERT_TRUE(server.Stop());
  std::ifstream in(options.truthFile);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "earlier");
  ExpectInLine(lines[1], {Quoted("serial", "00001001"), Quoted("ended", "disconnect"), "\"last_code\":\"0x2c\"",
                         "\"hex\":\"0102030405060708\""});
  ExpectInLine(lines[2], {Quoted("serial", "00001002"), Quoted("ended", "exit"), "\"hex\":\"ffffffffffffffff\""});
}

}  // namespace
}  // namespace corvel::sim
