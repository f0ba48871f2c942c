// The SQLite engine: one connection, guarded by a mutex (the station runs a
// thread per port), in WAL mode with synchronous=FULL so a committed row
// survives a power cut; several stations and the report may share the file,
// so every write waits for the others' short transactions instead of failing.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "store/row_text.h"
#include "store/schema.h"
#include "store/series.h"
#include "store/statements.h"
#include "store/store.h"
#include "text/message.h"

namespace corvel::store {

namespace {

// Long enough for every other station's transaction, which is a few rows.
constexpr int kBusyTimeoutMs = 10000;
// SQLite's own result turned into what the user can do about it; its
// message is kept.
Error SqliteError(int code, std::string_view message, const std::string& path) {
  // Extended result codes keep the primary code in the low byte, so SQLITE_BUSY_SNAPSHOT (517) &
  // 0xFF = 5 maps to SQLITE_BUSY.
  switch (code & 0xFF) {
    case SQLITE_READONLY:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return MakeError(ErrorKind::kPermission, text::Format("记录库 {} 不可写: {}", path, message));
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return MakeError(ErrorKind::kBusy, text::Format("记录库 {} 正被其他程序锁住: {}", path, message));
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      // A file that is not a database, or is damaged, is reported as bad input rather than as a
      // passing I/O failure.
      return MakeError(ErrorKind::kBadInput, text::Format("{} 不是记录库: {}", path, message));
    default:
      return MakeError(ErrorKind::kIo, text::Format("记录库 {} 出错: {}", path, message));
  }
}

Error LastError(sqlite3* db, const std::string& path) {
  // Extended codes are switched on at open, and SqliteError masks them back to the primary code.
  return SqliteError(sqlite3_extended_errcode(db), sqlite3_errmsg(db), path);
}

using Value = std::variant<std::monostate, int64_t, double, std::string>;

// One prepared statement; its parameters $1, $2, ... bound by their names,
// which holds whatever order they stand in.
class Statement {
 public:
  // path_ is a reference, so the given string must outlive the statement; every caller here passes
  // a string that lives at least as long as the statement's scope.
  Statement(sqlite3* db, const std::string& path) : db_(db), path_(path) {}
  // sqlite3_finalize on a null handle is a no-op, so a statement that was never prepared, or
  // failed to prepare, is destroyed without harm.
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Result<void> Prepare(std::string_view sql) {
    // Passing the size lets a string_view without a terminator work; only the first SQL statement
    // in the text is compiled, and any text after it is ignored.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement_, nullptr) != SQLITE_OK) {
      return LastError(db_, path_);
    }
    return {};
  }

  // The nth value goes to $n; a parameter left without a value stays NULL, and a value with no
  // matching $n is an error.
  Result<void> Bind(std::initializer_list<Value> values) {
    int n = 0;
    for (const Value& value : values) {
      ++n;
      // Built in two steps: GCC 12 warns falsely about "$" + std::to_string.
      std::string name = "$";
      name += std::to_string(n);
      const int index = sqlite3_bind_parameter_index(statement_, name.c_str());
      // An index of 0 means the SQL has no parameter of that name.
      if (index == 0) return MakeError(ErrorKind::kIo, text::Format("记录库 {} 出错: {}", path_, name));
      int rc = SQLITE_OK;
      if (const auto* integer = std::get_if<int64_t>(&value)) {
        rc = sqlite3_bind_int64(statement_, index, *integer);
      } else if (const auto* real = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(statement_, index, *real);
      } else if (const auto* textValue = std::get_if<std::string>(&value)) {
        // SQLITE_TRANSIENT makes SQLite copy the text, because the initializer list's strings are
        // gone by the time Step runs.
        rc = sqlite3_bind_text(statement_, index, textValue->data(), static_cast<int>(textValue->size()),
                               SQLITE_TRANSIENT);
      } else {
        // A std::monostate value binds SQL NULL.
        rc = sqlite3_bind_null(statement_, index);
      }
      if (rc != SQLITE_OK) return LastError(db_, path_);
    }
    return {};
  }

  // True with a row, false when done.
  Result<bool> Step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return LastError(db_, path_);
  }

