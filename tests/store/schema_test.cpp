// The schema's versions: the upgrade loop over numbered migrations, and the
// SQLite store opened on the states a file can be in (new, empty, at an
// older or a newer version, somebody else's database, not a database).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

#include "store/schema.h"
#include "store/store.h"
#include "tests/support/temp_dir.h"

namespace corvel::store {
namespace {

// A database in the state a test describes, made with SQLite directly.
void RunSql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

int64_t QueryOne(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  int64_t value = -1;
  if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return value;
}

// A target that records what the loop asks of it.
class FakeTarget : public SchemaTarget {
 public:
  int version = 0;
  std::optional<int> failAt;
  std::vector<int> applied;

  Result<int> Version() override { return version; }
  Result<void> Apply(const Migration& migration) override {
    if (failAt == migration.version) return MakeError(ErrorKind::kIo, "disk full");
    applied.push_back(migration.version);
    version = migration.version;
    return {};
  }
};

TEST(SchemaUpgrade, AppliesTheMissingMigrationsInOrderAndStopsAtAFailure) {
  const std::vector<Migration> migrations = {{1, {}}, {2, {}}, {3, {}}, {4, {}}};
  FakeTarget target;
  target.version = 1;
  target.failAt = 4;
  const Result<void> result = Upgrade(target, migrations, "line.db");
  EXPECT_EQ(target.applied, (std::vector<int>{2, 3}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::kIo);
  EXPECT_NE(result.error().text.find("line.db"), std::string::npos) << result.error().text;
  EXPECT_NE(result.error().text.find("4"), std::string::npos) << result.error().text;
  EXPECT_NE(result.error().text.find("disk full"), std::string::npos) << result.error().text;

  FakeTarget current;
  current.version = 4;
  EXPECT_TRUE(Upgrade(current, migrations, "line.db"));
  EXPECT_TRUE(current.applied.empty());
}

TEST(SchemaUpgrade, MigrationsAreNumberedFromOneWithoutGaps) {
  int expected = 1;
  for (const Migration& migration : Migrations()) EXPECT_EQ(migration.version, expected++);
  EXPECT_EQ(CurrentSchemaVersion(), expected - 1);
}

TEST(SqliteSchema, ANewerDatabaseIsRefusedNamingTheFileAndBothVersions) {
  testing::TempDir dir;
  const std::string path = dir.Path("corvel-station.db");
  ASSERT_TRUE(OpenSqliteStore(path));
  RunSql(path, "UPDATE schema_version SET version = 97");
  const auto opened = OpenSqliteStore(path);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, ErrorKind::kBadInput);
  for (const std::string& part : {path, std::string("97"), std::to_string(CurrentSchemaVersion())}) {
    EXPECT_NE(opened.error().text.find(part), std::string::npos) << opened.error().text;
  }
  // Refused without being touched.
  EXPECT_EQ(QueryOne(path, "SELECT version FROM schema_version"), 97);
}

// What a file holds before the store opens it, and whether it opens.
struct FileStateCase {
  const char* name;
  const char* sql;       // run on the file first; null: `bytes` written instead
  const char* bytes;
  bool opens;
  ErrorKind kind;        // when it does not
  const char* textPart;  // in the refusal, besides the file's name
};

const FileStateCase kFileStates[] = {
    {"EmptyFile", nullptr, "", true, {}, ""},
    // Version 0: the version table exists, no migration has run yet.
    {"VersionZero", "CREATE TABLE schema_version (version BIGINT NOT NULL); INSERT INTO schema_version VALUES (0)",
     nullptr, true, {}, ""},
    {"AnotherProgramsDatabase", "CREATE TABLE photos (name TEXT)", nullptr, false, ErrorKind::kBadInput, "photos"},
    {"NotADatabase", nullptr, "[recipe]\nname = \"not a database at all, but long enough to have a header\"\n", false,
     ErrorKind::kBadInput, ""},
};

class SqliteFileState : public ::testing::TestWithParam<FileStateCase> {};

TEST_P(SqliteFileState, OpensAtTheCurrentVersionOrIsRefused) {
  const FileStateCase& state = GetParam();
  testing::TempDir dir;
  const std::string path = dir.Path("corvel-station.db");
  if (state.sql != nullptr) {
    RunSql(path, state.sql);
  } else {
    dir.Write("corvel-station.db", state.bytes);
  }
  const auto opened = OpenSqliteStore(path);
  if (!state.opens) {
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, state.kind) << opened.error().text;
    EXPECT_NE(opened.error().text.find(path), std::string::npos) << opened.error().text;
    // The foreign table is still there, and nothing of the store was added.
    if (state.sql != nullptr) {
      EXPECT_EQ(QueryOne(path, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 1);
    }
    return;
  }
  ASSERT_TRUE(opened) << opened.error().text;
  AttemptRow row;
  row.time = "2026-12-10T08:00:00.000Z";
  row.station = "line-1";
  row.result = "ok";
  EXPECT_TRUE((*opened)->AddAttempt(row));
  EXPECT_EQ(QueryOne(path, "SELECT version FROM schema_version"), CurrentSchemaVersion());
  EXPECT_EQ(QueryOne(path, "SELECT COUNT(*) FROM schema_version"), 1);
}

INSTANTIATE_TEST_SUITE_P(States, SqliteFileState, ::testing::ValuesIn(kFileStates),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
}  // namespace corvel::store
