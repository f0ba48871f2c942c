// The schema as a list of numbered migrations, and the one upgrade loop every
// engine runs on open: an empty database gets them all, an older one the
// ones it lacks, each in a transaction of its own; a newer one is refused.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace corvel::store {

struct Migration {
  int version = 0;
  std::vector<std::string_view> statements;
};

// The migrations in order, version 1 first; the last one's version is the
// schema this program writes.
std::span<const Migration> Migrations();
int CurrentSchemaVersion();

// What an engine does for the upgrade loop.
class SchemaTarget {
 public:
  virtual ~SchemaTarget() = default;
  // The database's version: 0 for an empty database; an error for one that
  // is not a store (other tables, no schema_version).
  virtual Result<int> Version() = 0;
  // In one transaction: unless the version has reached `migration.version`
  // meanwhile (another process opened the same file), the schema_version
  // table if there is none yet, the migration's statements and the new
  // version. Nothing of it is kept when it fails.
  virtual Result<void> Apply(const Migration& migration) = 0;
};

// Brings the database named `path` (for the texts) to the last of
// `migrations`.
Result<void> Upgrade(SchemaTarget& target, std::span<const Migration> migrations, const std::string& path);

}  // namespace corvel::store