  bool IsNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  int64_t Integer(int column) const { return sqlite3_column_int64(statement_, column); }
  double Real(int column) const { return sqlite3_column_double(statement_, column); }
  std::string Text(int column) const {
    // A NULL column yields a null pointer, read here as an empty string. Reading the byte count
    // after the text gives its true length, including any zero bytes.
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return bytes == nullptr ? std::string() : std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
  }

 private:
  sqlite3* db_;
  const std::string& path_;
  sqlite3_stmt* statement_ = nullptr;
};

// Runs a statement that returns nothing (or whose rows do not matter).
Result<void> Run(sqlite3* db, const std::string& path, std::string_view sql, std::initializer_list<Value> values = {}) {
  Statement statement(db, path);
  if (Result<void> prepared = statement.Prepare(sql); !prepared) return prepared;
  if (Result<void> bound = statement.Bind(values); !bound) return bound;
  while (true) {
    Result<bool> row = statement.Step();
    if (!row) return row.error();
    if (!*row) return {};
  }
}

// The first column of the first row, or none.
Result<std::optional<int64_t>> QueryInteger(sqlite3* db, const std::string& path, std::string_view sql,
                                            std::initializer_list<Value> values = {}) {
  Statement statement(db, path);
  if (Result<void> prepared = statement.Prepare(sql); !prepared) return prepared.error();
  if (Result<void> bound = statement.Bind(values); !bound) return bound.error();
  Result<bool> row = statement.Step();
  if (!row) return row.error();
  // A query with no row and a row whose first value is NULL both give an empty optional; MAX over
  // no rows, for instance, returns one NULL row.
  if (!*row || statement.IsNull(0)) return std::optional<int64_t>();
  return std::optional<int64_t>(statement.Integer(0));
}

// A write transaction that rolls back unless committed.
class Transaction {
 public:
  Transaction(sqlite3* db, const std::string& path) : db_(db), path_(path) {}
  ~Transaction() {
    // The destructor cannot report an error, so a failed rollback is dropped.
    if (open_) (void)Run(db_, path_, sql::kRollback);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Result<void> Begin() {
    Result<void> begun = Run(db_, path_, sql::kBeginImmediate);
    // open_ records whether the destructor owes a rollback; a BEGIN that failed leaves nothing to
    // undo.
    open_ = begun.ok();
    return begun;
  }
  Result<void> Commit() {
    Result<void> committed = Run(db_, path_, sql::kCommit);
    // A failed COMMIT leaves the transaction open; the destructor ends it.
    if (committed) open_ = false;
    return committed;
  }

 private:
  sqlite3* db_;
  const std::string& path_;
  bool open_ = false;
};

class SqliteSchema : public SchemaTarget {
 public:
  SqliteSchema(sqlite3* db, const std::string& path) : db_(db), path_(path) {}

  Result<int> Version() override {
    // The schema_version table marks a store. Without it, a file with no tables at all counts as
    // empty (version 0), and a file with other tables is refused.
    Result<std::optional<int64_t>> has = QueryInteger(db_, path_, sql::kSqliteHasTable, {std::string("schema_version")});
    if (!has) return has.error();
    if (has->value_or(0) == 0) {
      Result<std::optional<int64_t>> tables = QueryInteger(db_, path_, sql::kSqliteCountTables);
      if (!tables) return tables.error();
      if (tables->value_or(0) != 0) {
        return MakeError(ErrorKind::kBadInput, text::Format("{} 不是记录库: 其中已有其他程序的表", path_));
      }
      return 0;
    }
    Result<std::optional<int64_t>> version = QueryInteger(db_, path_, sql::kSelectSchemaVersion);
    if (!version) return version.error();
    // A schema_version table that exists but has no row reads as version 0.
    return static_cast<int>(version->value_or(0));
  }

  Result<void> Apply(const Migration& migration) override {
    Transaction transaction(db_, path_);
    if (Result<void> begun = transaction.Begin(); !begun) return begun;
    // The version is read again inside the transaction. If another process reached this migration
    // after Upgrade's first read, the call succeeds without running the statements twice.
    Result<int> version = Version();
    if (!version) return version.error();
    if (*version >= migration.version) return {};
    // This runs before every migration's statements, so on an empty database the version table is
    // made in the same transaction as version 1.
    if (Result<void> done = Run(db_, path_, sql::kCreateSchemaVersion); !done) return done;
    for (std::string_view statement : migration.statements) {
      if (Result<void> done = Run(db_, path_, statement); !done) return done;
    }
    // Deleting before inserting leaves a single version row.
    if (Result<void> done = Run(db_, path_, sql::kDeleteSchemaVersion); !done) return done;
    if (Result<void> done = Run(db_, path_, sql::kInsertSchemaVersion, {int64_t{migration.version}}); !done) {
      return done;
    }
    // Every early return above leaves the transaction open, and its destructor rolls back, so a
    // half-applied migration is not kept.
    return transaction.Commit();
  }

