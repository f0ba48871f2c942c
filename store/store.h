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
  // refused here, before any port opens.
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

// How a store is opened: a station creates its file when there is none; a
// reader (the report) wants an existing one and refuses a missing file
// instead of leaving an empty one behind.
enum class OpenMode { kCreate, kExisting };

// Opens (creating it if need be and `mode` allows) the SQLite store in
// `path`: WAL, synchronous=FULL, the schema created or upgraded to the
// current version. A file that is not a store, a newer schema, a folder that
// cannot be written: an error whose text says which, naming the file.
Result<std::unique_ptr<Store>> OpenSqliteStore(const std::string& path, OpenMode mode = OpenMode::kCreate);

}  // namespace corvel::store
