// The PostgreSQL store as the stations of a line share it, on a server of the
// test program's own: the schema's versions, board numbers that racing
// processes never share, records kept once, a station's name held until its
// process dies, and a server that goes away and comes back under a store
// that stays open.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store/schema.h"
#include "store/store.h"
#include "tests/store/store_cases.h"
#include "tests/support/pg_server.h"
#include "tests/support/temp_dir.h"

namespace corvel::store {
namespace {

using namespace std::chrono_literals;

// One server for the whole program: made before the first test, removed
// after the last.
testing::PgServer* server = nullptr;

class ServerEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { server_ = std::make_unique<testing::PgServer>(); server = server_.get(); }
  void TearDown() override {
    server = nullptr;
    server_.reset();
  }

 private:
  std::unique_ptr<testing::PgServer> server_;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new ServerEnvironment);

// The first value of the first row of `sql`, as text; "ERROR ..." when it fails.
std::string QueryOne(const std::string& uri, const std::string& sql) {
  PGconn* conn = PQconnectdb(uri.c_str());
  std::string value;
  if (PQstatus(conn) != CONNECTION_OK) {
    value = std::string("ERROR ") + PQerrorMessage(conn);
  } else {
    PGresult* result = PQexec(conn, sql.c_str());
    if (PQresultStatus(result) != PGRES_TUPLES_OK) {
      value = std::string("ERROR ") + PQresultErrorMessage(result);
    } else if (PQntuples(result) > 0) {
      value = PQgetvalue(result, 0, 0);
    }
    PQclear(result);
  }
  PQfinish(conn);
  return value;
}

// Each test gets a database of its own on the shared server.
class PostgresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server, nullptr);
    ASSERT_TRUE(server->ok()) << "the test's PostgreSQL server did not start: " << server->error();
    // A test that stopped the server and failed may have left it stopped.
    ASSERT_TRUE(server->Start()) << server->error();
    static int databases = 0;
    database_ = "test_" + std::to_string(++databases);
    ASSERT_TRUE(server->Psql("postgres", "CREATE DATABASE " + database_)) << server->error();
    uri_ = server->Uri(database_);
  }

  const std::string& uri() const { return uri_; }

  void Run(const std::string& sql) { ASSERT_TRUE(server->Psql(database_, sql)) << server->error(); }

  std::string Query(const std::string& sql) const { return QueryOne(uri_, sql); }

  std::unique_ptr<Store> Open(OpenMode mode = OpenMode::kCreate) const {
    auto opened = OpenPostgresStore(uri_, mode);
    EXPECT_TRUE(opened) << opened.error().text;
    return opened ? std::move(*opened) : nullptr;
  }

  // Cuts every connection of ours, as a server restart or an administrator
  // would, and waits until they are gone.
  void KillConnections() {
    Run("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'corvel-dl'");
    for (int i = 0; i < 100 && Query("SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = 'corvel-dl'") != "0";
         ++i) {
      std::this_thread::sleep_for(50ms);
    }
  }

 private:
  std::string database_;
  std::string uri_;
};

// The tables and the one row of a version-1 store, written as that version did.
constexpr const char* kVersionOne =
    "CREATE TABLE schema_version (version BIGINT NOT NULL); INSERT INTO schema_version VALUES (1);"
    "CREATE TABLE stations (name TEXT NOT NULL PRIMARY KEY, host TEXT NOT NULL, pid BIGINT NOT NULL,"
    " started TEXT NOT NULL);"
    "CREATE TABLE numbers (recipe TEXT NOT NULL, place TEXT NOT NULL, number BIGINT NOT NULL,"
    " chip_serial BIGINT NOT NULL, given TEXT NOT NULL, PRIMARY KEY (recipe, place, number),"
    " UNIQUE (recipe, place, chip_serial));"
    "CREATE TABLE attempts (time TEXT NOT NULL, station TEXT NOT NULL, port TEXT NOT NULL, recipe TEXT NOT NULL,"
    " recipe_sha256 TEXT NOT NULL, chip_serial BIGINT, chip_id BIGINT, boot_version TEXT, attempt BIGINT NOT NULL,"
    " result TEXT NOT NULL, steps TEXT NOT NULL, images TEXT NOT NULL, number BIGINT,"
    " seconds DOUBLE PRECISION NOT NULL, tool_version TEXT NOT NULL);"
    "CREATE INDEX attempts_by_time ON attempts (time);"
    "INSERT INTO attempts VALUES ('2025-01-02T03:04:05.006Z', 'line-1', '/dev/ttyUSB0', 'sensor-v1', '', 7, NULL,"
    " NULL, 1, 'ok', '[]', '[]', 1000, 2.5, '1.0.0')";