 private:
  sqlite3* db_;
  const std::string& path_;
};

// The lock that holds a station's name: the system drops it with the
// process, however the process ends.
class FlockClaim : public StationClaim {
 public:
  explicit FlockClaim(int fd) : fd_(fd) {}
  // Closing the descriptor releases the flock, which ends the claim.
  ~FlockClaim() override { close(fd_); }
  FlockClaim(const FlockClaim&) = delete;
  FlockClaim& operator=(const FlockClaim&) = delete;

 private:
  int fd_;
};

Value Optional(const std::optional<uint32_t>& value) {
  // A uint32_t always fits in int64_t without changing sign; an empty optional becomes NULL.
  return value ? Value(int64_t{*value}) : Value();
}

class SqliteStore : public Spool {
 public:
  SqliteStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  ~SqliteStore() override { sqlite3_close_v2(db_); }
  SqliteStore(const SqliteStore&) = delete;
  SqliteStore& operator=(const SqliteStore&) = delete;

  Result<std::unique_ptr<StationClaim>> ClaimStation(const std::string& station) override {
    if (station.empty()) return MakeError(ErrorKind::kBadInput, std::string(text::Say("工作站名称不能为空")));
    std::lock_guard lock(mutex_);
    // The lock file sits beside the database, one per station name; for example, path "runs.db"
    // gives "runs.db.station-" + FileSafeName(station) + ".lock".
    const std::string lockPath = path_ + ".station-" + FileSafeName(station) + ".lock";
    // O_CLOEXEC keeps a child process from inheriting the descriptor and holding the lock after
    // this process ends.
    const int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      const int error = errno;
      return MakeError(error == EACCES || error == EPERM || error == EROFS ? ErrorKind::kPermission : ErrorKind::kIo,
                       text::Format("无法创建工作站的锁文件 {}: {}", lockPath, std::strerror(error)));
    }
    // The claim owns the descriptor before flock is tried, so every early return below closes it.
    auto claim = std::make_unique<FlockClaim>(fd);
    // flock locks belong to the open file, so a second claim on the same name fails here even from
    // within this process, because it opens the file anew.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error != EWOULDBLOCK) {
        return MakeError(ErrorKind::kIo, text::Format("无法锁定工作站的锁文件 {}: {}", lockPath, std::strerror(error)));
      }
      // The busy message names the holder from the host, process and time that the holder's upsert
      // below wrote.
      return MakeError(ErrorKind::kBusy, Holder(station));
    }
    // Writing the row is also the proof that this store takes writes.
    if (Result<void> done = Run(db_, path_, sql::kUpsertStation,
                                {station, HostName(), int64_t{getpid()}, NowIso()});
        !done) {
      return done.error();
    }
    return std::unique_ptr<StationClaim>(std::move(claim));
  }

  Result<NumberGrant> AllocateNumber(const SeriesKey& series, uint32_t chipSerial, uint64_t first,
                                     std::optional<uint64_t> last) override {
    // The range is checked before the lock, since it needs no database.
    const Result<uint64_t> seriesEnd = SeriesEnd(first, last);
    if (!seriesEnd) return seriesEnd.error();
    const uint64_t end = *seriesEnd;
    std::lock_guard lock(mutex_);
    Transaction transaction(db_, path_);
    if (Result<void> begun = transaction.Begin(); !begun) return begun.error();
    Result<std::optional<int64_t>> held =
        QueryInteger(db_, path_, sql::kSelectChipNumber, {series.recipe, series.place, int64_t{chipSerial}});
    if (!held) return held.error();
    if (*held) {
      NumberGrant grant;
      grant.number = static_cast<uint64_t>(**held);
      grant.again = true;
      return grant;  // nothing written: the transaction rolls back
    }
    Result<std::optional<int64_t>> largest =
        QueryInteger(db_, path_, sql::kSelectLargestNumber, {series.recipe, series.place});
    if (!largest) return largest.error();
    NumberGrant grant;
    // For example, first 100 and end 200: largest 41 gives 100, and largest 200 gives 201, which
    // passes the end, so the result is exhausted and nothing is written.
    const std::optional<uint64_t> next = NextNumber(*largest, first, end);
    if (!next) {
      grant.kind = NumberGrant::Kind::kExhausted;
      return grant;
    }
    if (Result<void> done = Run(db_, path_, sql::kInsertNumber,
                                {series.recipe, series.place, static_cast<int64_t>(*next), int64_t{chipSerial}, NowIso()});
        !done) {
      return done.error();
    }
    // The number is reported only after the commit. A failed commit returns its error, the
    // destructor rolls back, and no grant names an unwritten number.
    if (Result<void> committed = transaction.Commit(); !committed) return committed.error();
    grant.number = *next;
    return grant;
  }

  Result<void> AddAttempt(const AttemptRow& row) override {
    std::lock_guard lock(mutex_);
    // The values follow kInsertAttempt's $1 to $16. An empty id is stored as NULL, and Rows reads
    // NULL back as an empty id, so the row round-trips.
    return Run(db_, path_, sql::kInsertAttempt,
               {row.time, row.station, row.port, row.recipe, row.recipeSha256, Optional(row.chipSerial),
                Optional(row.chipId), row.bootVersion ? Value(*row.bootVersion) : Value(), int64_t{row.attempt},
                row.result, StepsJson(row.steps), ImagesJson(row.images),
                row.number ? Value(static_cast<int64_t>(*row.number)) : Value(), row.seconds, row.toolVersion,
                row.id.empty() ? Value() : Value(row.id)});
  }

  Result<std::vector<AttemptRow>> Attempts(const std::string& since) override {
    std::lock_guard lock(mutex_);
    return Rows(sql::kSelectAttempts, {since});
  }

  Result<std::vector<AttemptRow>> Oldest(size_t limit) override {
    std::lock_guard lock(mutex_);
    // The limit is bound as int64, the only integer type Bind accepts.
    return Rows(sql::kSpoolOldest, {static_cast<int64_t>(limit)});
  }

  Result<void> Remove(const std::string& id) override {
    std::lock_guard lock(mutex_);
    return Run(db_, path_, sql::kSpoolRemove, {id});
  }

  Result<size_t> Count() override {
    std::lock_guard lock(mutex_);
    Result<std::optional<int64_t>> count = QueryInteger(db_, path_, sql::kSpoolCount);
    if (!count) return count.error();
    // A NULL count reads as 0.
    return static_cast<size_t>(count->value_or(0));
  }

 private:
  // The attempts a query selects, its columns in kSelectAttempts' order.
  Result<std::vector<AttemptRow>> Rows(std::string_view query, std::initializer_list<Value> values) {
    Statement statement(db_, path_);
    if (Result<void> prepared = statement.Prepare(query); !prepared) return prepared.error();
    if (Result<void> bound = statement.Bind(values); !bound) return bound.error();
    std::vector<AttemptRow> rows;
    while (true) {
      Result<bool> more = statement.Step();
      if (!more) return more.error();
      if (!*more) return rows;
      AttemptRow row;
      row.time = statement.Text(0);
      row.station = statement.Text(1);
      row.port = statement.Text(2);
      row.recipe = statement.Text(3);
      row.recipeSha256 = statement.Text(4);
      // The chip fields are written from uint32_t values, so narrowing back to uint32_t restores
      // them.
      if (!statement.IsNull(5)) row.chipSerial = static_cast<uint32_t>(statement.Integer(5));
      if (!statement.IsNull(6)) row.chipId = static_cast<uint32_t>(statement.Integer(6));
      if (!statement.IsNull(7)) row.bootVersion = statement.Text(7);
      row.attempt = static_cast<int>(statement.Integer(8));
      row.result = statement.Text(9);
      // One damaged JSON column fails the whole query, not just that row, and the error names the
      // row by its time.
      if (!ReadSteps(statement.Text(10), row.steps) || !ReadImages(statement.Text(11), row.images)) {
        return MakeError(ErrorKind::kBadInput,
                         text::Format("记录库 {} 中 {} 的尝试记录已损坏", path_, row.time));
      }
      if (!statement.IsNull(12)) row.number = static_cast<uint64_t>(statement.Integer(12));
      row.seconds = statement.Real(13);
      row.toolVersion = statement.Text(14);
      if (!statement.IsNull(15)) row.id = statement.Text(15);
      rows.push_back(std::move(row));
    }
  }

  // Who holds a station's name, from the row its holder wrote.
  std::string Holder(const std::string& station) {
    Statement statement(db_, path_);
    // Any failure reading the holder's row falls back to the generic message below; the claim
    // error stays kBusy either way.
    if (statement.Prepare(sql::kSelectStation) && statement.Bind({station})) {
      if (Result<bool> row = statement.Step(); row && *row) {
        return text::Format("工作站 {} 已在运行 (主机 {}, 进程 {}, 自 {} 起), 记录库 {}", station, statement.Text(0),
                            statement.Integer(1), statement.Text(2), path_);
      }
    }
    return text::Format("工作站 {} 已在另一个进程中运行, 记录库 {}", station, path_);
  }

  sqlite3* db_;
  const std::string path_;
  std::mutex mutex_;
};

