// The record store of a production station: every attempt on every chip, and
// the board numbers given to chips. One interface; one file per engine (SQLite
// here, a server engine beside it), the schema and its numbered migrations in
// one place (schema.cpp), the statements in one place (statements.h), written
// in the SQL every engine accepts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace corvel::store {

// One step of an attempt, as the station timed it.
struct StepRow {
  std::string name;    // "connect", "serial", "number", "app", "verify-app", ...
  std::string status;  // "ok" or the failure's kind
  double seconds = 0;
};

// An image the attempt programmed (or tried to).
struct ImageRow {
  std::string kind;  // "app", "stack", "boot", "user"
  uint32_t length = 0;
  uint16_t crc = 0;
};

// One attempt on one chip: a row, committed before its port moves on.
struct AttemptRow {
  // The attempt's own id, drawn by the station (32 hexadecimal digits): a
  // record forwarded twice (from a spool, after a lost answer) is kept once.
  // Empty in rows written before there were ids.
  std::string id;
  std::string time;  // UTC start, ISO 8601 with milliseconds: 2026-12-10T17:45:51.123Z
  std::string station;
  std::string port;  // as given on the command line
  std::string recipe;
  std::string recipeSha256;  // 64 lower-case hexadecimal digits
  std::optional<uint32_t> chipSerial;
  std::optional<uint32_t> chipId;
  std::optional<std::string> bootVersion;  // "V1.2"
  int attempt = 1;                         // 1, then 2, 3 ... for the retries of one chip
  std::string result;                      // "ok" or the failure's kind ("no-sync", "numbers-exhausted", ...)
  std::vector<StepRow> steps;
  std::vector<ImageRow> images;
  std::optional<uint64_t> number;  // the board number the chip holds in the recipe's series
  double seconds = 0;
  std::string toolVersion;
};

// A series of board numbers: a recipe's name and the number's place
// ("0x7A000:4" or "otp2:0x10:4"), so two products never share one by accident
// and a recipe's next version continues its series.
struct SeriesKey {
  std::string recipe;
  std::string place;
};

// What the allocation gave the chip.
struct NumberGrant {
  enum class Kind { kGiven, kExhausted };
  Kind kind = Kind::kGiven;
  uint64_t number = 0;  // kGiven: the chip's number
  bool again = false;   // kGiven: the chip held it already (a retry, a board seated again)
};

// The station's hold on its name in this store: released when destroyed, and
// by the system when the process dies (kill -9, a power cut), so a station
// that died never blocks its restart.
class StationClaim {
 public:
  virtual ~StationClaim() = default;
};

class Store {
 public:
  virtual ~Store() = default;

  // Claims `station` for this process: a second station of that name on the
  // same store is refused (kBusy, with a text that names it) while this one
  // lives. Also proves the store can be written: a store that cannot be is
  // refused here, before any port opens. The claim must not outlive its
  // store: the server engine releases it through the store's connection.
  virtual Result<std::unique_ptr<StationClaim>> ClaimStation(const std::string& station) = 0;

  // In one transaction: the number `chipSerial` holds in the series, or the
  // next one (FIRST at the start, never one given before, never past `last`).
  // The database's own constraints refuse two chips one number whatever the
  // code does. Safe from several threads and processes at once. Numbers are
  // the engines' BIGINT: a `first` past INT64_MAX is refused (kBadInput),
  // and a series without `last` ends at INT64_MAX.
  virtual Result<NumberGrant> AllocateNumber(const SeriesKey& series, uint32_t chipSerial, uint64_t first,
                                             std::optional<uint64_t> last) = 0;

  // Commits the attempt (durably: it survives a crash once this returns).
  virtual Result<void> AddAttempt(const AttemptRow& row) = 0;

  // Every attempt whose time is at or after `since` (the same ISO 8601 form;
  // empty: all), oldest first. Works while stations write.
  virtual Result<std::vector<AttemptRow>> Attempts(const std::string& since) = 0;
};

// A name as part of a file name: letters, digits, '-', '_' and '.' as they
// are, every other byte as %XX, so two names never share a file.
std::string FileSafeName(std::string_view name);

// A new attempt id: 32 hexadecimal digits from the system's random source.
std::string NewAttemptId();

// How a store is opened: a station creates its file when there is none; a
// reader (the report) wants an existing one and refuses a missing file
// instead of leaving an empty one behind.
enum class OpenMode { kCreate, kExisting };

// Whether `where` names a database server rather than a file: a URI
// (postgresql://, postgres://) or a libpq key=value connection string.
bool IsServerAddress(const std::string& where);

// `where` fit for a message: a URI's password, if one was given, masked.
std::string StoreDisplayName(const std::string& where);

// Opens (creating it if need be and `mode` allows) the SQLite store in
// `path`: WAL, synchronous=FULL, the schema created or upgraded to the
// current version. A file that is not a store, a newer schema, a folder that
// cannot be written: an error whose text says which, naming the file.
Result<std::unique_ptr<Store>> OpenSqliteStore(const std::string& path, OpenMode mode = OpenMode::kCreate);

// Opens the PostgreSQL store `conninfo` names (anything libpq accepts; the
// password from ~/.pgpass, PGPASSFILE or the service file). kCreate creates
// or upgrades the schema; kExisting (the report, a role that may only read)
// wants it there and current. A server that cannot be reached: kUnreachable,
// from here and from every call later, which reconnects by itself; a call
// whose answer was lost is safe to repeat (numbers go by the chip, attempts
// by their id).
Result<std::unique_ptr<Store>> OpenPostgresStore(const std::string& conninfo, OpenMode mode = OpenMode::kCreate);

// The one the address names: a server, or else a file.
Result<std::unique_ptr<Store>> OpenStore(const std::string& where, OpenMode mode = OpenMode::kCreate);

// Brings the store `where` names to this program's schema (its first
// creation included); the version it is at after.
Result<int> UpgradeStore(const std::string& where);

// A station's local spool of records kept while its server is away: a store
// file of its own (the report reads it too), read back in the order written.
class Spool : public Store {
 public:
  // Up to `limit` of the oldest records, in the order they were added.
  virtual Result<std::vector<AttemptRow>> Oldest(size_t limit) = 0;
  // Removes the record `id` (forwarded).
  virtual Result<void> Remove(const std::string& id) = 0;
  virtual Result<size_t> Count() = 0;
};

Result<std::unique_ptr<Spool>> OpenSqliteSpool(const std::string& path);

}  // namespace corvel::store