constexpr const char* kNewerVersion =
    "CREATE TABLE schema_version (version BIGINT NOT NULL); INSERT INTO schema_version VALUES (97)";

// What a database holds before a store opens it, and whether it opens.
struct DatabaseCase {
  const char* name;
  const char* sql;  // run first; empty: nothing
  OpenMode mode;
  bool opens;
  ErrorKind kind;        // when it does not
  const char* textPart;  // in the refusal, besides the store's name
};

const DatabaseCase kDatabases[] = {
    {"Empty", "", OpenMode::kCreate, true, {}, ""},
    // A factory's database that other programs use too.
    {"OtherProgramsTables", "CREATE TABLE photos (name TEXT)", OpenMode::kCreate, true, {}, ""},
    {"VersionOne", kVersionOne, OpenMode::kCreate, true, {}, ""},
    {"Newer", kNewerVersion, OpenMode::kCreate, false, ErrorKind::kBadInput, "97"},
    {"OurTablesWithoutAVersion", "CREATE TABLE numbers (number BIGINT)", OpenMode::kCreate, false,
     ErrorKind::kBadInput, "numbers"},
    {"ReaderOnEmpty", "", OpenMode::kExisting, false, ErrorKind::kNotFound, "corvel-dl db upgrade --db"},
    {"ReaderOnVersionOne", kVersionOne, OpenMode::kExisting, false, ErrorKind::kBadInput,
     "corvel-dl db upgrade --db"},
    {"ReaderOnNewer", kNewerVersion, OpenMode::kExisting, false, ErrorKind::kBadInput, "97"},
};

class PostgresDatabase : public PostgresTest, public ::testing::WithParamInterface<DatabaseCase> {};

TEST_P(PostgresDatabase, OpensAtTheCurrentVersionOrIsRefusedUntouched) {
  const DatabaseCase& c = GetParam();
  if (*c.sql != '\0') Run(c.sql);
  const std::string tablesBefore =
      Query("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'public'");
  const std::string versionBefore = Query("SELECT version FROM schema_version");
  auto opened = OpenPostgresStore(uri(), c.mode);
  if (!c.opens) {
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, c.kind) << opened.error().text;
    EXPECT_NE(opened.error().text.find(StoreDisplayName(uri())), std::string::npos) << opened.error().text;
    EXPECT_NE(opened.error().text.find(c.textPart), std::string::npos) << opened.error().text;
    EXPECT_EQ(Query("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = 'public'"), tablesBefore);
    EXPECT_EQ(Query("SELECT version FROM schema_version"), versionBefore);
    return;
  }
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(Query("SELECT version FROM schema_version"), std::to_string(CurrentSchemaVersion()));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM schema_version"), "1");
  auto rows = (*opened)->Attempts("");
  ASSERT_TRUE(rows) << rows.error().text;
  // The version-1 row is kept, without an id; a reader opens the store now.
  EXPECT_EQ(rows->size(), c.sql == kVersionOne ? 1u : 0u);
  if (!rows->empty()) {
    EXPECT_EQ((*rows)[0].recipe, "sensor-v1");
    EXPECT_EQ((*rows)[0].number, 1000u);
    EXPECT_TRUE((*rows)[0].id.empty());
  }
  EXPECT_TRUE(OpenPostgresStore(uri(), OpenMode::kExisting));
}

