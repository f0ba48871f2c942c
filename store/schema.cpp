/*
 * Holds the program's list of migrations and the loop that applies them. Upgrade reads the version
 * from a SchemaTarget and refuses any version above the last migration it knows. It then applies
 * each later migration in list order and stops at the first failure. The error it returns keeps
 * the engine's kind and adds the path and the target version.
 */
#include "store/schema.h"

#include "store/statements.h"
#include "text/message.h"

namespace corvel::store {

namespace {

// Versions must ascend with no repeats, because CurrentSchemaVersion reads the last entry and
// Upgrade skips entries by comparing versions.
const std::vector<Migration> kMigrations = {
    {1, {sql::kCreateStations, sql::kCreateNumbers, sql::kCreateAttempts, sql::kCreateAttemptsByTime}},
    {2, {sql::kAddAttemptId, sql::kCreateAttemptsById}},
};

}  // namespace

std::span<const Migration> Migrations() { return kMigrations; }

int CurrentSchemaVersion() { return kMigrations.back().version; }

Result<void> Upgrade(SchemaTarget& target, std::span<const Migration> migrations, const std::string& path) {
  Result<int> version = target.Version();
  if (!version) return version.error();
  const int known = migrations.empty() ? 0 : migrations.back().version;
  if (*version > known) {
    return MakeError(ErrorKind::kBadInput,
                     text::Format("记录库 {} 的版本为 {}, 本程序只支持到版本 {}: 请使用更新版本的 corvel-dl", path,
                                  *version, known));
  }
  for (const Migration& migration : migrations) {
    if (migration.version <= *version) continue;
    if (Result<void> applied = target.Apply(migration); !applied) {
      return MakeError(applied.error().kind, text::Format("记录库 {} 无法升级到版本 {}: {}", path,
                                                          migration.version, applied.error().text));
    }
  }
  return {};
}

}  // namespace corvel::store
