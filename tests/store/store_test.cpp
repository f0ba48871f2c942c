// The SQLite store as stations use it: records that survive a reopen, board
// numbers that two chips never share (threads and processes at once), a
// station's name held until its process dies, and stores that cannot be
// written refused before any work.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/store.h"
#include "tests/store/store_cases.h"
#include "tests/support/temp_dir.h"

namespace corvel::store {
namespace {

std::unique_ptr<Store> Open(const std::string& path) {
  auto opened = OpenSqliteStore(path);
  EXPECT_TRUE(opened) << opened.error().text;
  return opened ? std::move(*opened) : nullptr;
}

TEST(SqliteStore, RecordsAndNumbersSurviveReopening) {
  testing::TempDir dir;
  const std::string path = dir.Path("corvel-station.db");
  AttemptRow full = FullRow();
  AttemptRow bare;  // a port that never reached a chip: every optional empty
  bare.time = "2026-12-10T17:45:50.000Z";
  bare.station = "line-1";
  bare.port = "/dev/ttyUSB1";
  bare.result = "no-sync";
  AttemptRow later = full;
  later.time = "2026-12-10T18:00:00.000Z";
  const SeriesKey series{"sensor-v2", "0x7A000:4"};
  {
    auto store = Open(path);
    ASSERT_TRUE(store);
    auto claim = store->ClaimStation("line-1");
    ASSERT_TRUE(claim) << claim.error().text;
    const auto grant = store->AllocateNumber(series, 0xDEADBEEF, 1000, 1999);
    ASSERT_TRUE(grant) << grant.error().text;
    EXPECT_EQ(grant->number, 1000u);
    // Written out of order; read back oldest first.
    for (const AttemptRow& row : {later, full, bare}) ASSERT_TRUE(store->AddAttempt(row));
  }
  auto store = Open(path);
  ASSERT_TRUE(store);
  const auto all = store->Attempts("");
  ASSERT_TRUE(all) << all.error().text;
  ASSERT_EQ(all->size(), 3u);
  ExpectSameRow((*all)[0], bare);
  ExpectSameRow((*all)[1], full);
  ExpectSameRow((*all)[2], later);
  // `since` is inclusive, and a date alone selects from that day on.
  const auto since = store->Attempts(full.time);
  ASSERT_TRUE(since);
  ASSERT_EQ(since->size(), 2u);
  EXPECT_EQ((*since)[0].time, full.time);
  EXPECT_EQ(store->Attempts("2026-12-11")->size(), 0u);
  EXPECT_EQ(store->Attempts("2026-12-10")->size(), 3u);

  const auto again = store->AllocateNumber(series, 0xDEADBEEF, 1000, 1999);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->number, 1000u);
  EXPECT_TRUE(again->again);
}

class NumberAllocation : public ::testing::TestWithParam<AllocationCase> {};

TEST_P(NumberAllocation, GivesTheExpectedNumber) {
  const AllocationCase& c = GetParam();
  testing::TempDir dir;
  auto store = Open(dir.Path("corvel-station.db"));
  ASSERT_TRUE(store);
  CheckAllocation(*store, c);
}

INSTANTIATE_TEST_SUITE_P(Table, NumberAllocation, ::testing::ValuesIn(kAllocations),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(NumberAllocation, AFirstBeyondBigintIsRefused) {
  testing::TempDir dir;
  auto store = Open(dir.Path("corvel-station.db"));
  ASSERT_TRUE(store);
  const auto grant = store->AllocateNumber({"sensor-v2", "0x7A000:8"}, 1, 9223372036854775808ULL, std::nullopt);
  ASSERT_FALSE(grant);
  EXPECT_EQ(grant.error().kind, ErrorKind::kBadInput);
  EXPECT_NE(grant.error().text.find("9223372036854775808"), std::string::npos) << grant.error().text;
}

constexpr int kChipsPerWorker = 40;

// Chips [from, from + count) into the series, each grant as "chip number" lines.
std::string AllocateRange(Store& store, uint32_t from, int count) {
  std::string lines;
  for (uint32_t chip = from; chip < from + static_cast<uint32_t>(count); ++chip) {
    const auto grant = store.AllocateNumber({"sensor-v2", "0x7A000:4"}, chip, 1, std::nullopt);
    if (!grant || grant->kind != NumberGrant::Kind::kGiven) return lines + "error\n";
    lines += std::to_string(chip) + " " + std::to_string(grant->number) + "\n";
  }
  return lines;
}

// Every chip got one number, no number went to two chips, and the numbers
// given run from 1 without a gap.
void ExpectOneNumberPerChip(const std::string& lines, size_t chips) {
  std::map<uint32_t, uint64_t> byChip;
  std::map<uint64_t, uint32_t> byNumber;
  std::istringstream in(lines);
  std::string first;
  uint64_t number = 0;
  while (in >> first) {
    ASSERT_NE(first, "error") << lines;
    in >> number;
    const auto chip = static_cast<uint32_t>(std::stoul(first));
    const auto [chipAt, newChip] = byChip.emplace(chip, number);
    EXPECT_EQ(chipAt->second, number) << "chip " << chip << " got two numbers";
    const auto [numberAt, newNumber] = byNumber.emplace(number, chip);
    EXPECT_EQ(numberAt->second, chip) << "number " << number << " went to two chips";
  }
  EXPECT_EQ(byChip.size(), chips);
  ASSERT_EQ(byNumber.size(), chips);
  EXPECT_EQ(byNumber.begin()->first, 1u);
  EXPECT_EQ(byNumber.rbegin()->first, chips);
}

TEST(NumberAllocation, TwoThreadsNeverShareANumber) {
  testing::TempDir dir;
  auto store = Open(dir.Path("corvel-station.db"));
  ASSERT_TRUE(store);
  // The ranges overlap: the chips in both are numbered once.
  std::string a, b;
  std::thread one([&] { a = AllocateRange(*store, 0, kChipsPerWorker); });
  std::thread two([&] { b = AllocateRange(*store, kChipsPerWorker / 2, kChipsPerWorker); });
  one.join();
  two.join();
  ExpectOneNumberPerChip(a + b, kChipsPerWorker * 3 / 2);
}

TEST(NumberAllocation, TwoProcessesNeverShareANumber) {
  testing::TempDir dir;
  const std::string path = dir.Path("corvel-station.db");
  ASSERT_TRUE(Open(path));  // created before the two race
  std::vector<pid_t> children;
  for (int worker = 0; worker < 2; ++worker) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto opened = OpenSqliteStore(path);
      const std::string lines = opened ? AllocateRange(**opened, static_cast<uint32_t>(worker * kChipsPerWorker / 2),
                                                       kChipsPerWorker)
                                       : "error\n";
      std::ofstream(dir.Path("worker" + std::to_string(worker))) << lines;
      _exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string lines;
  for (int worker = 0; worker < 2; ++worker) {
    std::ifstream in(dir.Path("worker" + std::to_string(worker)));
    lines += std::string(std::istreambuf_iterator<char>(in), {});
  }
  ExpectOneNumberPerChip(lines, kChipsPerWorker * 3 / 2);
}

TEST(StationClaim, HeldUntilReleasedOrItsProcessIsKilled) {
  testing::TempDir dir;
  const std::string path = dir.Path("corvel-station.db");
  auto store = Open(path);
  ASSERT_TRUE(store);
  {
    auto held = store->ClaimStation("line 1/a");
    ASSERT_TRUE(held) << held.error().text;
    const auto second = store->ClaimStation("line 1/a");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, ErrorKind::kBusy);
    EXPECT_NE(second.error().text.find("line 1/a"), std::string::npos) << second.error().text;
    EXPECT_NE(second.error().text.find(path), std::string::npos) << second.error().text;
    // Another name, and a name that only a careless file name would confuse
    // with it, are stations of their own.
    EXPECT_TRUE(store->ClaimStation("line-2"));
    EXPECT_TRUE(store->ClaimStation("line_1_a"));
  }
  EXPECT_TRUE(store->ClaimStation("line 1/a")) << "released when the claim is destroyed";

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto opened = OpenSqliteStore(path);
    auto claim = opened ? (*opened)->ClaimStation("line-3") : Result<std::unique_ptr<StationClaim>>(Error{});
    const char answer = claim ? 'y' : 'n';
    (void)!write(ready[1], &answer, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char answer = 0;
  ASSERT_EQ(read(ready[0], &answer, 1), 1);
  close(ready[0]);
  ASSERT_EQ(answer, 'y');
  const auto refused = store->ClaimStation("line-3");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::kBusy);
  EXPECT_NE(refused.error().text.find(std::to_string(child)), std::string::npos)
      << "names the holder's process: " << refused.error().text;
  kill(child, SIGKILL);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const auto after = store->ClaimStation("line-3");
  EXPECT_TRUE(after) << after.error().text;
}

// A store this process cannot write. Root writes whatever the modes say, so
// as root the store is tried from a child that has become nobody.
struct ReadOnlyCase {
  const char* name;
  bool existing;     // the store is made (by the test's own user) first
  mode_t folderMode;
  mode_t fileMode;
};

const ReadOnlyCase kReadOnly[] = {
    {"NewStoreInAReadOnlyFolder", false, 0555, 0},
    {"ExistingStoreInAReadOnlyFolder", true, 0555, 0644},
    {"ReadOnlyFileInAWritableFolder", true, 0777, 0444},
};

class ReadOnlyStore : public ::testing::TestWithParam<ReadOnlyCase> {};

TEST_P(ReadOnlyStore, IsRefusedAtOpenOrClaimNamingTheFile) {
  const ReadOnlyCase& c = GetParam();
  testing::TempDir parent;
  const std::string folder = parent.Path("line");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(chmod(parent.path().c_str(), 0755), 0);  // so that nobody can reach it
  const std::string path = folder + "/corvel-station.db";
  if (c.existing) {
    ASSERT_TRUE(Open(path));
    // The journal files go with the last connection; the file alone is left.
    ASSERT_EQ(chmod(path.c_str(), c.fileMode), 0);
  }
  ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);

  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    std::string outcome;
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
      outcome = "cannot become nobody";
    } else {
      auto opened = OpenSqliteStore(path);
      if (!opened) {
        outcome = "refused at open: " + opened.error().text;
      } else if (auto claim = (*opened)->ClaimStation("line-1"); !claim) {
        outcome = "refused at claim: " + claim.error().text;
      } else {
        outcome = "accepted";
      }
    }
    (void)!write(report[1], outcome.data(), outcome.size());
    _exit(0);
  }
  close(report[1]);
  std::string outcome;
  char buffer[512];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, static_cast<size_t>(n));
  close(report[0]);
  waitpid(child, nullptr, 0);
  chmod(folder.c_str(), 0755);  // so the folder can be removed
  ASSERT_NE(outcome, "cannot become nobody");
  EXPECT_EQ(outcome.rfind("refused at ", 0), 0u) << outcome;
  EXPECT_NE(outcome.find(folder), std::string::npos) << "names the file or its folder: " << outcome;
}

INSTANTIATE_TEST_SUITE_P(Table, ReadOnlyStore, ::testing::ValuesIn(kReadOnly),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace corvel::store