INSTANTIATE_TEST_SUITE_P(States, PostgresDatabase, ::testing::ValuesIn(kDatabases),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(PostgresTest, RecordsReadBackAsWrittenAndARecordSentTwiceIsKeptOnce) {
  AttemptRow full = FullRow();
  full.id = "0123456789abcdef0123456789abcdef";
  AttemptRow bare;  // a port that never reached a chip: every optional empty
  bare.time = "2026-12-10T17:45:50.000Z";
  bare.station = "line-1";
  bare.port = "/dev/ttyUSB1";
  bare.result = "no-sync";
  AttemptRow later = full;
  later.time = "2026-12-10T18:00:00.000Z";
  later.id = "fedcba9876543210fedcba9876543210";
  later.seconds = 0.1;  // not exact in binary: read back to the bit
  {
    auto store = Open();
    ASSERT_TRUE(store);
    // Out of order, each id twice (a forwarded record repeated); rows
    // without an id never clash.
    for (const AttemptRow& row : {later, full, bare, full, later, bare}) {
      const auto added = store->AddAttempt(row);
      ASSERT_TRUE(added) << added.error().text;
    }
  }
  auto store = Open(OpenMode::kExisting);
  ASSERT_TRUE(store);
  const auto all = store->Attempts("");
  ASSERT_TRUE(all) << all.error().text;
  ASSERT_EQ(all->size(), 4u);
  ExpectSameRow((*all)[0], bare);
  ExpectSameRow((*all)[1], bare);
  ExpectSameRow((*all)[2], full);
  ExpectSameRow((*all)[3], later);
  EXPECT_EQ((*all)[0].id, "");
  EXPECT_EQ((*all)[2].id, full.id);
  EXPECT_EQ((*all)[3].id, later.id);
  const auto since = store->Attempts(full.time);
  ASSERT_TRUE(since);
  EXPECT_EQ(since->size(), 2u);
  EXPECT_EQ(store->Attempts("2026-12-11")->size(), 0u);
}

class PostgresAllocation : public PostgresTest, public ::testing::WithParamInterface<AllocationCase> {};

TEST_P(PostgresAllocation, GivesTheExpectedNumber) {
  const AllocationCase& c = GetParam();
  auto store = Open();
  ASSERT_TRUE(store);
  CheckAllocation(*store, c);
}

INSTANTIATE_TEST_SUITE_P(Table, PostgresAllocation, ::testing::ValuesIn(kAllocations),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(PostgresTest, AFirstBeyondBigintIsRefused) {
  auto store = Open();
  ASSERT_TRUE(store);
  const auto grant = store->AllocateNumber({"sensor-v2", "0x7A000:8"}, 1, 9223372036854775808ULL, std::nullopt);
  ASSERT_FALSE(grant);
  EXPECT_EQ(grant.error().kind, ErrorKind::kBadInput);
  EXPECT_NE(grant.error().text.find("9223372036854775808"), std::string::npos) << grant.error().text;
}

// Four stations open an empty database at once (one of them creates the
// schema, the others wait and find it) and number 25 chips each.
TEST_F(PostgresTest, RacingProcessesCreateTheSchemaOnceAndNumberEveryChipOnceWithoutGaps) {
  constexpr int kWorkers = 4;
  constexpr uint32_t kChips = 25;
  constexpr uint64_t kFirst = 1000;
  testing::TempDir dir;
  std::vector<pid_t> children;
  for (int worker = 0; worker < kWorkers; ++worker) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::ofstream out(dir.Path("worker" + std::to_string(worker)));
      auto opened = OpenPostgresStore(uri());
      if (!opened) {
        out << "error " << opened.error().text << "\n";
        out.close();
        _exit(0);
      }
      for (uint32_t chip = worker * 1000u; chip < worker * 1000u + kChips; ++chip) {
        const auto grant = (*opened)->AllocateNumber({"sensor-v2", "0x7A000:4"}, chip, kFirst, std::nullopt);
        if (!grant || grant->kind != NumberGrant::Kind::kGiven) {
          out << "error " << (grant ? "exhausted" : grant.error().text) << "\n";
          break;
        }
        out << chip << " " << grant->number << "\n";
      }
      out.close();
      _exit(0);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::map<uint64_t, uint32_t> byNumber;
  for (int worker = 0; worker < kWorkers; ++worker) {
    std::ifstream in(dir.Path("worker" + std::to_string(worker)));
    ASSERT_TRUE(in) << "worker " << worker << " wrote nothing";
    std::string first;
    uint64_t number = 0;
    while (in >> first) {
      ASSERT_NE(first, "error") << std::string(std::istreambuf_iterator<char>(in), {});
      in >> number;
      const auto [at, added] = byNumber.emplace(number, static_cast<uint32_t>(std::stoul(first)));
      EXPECT_TRUE(added) << "number " << number << " went to chips " << at->second << " and " << first;
    }
  }
  ASSERT_EQ(byNumber.size(), kWorkers * kChips);
  EXPECT_EQ(byNumber.begin()->first, kFirst);
  EXPECT_EQ(byNumber.rbegin()->first, kFirst + kWorkers * kChips - 1);
  EXPECT_EQ(Query("SELECT COUNT(*) FROM numbers"), std::to_string(kWorkers * kChips));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM schema_version"), "1");
}

// Tries `claim` until it succeeds or `limit` has passed: the server notices
// a dead client's connection a moment after it dies.
Result<std::unique_ptr<StationClaim>> ClaimWithin(Store& store, const std::string& station,
                                                  std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto claim = store.ClaimStation(station);
    if (claim || std::chrono::steady_clock::now() >= deadline) return claim;
    std::this_thread::sleep_for(50ms);
  }
}

TEST_F(PostgresTest, AStationsNameIsHeldUntilReleasedOrItsProcessIsKilled) {
  auto store = Open();
  auto other = Open();
  ASSERT_TRUE(store && other);
  {
    auto held = store->ClaimStation("line-1");
    ASSERT_TRUE(held) << held.error().text;
    for (Store* second : {store.get(), other.get()}) {
      const auto refused = second->ClaimStation("line-1");
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().kind, ErrorKind::kBusy);
      for (const std::string& part : {std::string("line-1"), std::to_string(getpid()), StoreDisplayName(uri())}) {
        EXPECT_NE(refused.error().text.find(part), std::string::npos) << refused.error().text;
      }
    }
    EXPECT_TRUE(other->ClaimStation("line-2"));
  }
  EXPECT_TRUE(other->ClaimStation("line-1")) << "released when the claim is destroyed";

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto opened = OpenPostgresStore(uri());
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
  const auto after = ClaimWithin(*store, "line-3", 5s);
  EXPECT_TRUE(after) << after.error().text;
}

