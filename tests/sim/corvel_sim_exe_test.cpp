// The corvel-sim executable: device path first on stdout, a host can connect,
// SIGTERM ends it cleanly and writes the lateness report; an adapter that
// comes back on a new device behind the same link; options it refuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>

#include "sim/chip_memory.h"
#include "tests/sim/sim_test_util.h"
#include "tests/support/sim_chip.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_process.h"

extern char** environ;

namespace corvel::sim {
namespace {

using namespace corvel::sim::testing;

TEST(CorvelSim, PrintsTheDeviceAndServesAHandshake) {
  corvel::testing::TempDir dir;
  const std::string link = dir.Path("ttyCORVEL");
  const std::string lateness = dir.Path("lateness.txt");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {CORVEL_SIM_EXE, "--link", link, "--password", "5A6B7C8D", "--lateness", lateness};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, CORVEL_SIM_EXE, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  FILE* stdoutOfSim = fdopen(out[0], "r");
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof line, stdoutOfSim), nullptr);
  std::string path(line);
  ASSERT_FALSE(path.empty());
  ASSERT_EQ(path.back(), '\n');
  path.pop_back();
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  char target[256] = {};
  ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(path, target);

  {
    PtyHost host(path);
    ASSERT_TRUE(host.Sync());
    const std::optional<Answer> wrong = host.Command(0x11, U32Le(0xFFFFFFFF));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, 0x00);
    const std::optional<Answer> right = host.Command(0x11, U32Le(0x5A6B7C8D));
    ASSERT_TRUE(right);
    EXPECT_EQ(right->status, 0x20);
  }

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(lstat(link.c_str(), &st), 0);
  fclose(stdoutOfSim);

  // Its value depends on the machine's load; that it is there and whole does not.
  std::ifstream in(lateness);
  const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t answers = 0;
  double median = -1, p99 = -1, max = -1;
  int used = 0;
  ASSERT_EQ(std::sscanf(report.c_str(), "answers=%zu median_us=%lf p99_us=%lf max_us=%lf\n%n", &answers, &median, &p99,
                        &max, &used),
            4)
      << report;
  EXPECT_EQ(static_cast<size_t>(used), report.size()) << report;
  EXPECT_GE(median, 0.0);
  EXPECT_LE(median, p99);
  EXPECT_LE(p99, max);
  EXPECT_GE(answers, 3u) << "the sync answer and both handshakes";
}

// Ends the simulator when a failed assertion leaves the test early, which
// would otherwise wait for it for ever.
struct EndsAtExit {
  ~EndsAtExit() { sim.Signal(SIGTERM); }
  corvel::testing::Tool& sim;
};

// The lines the simulator has printed on stdout, waiting up to `timeoutMs`
// for the count to reach `count`.
std::vector<std::string> StdoutLines(corvel::testing::Tool& sim, size_t count, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<std::string> lines;
  while ((lines = corvel::testing::SplitLines(sim.out())).size() < count || sim.out().back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    sim.ReadOut(static_cast<int>(left.count()));
  }
  return lines;
}

std::string LinkTarget(const std::string& link) {
  char target[256] = {};
  return readlink(link.c_str(), target, sizeof target - 1) > 0 ? target : "";
}

