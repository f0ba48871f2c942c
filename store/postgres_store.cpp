// The PostgreSQL engine, which the stations of a line share: one connection
// per store, guarded by a mutex (the station runs a thread per port). The
// server may go away (a restart, the network): a call then answers
// kUnreachable within the connection's timeouts, and later calls reconnect
// by themselves; one that finds its connection cut by a restart reconnects
// and runs once more at once, which is safe because numbers go by the chip
// and attempts by their id.
#include <libpq-fe.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "store/row_text.h"
#include "store/schema.h"
#include "store/series.h"
#include "store/statements.h"
#include "store/store.h"
#include "text/message.h"

namespace corvel::store {

namespace {

// A server that is away is tried again at most this often, so that every
// port of a station does not wait out a connection that will fail.
constexpr auto kReconnectPause = std::chrono::seconds(1);

// An allocation that keeps losing to other stations' allocations gives up
// after this long; each try waits a random 1-20 ms first, so that the
// stations that clashed do not clash again.
constexpr int kAllocateForSeconds = 30;
constexpr int kBackoffMinMs = 1;
constexpr int kBackoffMaxMs = 20;

// Ours, before the user's address so that whatever it says wins: a call
// never waits longer than these for a server that has gone.
constexpr std::pair<const char*, const char*> kConnectDefaults[] = {
    {"connect_timeout", "5"},  {"keepalives", "1"},           {"keepalives_idle", "5"},
    {"keepalives_interval", "2"}, {"keepalives_count", "3"}, {"tcp_user_timeout", "10000"},
    {"application_name", "corvel-dl"},
};

constexpr std::string_view kOurTables[] = {"attempts", "numbers", "stations"};

using Value = std::variant<std::monostate, int64_t, double, std::string>;

struct ClearResult {
  void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, ClearResult>;

// libpq's message on one line.
std::string OneLine(const char* message) {
  std::string line;
  for (const char* c = message == nullptr ? "" : message; *c != '\0'; ++c) {
    if (*c == '\n' || *c == '\t' || *c == '\r') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += *c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// The server has gone or is going: its connection errors, its shutdowns.
bool IsServerAway(std::string_view state) {
  return state.starts_with("08") || state == "57P01" || state == "57P02" || state == "57P03";
}

// Another transaction won (a serialization failure, a deadlock, the same
// number or chip inserted first): the allocation is tried again.
bool IsConflict(std::string_view state) { return state == "40001" || state == "40P01" || state == "23505"; }

// The address as one word to paste after --db.
std::string ShellWord(const std::string& text) {
  if (!text.empty() && text.find_first_of(" \t'\"\\$`&;|<>()*?!#~") == std::string::npos) return text;
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::optional<int64_t> ParseInteger(const char* text) {
  int64_t value = 0;
  const char* end = text + std::char_traits<char>::length(text);
  const auto [at, error] = std::from_chars(text, end, value);
  if (error != std::errc() || at != end) return std::nullopt;
  return value;
}

// Decimal text whatever the process's locale, exact both ways.
std::string RealText(double value) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : "NaN";
}

double ParseReal(const char* text) {
  double value = 0;
  (void)std::from_chars(text, text + std::char_traits<char>::length(text), value);
  return value;
}

// The one connection: made when needed, dropped as soon as a call finds it
// broken, so that the next call makes a new one.
class Connection {
 public:
  explicit Connection(std::string conninfo) : conninfo_(std::move(conninfo)), name_(StoreDisplayName(conninfo_)) {}
  ~Connection() { Drop(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string& name() const { return name_; }
  bool up() const { return conn_ != nullptr; }
  // The SQLSTATE of the last statement that failed ("" when it had none).
  const std::string& state() const { return state_; }

  // Connects unless connected; a failed try is not repeated within
  // kReconnectPause, the calls in between fail at once.
  Result<void> Connect() {
    if (conn_ != nullptr) return {};
    state_.clear();
    const auto now = std::chrono::steady_clock::now();
    if (connectFailed_ && now - lastTry_ < kReconnectPause) return Unreachable();
    lastTry_ = now;
    std::vector<const char*> keywords;
    std::vector<const char*> values;
    for (const auto& [keyword, value] : kConnectDefaults) {
      keywords.push_back(keyword);
      values.push_back(value);
    }
    keywords.push_back("dbname");
    values.push_back(conninfo_.c_str());
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* conn = PQconnectdbParams(keywords.data(), values.data(), 1);
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
      lastFailure_ = conn == nullptr ? "out of memory" : OneLine(PQerrorMessage(conn));
      PQfinish(conn);
      connectFailed_ = true;
      return Unreachable();
    }
    // The server's notices (a ROLLBACK with nothing to roll back) are not
    // the station's output.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    conn_ = conn;
    connectFailed_ = false;
    Result<PgResult> set = Exec(sql::kPostgresLockTimeout);
    if (!set) return set.error();
    return {};
  }

  void Drop() {
    if (conn_ != nullptr) PQfinish(conn_);
    conn_ = nullptr;
  }

  // Runs one statement, its parameters as text (NULL for none).
  Result<PgResult> Exec(std::string_view sql, std::initializer_list<Value> values = {}) {
    state_.clear();
    if (conn_ == nullptr) return Unreachable();
    std::vector<std::string> texts;
    texts.reserve(values.size());  // the pointers below stay valid
    std::vector<const char*> params;
    for (const Value& value : values) {
      if (const auto* integer = std::get_if<int64_t>(&value)) {
        texts.push_back(std::to_string(*integer));
      } else if (const auto* real = std::get_if<double>(&value)) {
        texts.push_back(RealText(*real));
      } else if (const auto* textValue = std::get_if<std::string>(&value)) {
        texts.push_back(*textValue);
      } else {
        params.push_back(nullptr);
        continue;
      }
      params.push_back(texts.back().c_str());
    }
    const std::string statement(sql);
    PgResult result(PQexecParams(conn_, statement.c_str(), static_cast<int>(params.size()), nullptr, params.data(),
                                 nullptr, nullptr, 0));
    if (result != nullptr) {
      const ExecStatusType status = PQresultStatus(result.get());
      if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
    }
    return Failed(result.get());
  }

  // The first column of the first row, or none (no row, or NULL).
  Result<std::optional<int64_t>> QueryInteger(std::string_view sql, std::initializer_list<Value> values = {}) {
    Result<PgResult> result = Exec(sql, values);
    if (!result) return result.error();
    if (PQntuples(result->get()) == 0 || PQgetisnull(result->get(), 0, 0)) return std::optional<int64_t>();
    const std::optional<int64_t> value = ParseInteger(PQgetvalue(result->get(), 0, 0));
    if (!value) {
      return MakeError(ErrorKind::kIo, text::Format("记录库 {} 出错: {}", name_, PQgetvalue(result->get(), 0, 0)));
    }
    return value;
  }

 private:
  Error Unreachable() const {
    return MakeError(ErrorKind::kUnreachable, text::Format("记录库 {} 无法连接: {}", name_, lastFailure_));
  }

  // What failed, as what the user can do about it; the server's message kept.
  Error Failed(const PGresult* result) {
    const char* state = result != nullptr ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    state_ = state != nullptr ? state : "";
    std::string message = OneLine(result != nullptr ? PQresultErrorMessage(result) : nullptr);
    if (message.empty()) message = OneLine(PQerrorMessage(conn_));
    // Without an SQLSTATE the failure is libpq's own, not the server's answer:
    // the connection (a server that quit under it writes nothing, and libpq
    // may still call the connection good after "server closed the connection
    // unexpectedly"). It is made again, as for a server that said it is going.
    if (result == nullptr || state_.empty() || IsServerAway(state_) || PQstatus(conn_) == CONNECTION_BAD) {
      lastFailure_ = message;
      Drop();
      return Unreachable();
    }
    if (state_ == "42501") {
      return MakeError(ErrorKind::kPermission, text::Format("记录库 {} 不可写: {}", name_, message));
    }
    if (state_ == "55P03") {
      return MakeError(ErrorKind::kBusy, text::Format("记录库 {} 正被其他程序锁住: {}", name_, message));
    }
    return MakeError(ErrorKind::kIo, text::Format("记录库 {} 出错: {}", name_, message));
  }

  const std::string conninfo_;
  const std::string name_;
  PGconn* conn_ = nullptr;
  std::string state_;
  std::string lastFailure_;
  bool connectFailed_ = false;
  std::chrono::steady_clock::time_point lastTry_;
};

Result<void> Done(const Result<PgResult>& result) {
  if (!result) return result.error();
  return {};
}

// A transaction that rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& connection) : connection_(connection) {}
  ~Transaction() {
    if (open_ && connection_.up()) (void)connection_.Exec(sql::kRollback);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  Result<void> Begin(std::string_view begin) {
    Result<void> begun = Done(connection_.Exec(begin));
    open_ = begun.ok();
    return begun;
  }
  Result<void> Commit() {
    Result<void> committed = Done(connection_.Exec(sql::kCommit));
    if (committed) open_ = false;
    return committed;
  }

 private:
  Connection& connection_;
  bool open_ = false;
};

class PostgresSchema : public SchemaTarget {
 public:
  explicit PostgresSchema(Connection& connection) : connection_(connection) {}

  Result<int> Version() override {
    // Our tables first, schema_version after: a migration that another
    // station commits between the two reads made them all at once, so
    // whenever ours are seen its version is seen too.
    std::optional<std::string_view> ours;
    for (std::string_view table : kOurTables) {
      Result<bool> has = HasTable(std::string(table));
      if (!has) return has.error();
      if (*has) {
        ours = table;
        break;
      }
    }
    Result<bool> has = HasTable("schema_version");
    if (!has) return has.error();
    if (!*has) {
      // Other programs' tables are welcome (a factory's shared database);
      // ours without their version are a store damaged or half made by hand.
      if (ours) {
        return MakeError(ErrorKind::kBadInput, text::Format("{} 不是记录库: 其中有表 {} 却没有 schema_version 表",
                                                            connection_.name(), *ours));
      }
      return 0;
    }
    Result<std::optional<int64_t>> version = connection_.QueryInteger(sql::kSelectSchemaVersion);
    if (!version) return version.error();
    return static_cast<int>(version->value_or(0));
  }

  Result<void> Apply(const Migration& migration) override {
    Transaction transaction(connection_);
    if (Result<void> begun = transaction.Begin(sql::kBegin); !begun) return begun;
    if (Result<void> locked = Done(connection_.Exec(sql::kPostgresLockSchema)); !locked) return locked;
    Result<int> version = Version();
    if (!version) return version.error();
    if (*version >= migration.version) return {};
    if (Result<void> done = Done(connection_.Exec(sql::kCreateSchemaVersion)); !done) return done;
    for (std::string_view statement : migration.statements) {
      if (Result<void> done = Done(connection_.Exec(statement)); !done) return done;
    }
    if (Result<void> done = Done(connection_.Exec(sql::kDeleteSchemaVersion)); !done) return done;
    if (Result<void> done = Done(connection_.Exec(sql::kInsertSchemaVersion, {int64_t{migration.version}})); !done) {
      return done;
    }
    return transaction.Commit();
  }

 private:
  Result<bool> HasTable(const std::string& table) {
    Result<std::optional<int64_t>> count = connection_.QueryInteger(sql::kPostgresHasTable, {table});
    if (!count) return count.error();
    return count->value_or(0) != 0;
  }

  Connection& connection_;
};

Value Optional(const std::optional<uint32_t>& value) { return value ? Value(int64_t{*value}) : Value(); }

class PostgresStore;

// A station's name, held by a session lock on the store's connection. It
// refers to its store, so it must not outlive it.
class PostgresClaim : public StationClaim {
 public:
  PostgresClaim(PostgresStore& store, std::string station) : store_(store), station_(std::move(station)) {}
  ~PostgresClaim() override;
  PostgresClaim(const PostgresClaim&) = delete;
  PostgresClaim& operator=(const PostgresClaim&) = delete;

 private:
  PostgresStore& store_;
  std::string station_;
};

class PostgresStore : public Store {
 public:
  explicit PostgresStore(std::string conninfo) : connection_(std::move(conninfo)), random_(std::random_device{}()) {}
  PostgresStore(const PostgresStore&) = delete;
  PostgresStore& operator=(const PostgresStore&) = delete;

  Result<void> Open(OpenMode mode) {
    std::lock_guard lock(mutex_);
    if (Result<void> connected = connection_.Connect(); !connected) return connected;
    PostgresSchema schema(connection_);
    if (mode == OpenMode::kCreate) return Upgrade(schema, Migrations(), connection_.name());
    // A reader never creates nor upgrades: it may be a role that only reads.
    Result<int> version = schema.Version();
    if (!version) return version.error();
    const int current = CurrentSchemaVersion();
    const std::string& name = connection_.name();
    if (*version == 0) {
      return MakeError(ErrorKind::kNotFound, text::Format("{} 中还没有记录库: 请运行 corvel-dl db upgrade --db {}",
                                                          name, ShellWord(name)));
    }
    if (*version < current) {
      return MakeError(ErrorKind::kBadInput,
                       text::Format("记录库 {} 的版本为 {}, 本程序需要版本 {}: 请运行 corvel-dl db upgrade --db {}",
                                    name, *version, current, ShellWord(name)));
    }
    if (*version > current) {
      return MakeError(ErrorKind::kBadInput,
                       text::Format("记录库 {} 的版本为 {}, 本程序只支持到版本 {}: 请使用更新版本的 corvel-dl", name,
                                    *version, current));
    }
    return {};
  }

  Result<std::unique_ptr<StationClaim>> ClaimStation(const std::string& station) override {
    if (station.empty()) return MakeError(ErrorKind::kBadInput, std::string(text::Say("工作站名称不能为空")));
    return Call<std::unique_ptr<StationClaim>>([&]() -> Result<std::unique_ptr<StationClaim>> {
      if (claims_.contains(station)) return MakeError(ErrorKind::kBusy, Holder(station));
      Result<bool> taken = TryLock(station);
      if (!taken) return taken.error();
      if (!*taken) return MakeError(ErrorKind::kBusy, Holder(station));
      // Writing the row is also the proof that this role may write.
      Result<void> written =
          Done(connection_.Exec(sql::kUpsertStation, {station, HostName(), int64_t{getpid()}, NowIso()}));
      if (!written) {
        if (connection_.up()) (void)connection_.Exec(sql::kPostgresUnlockStation, {station});
        return written.error();
      }
      claims_.insert(station);
      return std::unique_ptr<StationClaim>(std::make_unique<PostgresClaim>(*this, station));
    });
  }

  Result<NumberGrant> AllocateNumber(const SeriesKey& series, uint32_t chipSerial, uint64_t first,
                                     std::optional<uint64_t> last) override {
    const Result<uint64_t> seriesEnd = SeriesEnd(first, last);
    if (!seriesEnd) return seriesEnd.error();
    const uint64_t end = *seriesEnd;
    return Call<NumberGrant>([&]() -> Result<NumberGrant> {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kAllocateForSeconds);
      while (true) {
        {
          Transaction transaction(connection_);
          Result<NumberGrant> grant = AllocateOnce(transaction, series, chipSerial, first, end);
          // The state before the rollback's own statement clears it.
          if (grant || !IsConflict(connection_.state())) return grant;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
          return MakeError(ErrorKind::kBusy, text::Format("记录库 {} 正忙: {} 秒内未能分配编号", connection_.name(),
                                                          kAllocateForSeconds));
        }
        std::uniform_int_distribution<int> backoff(kBackoffMinMs, kBackoffMaxMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(backoff(random_)));
      }
    });
  }

  Result<void> AddAttempt(const AttemptRow& row) override {
    return Call<void>([&] {
      return Done(connection_.Exec(
          sql::kInsertAttempt,
          {row.time, row.station, row.port, row.recipe, row.recipeSha256, Optional(row.chipSerial),
           Optional(row.chipId), row.bootVersion ? Value(*row.bootVersion) : Value(), int64_t{row.attempt}, row.result,
           StepsJson(row.steps), ImagesJson(row.images),
           row.number ? Value(static_cast<int64_t>(*row.number)) : Value(), row.seconds, row.toolVersion,
           row.id.empty() ? Value() : Value(row.id)}));
    });
  }

  Result<std::vector<AttemptRow>> Attempts(const std::string& since) override {
    return Call<std::vector<AttemptRow>>([&]() -> Result<std::vector<AttemptRow>> {
      Result<PgResult> result = connection_.Exec(sql::kSelectAttempts, {since});
      if (!result) return result.error();
      return Rows(result->get());
    });
  }

  // The claim of `station` given up: its lock released if this connection
  // still holds it.
  void Release(const std::string& station) {
    std::lock_guard lock(mutex_);
    claims_.erase(station);
    const bool held = pending_.erase(station) == 0;
    if (held && connection_.up()) (void)connection_.Exec(sql::kPostgresUnlockStation, {station});
  }

 private:
  // Runs `work` on a connection ready for it: made again if it was lost, and
  // holding again the names this store had claimed. A connection that breaks
  // during the work (the server restarted) is made again and the work run
  // once more at once.
  template <class T, class Work>
  Result<T> Call(Work work) {
    std::lock_guard lock(mutex_);
    for (int round = 0;; ++round) {
      const bool wasUp = connection_.up();
      if (Result<void> ready = Ready(); !ready) return ready.error();
      Result<T> result = work();
      if (result || result.error().kind != ErrorKind::kUnreachable || !wasUp || round > 0) return result;
    }
  }

  Result<void> Ready() {
    const bool wasUp = connection_.up();
    if (Result<void> connected = connection_.Connect(); !connected) return connected;
    // A new connection holds none of the old one's locks.
    if (!wasUp) pending_ = claims_;
    while (!pending_.empty()) {
      const std::string station = *pending_.begin();
      Result<bool> taken = TryLock(station);
      if (!taken) return taken.error();
      // Another process took the name while the connection was away.
      if (!*taken) return MakeError(ErrorKind::kBusy, Holder(station));
      pending_.erase(station);
    }
    return {};
  }

  Result<bool> TryLock(const std::string& station) {
    Result<PgResult> result = connection_.Exec(sql::kPostgresTryLockStation, {station});
    if (!result) return result.error();
    return PQntuples(result->get()) == 1 && std::string_view(PQgetvalue(result->get(), 0, 0)) == "t";
  }

  Result<NumberGrant> AllocateOnce(Transaction& transaction, const SeriesKey& series, uint32_t chipSerial,
                                   uint64_t first, uint64_t end) {
    if (Result<void> begun = transaction.Begin(sql::kBeginSerializable); !begun) return begun.error();
    Result<std::optional<int64_t>> held =
        connection_.QueryInteger(sql::kSelectChipNumber, {series.recipe, series.place, int64_t{chipSerial}});
    if (!held) return held.error();
    NumberGrant grant;
    if (*held) {
      grant.number = static_cast<uint64_t>(**held);
      grant.again = true;
      return grant;  // nothing written: the transaction rolls back
    }
    Result<std::optional<int64_t>> largest =
        connection_.QueryInteger(sql::kSelectLargestNumber, {series.recipe, series.place});
    if (!largest) return largest.error();
    const std::optional<uint64_t> next = NextNumber(*largest, first, end);
    if (!next) {
      grant.kind = NumberGrant::Kind::kExhausted;
      return grant;
    }
    if (Result<void> done = Done(connection_.Exec(sql::kInsertNumber, {series.recipe, series.place,
                                                                       static_cast<int64_t>(*next),
                                                                       int64_t{chipSerial}, NowIso()}));
        !done) {
      return done.error();
    }
    if (Result<void> committed = transaction.Commit(); !committed) return committed.error();
    grant.number = *next;
    return grant;
  }

  // The attempts of a result, its columns in kSelectAttempts' order.
  Result<std::vector<AttemptRow>> Rows(const PGresult* result) {
    const auto text = [&](int row, int column) { return std::string(PQgetvalue(result, row, column)); };
    const auto isNull = [&](int row, int column) { return PQgetisnull(result, row, column) != 0; };
    const auto integer = [&](int row, int column) {
      return ParseInteger(PQgetvalue(result, row, column)).value_or(0);
    };
    std::vector<AttemptRow> rows;
    const int count = PQntuples(result);
    rows.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      AttemptRow row;
      row.time = text(i, 0);
      row.station = text(i, 1);
      row.port = text(i, 2);
      row.recipe = text(i, 3);
      row.recipeSha256 = text(i, 4);
      if (!isNull(i, 5)) row.chipSerial = static_cast<uint32_t>(integer(i, 5));
      if (!isNull(i, 6)) row.chipId = static_cast<uint32_t>(integer(i, 6));
      if (!isNull(i, 7)) row.bootVersion = text(i, 7);
      row.attempt = static_cast<int>(integer(i, 8));
      row.result = text(i, 9);
      if (!ReadSteps(text(i, 10), row.steps) || !ReadImages(text(i, 11), row.images)) {
        return MakeError(ErrorKind::kBadInput,
                         text::Format("记录库 {} 中 {} 的尝试记录已损坏", connection_.name(), row.time));
      }
      if (!isNull(i, 12)) row.number = static_cast<uint64_t>(integer(i, 12));
      row.seconds = ParseReal(PQgetvalue(result, i, 13));
      row.toolVersion = text(i, 14);
      if (!isNull(i, 15)) row.id = text(i, 15);
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // Who holds a station's name, from the row its holder wrote.
  std::string Holder(const std::string& station) {
    if (connection_.up()) {
      if (Result<PgResult> result = connection_.Exec(sql::kSelectStation, {station});
          result && PQntuples(result->get()) == 1) {
        const PGresult* row = result->get();
        return text::Format("工作站 {} 已在运行 (主机 {}, 进程 {}, 自 {} 起), 记录库 {}", station,
                            std::string(PQgetvalue(row, 0, 0)), ParseInteger(PQgetvalue(row, 0, 1)).value_or(0),
                            std::string(PQgetvalue(row, 0, 2)), connection_.name());
      }
    }
    return text::Format("工作站 {} 已在另一个进程中运行, 记录库 {}", station, connection_.name());
  }

  Connection connection_;
  std::mutex mutex_;
  // The names this store holds, and those of them a new connection has not
  // taken again yet.
  std::set<std::string> claims_;
  std::set<std::string> pending_;
  std::minstd_rand random_;
};

PostgresClaim::~PostgresClaim() { store_.Release(station_); }

}  // namespace

Result<std::unique_ptr<Store>> OpenPostgresStore(const std::string& conninfo, OpenMode mode) {
  auto store = std::make_unique<PostgresStore>(conninfo);
  if (Result<void> opened = store->Open(mode); !opened) return opened.error();
  return std::unique_ptr<Store>(std::move(store));
}

}  // namespace corvel::store