AttemptRow Row(const std::string& id) {
  AttemptRow row = FullRow();
  row.id = id;
  return row;
}

TEST_F(PostgresTest, AConnectionCutUnderAStoreIsMadeAgainAtOnceWithItsClaims) {
  auto store = Open();
  ASSERT_TRUE(store);
  auto claim = store->ClaimStation("line-1");
  ASSERT_TRUE(claim) << claim.error().text;
  KillConnections();
  const auto added = store->AddAttempt(Row("a1"));
  ASSERT_TRUE(added) << "the first call after the cut: " << added.error().text;
  auto other = Open();
  ASSERT_TRUE(other);
  const auto refused = other->ClaimStation("line-1");
  ASSERT_FALSE(refused) << "the name is held again on the new connection";
  EXPECT_EQ(refused.error().kind, ErrorKind::kBusy);
}

TEST_F(PostgresTest, ANameTakenWhileTheConnectionWasCutIsBusy) {
  auto store = Open();
  ASSERT_TRUE(store);
  auto claim = store->ClaimStation("line-1");
  ASSERT_TRUE(claim) << claim.error().text;
  KillConnections();
  auto other = Open();
  ASSERT_TRUE(other);
  auto taken = ClaimWithin(*other, "line-1", 5s);
  ASSERT_TRUE(taken) << taken.error().text;
  const auto added = store->AddAttempt(Row("a1"));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().kind, ErrorKind::kBusy);
  EXPECT_NE(added.error().text.find("line-1"), std::string::npos) << added.error().text;
}