// The adapter vanishes with the second board seated and a register written;
// it comes back on a new device behind the same link, with that board.
TEST(CorvelSim, AdapterComesBackBehindTheLinkWithTheSameChip) {
  corvel::testing::TempDir dir;
  const std::string link = dir.Path("ttyCORVEL");
  corvel::testing::Tool sim({"--link", link, "--no-pace", "--boards", "A1,B2", "--fault", "once:vanish:5",
                             "--reappear-after", "100"},
                            CORVEL_SIM_EXE);
  ASSERT_TRUE(sim.started());
  const EndsAtExit ender{sim};
  std::vector<std::string> lines = StdoutLines(sim, 1, 5000);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(LinkTarget(link), lines[0]);
  const auto serial = [](PtyHost& host) {
    const std::optional<Answer> a = host.Command(0x26, Cat({{1}, U16Le(4), U32Le(kSerialNumberOffset)}));
    return a ? a->data : Bytes{};
  };
  // Kept open to the end, as a tool that has not noticed yet: the old device
  // keeps its number, so the new one surely has another.
  PtyHost old(link);
  ASSERT_TRUE(old.Connect());                                  // frame 1
  ASSERT_TRUE(old.Command(0x12, {0}));                         // 2: the next board
  ASSERT_TRUE(old.Connect());                                  // 3
  EXPECT_EQ(serial(old), U32Le(0xB2));                         // 4
  ASSERT_TRUE(old.Write(MakeFrame(0x2A, Cat({U32Le(0x40000010), U32Le(0x5EA7)}))));  // 5: vanishes
  EXPECT_FALSE(old.ReadUntil([] { return false; }, 3000));
  EXPECT_TRUE(old.hungUp);
  lines = StdoutLines(sim, 2, 5000);
  ASSERT_EQ(lines.size(), 2u) << "the new device on a line of its own";
  EXPECT_NE(lines[1], lines[0]);
  EXPECT_EQ(LinkTarget(link), lines[1]);
  {
    PtyHost host(link);
    ASSERT_TRUE(host.Connect());
    EXPECT_EQ(serial(host), U32Le(0xB2)) << "the board seated when the adapter went";
    const std::optional<Answer> reg = host.Command(0x29, U32Le(0x40000010));
    ASSERT_TRUE(reg);
    EXPECT_EQ(reg->data, U32Le(0)) << "the frame the adapter took with it was not carried out";
    const std::optional<Answer> version = host.Command(0x13, {0});
    ASSERT_TRUE(version) << "once: the adapter stays this time";
    EXPECT_EQ(version->data, Bytes({1, 2}));
  }
  sim.Signal(SIGTERM);
  EXPECT_EQ(sim.Wait(), 0) << sim.err();
  struct stat st {};
  EXPECT_NE(lstat(link.c_str(), &st), 0) << "the link goes with the simulator";
  EXPECT_NE(sim.err().find("the adapter comes back as " + lines[1]), std::string::npos) << sim.err();
}

TEST(CorvelSim, RefusesOptionsThatDoNotGoTogether) {
  struct Row {
    std::vector<std::string> args;
    std::string says;
  };
  const std::vector<Row> rows = {
      {{"--boards", "1,2", "--serial", "5"}, "--boards cannot be combined with --serial"},
      {{"--boards", "1,2", "--new-chip-on-disconnect"}, "--boards cannot be combined with --new-chip-on-disconnect"},
      {{"--boards", "1,2", "--state", "chip.state"}, "--boards cannot be combined with --state"},
      {{"--boards", "1,,2"}, "--boards must be serial numbers"},
      {{"--boards", "123456789"}, "--boards must be serial numbers"},
      {{"--reappear-after", "100"}, "--reappear-after needs --link"},
      {{"--fault", "once:once:silent:1"}, "once: takes a fault"},
      {{"--fault-plan", "7"}, "bad fault plan \"7\""},
      {{"--fault-plan", "7:101"}, "PERCENT 0..100"},
      {{"--truth-region", "0x16000"}, "bad truth region"},
      {{"--truth-region", "0x7FFFF:2"}, "lies outside the flash"},
  };
  for (const Row& row : rows) {
    corvel::testing::Tool sim(row.args, CORVEL_SIM_EXE);
    sim.ReadOut(2000);  // a device path: it was accepted after all
    if (!sim.out().empty()) sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 2) << row.says;
    EXPECT_NE(sim.err().find(row.says), std::string::npos) << sim.err();
    EXPECT_EQ(sim.out(), "") << row.says << ": no device";
  }
}

}  // namespace
}  // namespace corvel::sim
