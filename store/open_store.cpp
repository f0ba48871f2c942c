// Which engine an address names, and what of it a message may show.
#include <cctype>
#include <random>
#include <regex>
#include <string>

#include "store/schema.h"
#include "store/store.h"
#include "text/message.h"

namespace corvel::store {

bool IsServerAddress(const std::string& where) {
  if (where.starts_with("postgresql://") || where.starts_with("postgres://")) return true;
  // A libpq connection string starts with one of its keywords and '='.
  static const std::regex kConnInfo(
      R"(^\s*(host|hostaddr|port|dbname|user|service|sslmode|connect_timeout|application_name)\s*=.*)");
  return std::regex_match(where, kConnInfo);
}

std::string StoreDisplayName(const std::string& where) {
  if (!IsServerAddress(where)) return where;
  std::string shown = where;
  const size_t scheme = shown.find("://");
  if (scheme != std::string::npos) {
    const size_t start = scheme + 3;
    const size_t end = shown.find_first_of("/?", start);
    const size_t at = shown.rfind('@', end == std::string::npos ? shown.size() : end);
    if (at != std::string::npos && at >= start) {
      const size_t colon = shown.find(':', start);
      if (colon != std::string::npos && colon < at) shown.replace(colon + 1, at - colon - 1, "***");
    }
  }
  static const std::regex kPassword(R"((password\s*=\s*)('([^'\\]|\\.)*'|[^&\s]*))");
  return std::regex_replace(shown, kPassword, "$1***");
}

std::string FileSafeName(std::string_view name) {
  std::string safe;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') || c == '-' ||
        c == '_' || c == '.') {
      safe += c;
    } else {
      safe += text::Format("%{:02X}", static_cast<unsigned>(byte));
    }
  }
  return safe;
}

std::string NewAttemptId() {
  std::random_device random;
  std::string id;
  for (int i = 0; i < 4; ++i) text::FormatTo(id, "{:08x}", static_cast<uint32_t>(random()));
  return id;
}

Result<std::unique_ptr<Store>> OpenStore(const std::string& where, OpenMode mode) {
  return IsServerAddress(where) ? OpenPostgresStore(where, mode) : OpenSqliteStore(where, mode);
}

Result<int> UpgradeStore(const std::string& where) {
  Result<std::unique_ptr<Store>> opened = OpenStore(where, OpenMode::kCreate);
  if (!opened) return opened.error();
  return CurrentSchemaVersion();
}

}  // namespace corvel::store