TEST_F(PostgresTest, AServerAwayIsUnreachableAtOnceAndTheSameStoreWorksWhenItIsBack) {
  auto store = Open();
  ASSERT_TRUE(store);
  auto claim = store->ClaimStation("line-1");
  ASSERT_TRUE(claim) << claim.error().text;
  ASSERT_TRUE(server->Stop()) << server->error();
  const auto start = std::chrono::steady_clock::now();
  const auto grant = store->AllocateNumber({"sensor-v2", "0x7A000:4"}, 1, 1000, std::nullopt);
  const auto added = store->AddAttempt(Row("a1"));
  const auto attempts = store->Attempts("");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_FALSE(grant);
  ASSERT_FALSE(added);
  ASSERT_FALSE(attempts);
  for (const Error& error : {grant.error(), added.error(), attempts.error()}) {
    EXPECT_EQ(error.kind, ErrorKind::kUnreachable) << error.text;
    EXPECT_NE(error.text.find(StoreDisplayName(uri())), std::string::npos) << error.text;
  }

  ASSERT_TRUE(server->Start()) << server->error();
  // At most a second until the store tries again.
  Result<void> back = MakeError(ErrorKind::kIo, "not tried");
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       !back && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
    back = store->AddAttempt(Row("a1"));
  }
  ASSERT_TRUE(back) << back.error().text;
  const auto after = store->AllocateNumber({"sensor-v2", "0x7A000:4"}, 1, 1000, std::nullopt);
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_EQ(after->number, 1000u);
  EXPECT_EQ(store->Attempts("")->size(), 1u);
  auto other = Open();
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->ClaimStation("line-1")) << "the claim is held again";
}

// A server that stops under an open connection and starts again (a restart,
// a crash) is the server away, not a failed store, however libpq learns of
// it: the write goes through on a new connection, or is unreachable for the
// spool. A failed store would stop the station.
TEST_F(PostgresTest, AWriteAfterTheServerRestartedUnderTheConnectionIsNeverAFailedStore) {
  auto store = Open();
  ASSERT_TRUE(store);
  auto claim = store->ClaimStation("line-1");
  ASSERT_TRUE(claim) << claim.error().text;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    // The test's server commits without waiting for its log; an immediate
    // stop would lose what the checkpoint writes out first.
    ASSERT_TRUE(server->Psql("postgres", "CHECKPOINT")) << server->error();
    ASSERT_TRUE(server->Stop(round % 2 == 0 ? "immediate" : "fast")) << server->error();
    ASSERT_TRUE(server->Start()) << server->error();
    const auto added = store->AddAttempt(Row(std::to_string(100 + round)));
    if (!added) {
      EXPECT_EQ(added.error().kind, ErrorKind::kUnreachable) << added.error().text;
    }
  }
}

TEST(PostgresStore, NoServerIsUnreachableNamingTheStoreWithoutItsPassword) {
  testing::TempDir dir;
  const std::string uri = "postgresql://corvel:secret@/corvel?host=" + dir.path();
  const auto opened = OpenPostgresStore(uri);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, ErrorKind::kUnreachable);
  EXPECT_NE(opened.error().text.find(StoreDisplayName(uri)), std::string::npos) << opened.error().text;
  EXPECT_EQ(opened.error().text.find("secret"), std::string::npos) << opened.error().text;
}

}  // namespace
}  // namespace corvel::store
