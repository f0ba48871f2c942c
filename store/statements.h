// Every statement the store runs, in the SQL that SQLite and PostgreSQL both
// accept: parameters as $1, $2, ... (each engine binds them by name, so their
// order in the text does not matter), BIGINT, TEXT and DOUBLE PRECISION, no
// generated keys. An attempt's steps and images are JSON text in its row:
// they are only ever read back with it.
#pragma once

#include <string_view>

namespace corvel::store::sql {

// The version the database's schema is at: one row. The upgrade's own table,
// made in the first migration's transaction when it is not there yet.
inline constexpr std::string_view kCreateSchemaVersion =
    "CREATE TABLE IF NOT EXISTS schema_version (version BIGINT NOT NULL)";
inline constexpr std::string_view kSelectSchemaVersion = "SELECT version FROM schema_version";
inline constexpr std::string_view kDeleteSchemaVersion = "DELETE FROM schema_version";
inline constexpr std::string_view kInsertSchemaVersion = "INSERT INTO schema_version (version) VALUES ($1)";

// Migration 1.
inline constexpr std::string_view kCreateStations =
    "CREATE TABLE stations ("
    " name TEXT NOT NULL PRIMARY KEY,"
    " host TEXT NOT NULL,"
    " pid BIGINT NOT NULL,"
    " started TEXT NOT NULL)";

// A series is (recipe, place); the two UNIQUE constraints are what refuse two
// chips one number, or one chip two numbers, whatever the code above does.
inline constexpr std::string_view kCreateNumbers =
    "CREATE TABLE numbers ("
    " recipe TEXT NOT NULL,"
    " place TEXT NOT NULL,"
    " number BIGINT NOT NULL,"
    " chip_serial BIGINT NOT NULL,"
    " given TEXT NOT NULL,"
    " PRIMARY KEY (recipe, place, number),"
    " UNIQUE (recipe, place, chip_serial))";

// A journal: no key, because a key could only ever refuse a record. Times are
// ISO 8601 UTC with milliseconds, so their text order is their time order.
inline constexpr std::string_view kCreateAttempts =
    "CREATE TABLE attempts ("
    " time TEXT NOT NULL,"
    " station TEXT NOT NULL,"
    " port TEXT NOT NULL,"
    " recipe TEXT NOT NULL,"
    " recipe_sha256 TEXT NOT NULL,"
    " chip_serial BIGINT,"
    " chip_id BIGINT,"
    " boot_version TEXT,"
    " attempt BIGINT NOT NULL,"
    " result TEXT NOT NULL,"
    " steps TEXT NOT NULL,"
    " images TEXT NOT NULL,"
    " number BIGINT,"
    " seconds DOUBLE PRECISION NOT NULL,"
    " tool_version TEXT NOT NULL)";
inline constexpr std::string_view kCreateAttemptsByTime = "CREATE INDEX attempts_by_time ON attempts (time)";

// Migration 2: each attempt's own id, so a record sent twice (forwarded from
// a spool, repeated after an answer the network lost) is kept once. Rows from
// before have none; NULLs never clash in a unique index.
inline constexpr std::string_view kAddAttemptId = "ALTER TABLE attempts ADD COLUMN id TEXT";
inline constexpr std::string_view kCreateAttemptsById = "CREATE UNIQUE INDEX attempts_by_id ON attempts (id)";

// A station's claim: the row says who holds the name (the lock beside the
// database is what holds it).
inline constexpr std::string_view kUpsertStation =
    "INSERT INTO stations (name, host, pid, started) VALUES ($1, $2, $3, $4)"
    " ON CONFLICT (name) DO UPDATE SET host = excluded.host, pid = excluded.pid, started = excluded.started";
inline constexpr std::string_view kSelectStation = "SELECT host, pid, started FROM stations WHERE name = $1";

// Board numbers.
inline constexpr std::string_view kSelectChipNumber =
    "SELECT number FROM numbers WHERE recipe = $1 AND place = $2 AND chip_serial = $3";
inline constexpr std::string_view kSelectLargestNumber =
    "SELECT MAX(number) FROM numbers WHERE recipe = $1 AND place = $2";
inline constexpr std::string_view kInsertNumber =
    "INSERT INTO numbers (recipe, place, number, chip_serial, given) VALUES ($1, $2, $3, $4, $5)";

// Attempts.
inline constexpr std::string_view kInsertAttempt =
    "INSERT INTO attempts (time, station, port, recipe, recipe_sha256, chip_serial, chip_id, boot_version,"
    " attempt, result, steps, images, number, seconds, tool_version, id)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16)"
    " ON CONFLICT (id) DO NOTHING";
// An empty $1 is before every time, so it selects all.
inline constexpr std::string_view kSelectAttempts =
    "SELECT time, station, port, recipe, recipe_sha256, chip_serial, chip_id, boot_version,"
    " attempt, result, steps, images, number, seconds, tool_version, id"
    " FROM attempts WHERE time >= $1 ORDER BY time, station, port";

// Transactions. BEGIN IMMEDIATE is SQLite's: it takes the write lock at the
// start, so two allocations never both read the same largest number. The
// PostgreSQL engine begins SERIALIZABLE instead and retries.
inline constexpr std::string_view kBeginImmediate = "BEGIN IMMEDIATE";
inline constexpr std::string_view kCommit = "COMMIT";
inline constexpr std::string_view kRollback = "ROLLBACK";

// SQLite's own catalogue: whether the schema_version table exists, and
// whether anything else does (a database that is somebody else's).
inline constexpr std::string_view kSqliteHasTable =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = $1";
inline constexpr std::string_view kSqliteCountTables =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'";

// A spool's records in the order they were written (SQLite's rowid), and
// one removed once the server has it.
inline constexpr std::string_view kSpoolOldest =
    "SELECT time, station, port, recipe, recipe_sha256, chip_serial, chip_id, boot_version,"
    " attempt, result, steps, images, number, seconds, tool_version, id"
    " FROM attempts ORDER BY rowid LIMIT $1";
inline constexpr std::string_view kSpoolRemove = "DELETE FROM attempts WHERE id = $1";
inline constexpr std::string_view kSpoolCount = "SELECT COUNT(*) FROM attempts";

// PostgreSQL's catalogue, for the schema's version: whether a table of ours
// is in the connection's schema.
inline constexpr std::string_view kPostgresHasTable =
    "SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = current_schema() AND table_name = $1";

// PostgreSQL only, where the engines differ.
//
// SERIALIZABLE instead of SQLite's write lock: two allocations that read the
// same largest number cannot both commit; the loser is retried.
inline constexpr std::string_view kBeginSerializable = "BEGIN ISOLATION LEVEL SERIALIZABLE";
inline constexpr std::string_view kBegin = "BEGIN";
// Two stations that open an empty database at once: the second waits for the
// first's migration, then finds it done. The key is any constant of ours.
inline constexpr std::string_view kPostgresLockSchema = "SELECT pg_advisory_xact_lock(7316520384470159105)";
// A station's name is held by a session lock, which the server drops with the
// connection however its process ends (SQLite's is a file lock beside the
// database). The same text gives the same key on every server.
inline constexpr std::string_view kPostgresTryLockStation =
    "SELECT pg_try_advisory_lock(hashtextextended('corvel-station:' || $1::text, 0))";
inline constexpr std::string_view kPostgresUnlockStation =
    "SELECT pg_advisory_unlock(hashtextextended('corvel-station:' || $1::text, 0))";
// A wait for another session's row or lock ends instead of hanging a port.
inline constexpr std::string_view kPostgresLockTimeout = "SET lock_timeout = '10s'";

}  // namespace corvel::store::sql