Result<std::unique_ptr<SqliteStore>> OpenSqlite(const std::string& path, OpenMode mode) {
  std::error_code ignored;
  // Without this check, opening a missing file without the create flag would fail as
  // SQLITE_CANTOPEN and be reported as a permission error instead of not found.
  if (mode == OpenMode::kExisting && !std::filesystem::exists(path, ignored)) {
    return MakeError(ErrorKind::kNotFound, text::Format("记录库 {} 不存在", path));
  }
  if (std::filesystem::is_directory(path, ignored)) {
    return MakeError(ErrorKind::kBadInput, text::Format("{} 是文件夹, 不是记录库", path));
  }
  sqlite3* db = nullptr;
  // FULLMUTEX is SQLite's serialized mode. Only kCreate may make a new file.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (mode == OpenMode::kCreate ? SQLITE_OPEN_CREATE : 0);
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The handle can be null when SQLite could not allocate one, and closing a null handle is a
    // no-op. The message is copied before the handle closes.
    const std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // A name with no folder part is relative to the working folder, checked as ".".
    if (mode == OpenMode::kCreate && access(folder.empty() ? "." : folder.c_str(), W_OK) != 0) {
      return MakeError(ErrorKind::kPermission,
                       text::Format("无法创建记录库 {}: 文件夹 {} 不可写", path, folder.empty() ? "." : folder));
    }
    return SqliteError(rc, message, path);
  }
  // Wrapping the handle now means every error return below closes it through the store's
  // destructor.
  auto store = std::make_unique<SqliteStore>(db, path);
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  {
    Statement statement(db, path);
    if (Result<void> prepared = statement.Prepare("PRAGMA journal_mode=WAL"); !prepared) return prepared.error();
    Result<bool> row = statement.Step();
    if (!row) return row.error();
    // A file this process may only read stays in its mode; the report reads it.
    if (*row && statement.Text(0) != "wal" && !sqlite3_db_readonly(db, "main")) {
      return MakeError(ErrorKind::kIo, text::Format("记录库 {} 无法使用 WAL 日志模式 ({})", path, statement.Text(0)));
    }
  }
  if (Result<void> done = Run(db, path, "PRAGMA synchronous=FULL"); !done) return done.error();
  SqliteSchema schema(db, path);
  // A store is handed out only once its schema is at the version this program writes.
  if (Result<void> upgraded = Upgrade(schema, Migrations(), path); !upgraded) return upgraded.error();
  return store;
}

}  // namespace

Result<std::unique_ptr<Store>> OpenSqliteStore(const std::string& path, OpenMode mode) {
  Result<std::unique_ptr<SqliteStore>> opened = OpenSqlite(path, mode);
  if (!opened) return opened.error();
  return std::unique_ptr<Store>(std::move(*opened));
}

Result<std::unique_ptr<Spool>> OpenSqliteSpool(const std::string& path) {
  // A spool is always opened with kCreate, and the same SqliteStore serves as both the Store and
  // the Spool.
  Result<std::unique_ptr<SqliteStore>> opened = OpenSqlite(path, OpenMode::kCreate);
  if (!opened) return opened.error();
  return std::unique_ptr<Spool>(std::move(*opened));
}

}  // namespace corvel::store
