// Which engine an address names, and what of it a message may show.
#include <algorithm>
#include <random>
#include <string>

#include "store/schema.h"
#include "store/store.h"
#include "text/message.h"

namespace corvel::store {

namespace {

// A libpq connection string starts with one of its keywords and '='.
constexpr std::string_view kConnInfoKeywords[] = {"host", "hostaddr", "port", "dbname", "user", "service",
                                                  "sslmode", "connect_timeout", "application_name"};

// Only space, tab, newline and carriage return count as blanks.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

bool IsServerAddress(const std::string& where) {
  if (where.starts_with("postgresql://") || where.starts_with("postgres://")) return true;
  std::string_view rest(where);
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  for (const std::string_view keyword : kConnInfoKeywords) {
    // "host" is also a prefix of "hostaddr": "hostaddr=x" fails the '=' test for "host" and is
    // matched on the later keyword.
    if (!rest.starts_with(keyword)) continue;
    std::string_view after = rest.substr(keyword.size());
    while (!after.empty() && IsBlank(after.front())) after.remove_prefix(1);
    if (after.starts_with('=')) return true;
  }
  return false;
}

// A SQLite path comes back unchanged; a server address has its passwords replaced by "***".
std::string StoreDisplayName(const std::string& where) {
  if (!IsServerAddress(where)) return where;
  std::string shown = where;
  // A URI's user:password@ part.
  const size_t scheme = shown.find("://");
  if (scheme != std::string::npos) {
    const size_t start = scheme + 3;
    const size_t end = shown.find_first_of("/?", start);
    const size_t at = shown.rfind('@', end == std::string::npos ? shown.size() : end);
    if (at != std::string::npos && at >= start) {
      const size_t colon = shown.find(':', start);
      // Only text between the first ':' after the scheme and that '@' is masked; a user part
      // without ':' is left as is.
      if (colon != std::string::npos && colon < at) shown.replace(colon + 1, at - colon - 1, "***");
    }
  }
  // password=... as a URI's parameter or a connection string's keyword: the
  // value up to '&' or a blank, or a quoted one up to its closing quote.
  for (size_t at = shown.find("password"); at != std::string::npos; at = shown.find("password", at + 1)) {
    // "password" must start the text or follow '?', '&' or a blank, so a word merely ending in it
    // is skipped.
    if (at > 0 && shown[at - 1] != '?' && shown[at - 1] != '&' && !IsBlank(shown[at - 1])) continue;
    size_t value = at + 8;
    while (value < shown.size() && IsBlank(shown[value])) ++value;
    if (value >= shown.size() || shown[value] != '=') continue;
    ++value;
    while (value < shown.size() && IsBlank(shown[value])) ++value;
    size_t end = value;
    if (end < shown.size() && shown[end] == '\'') {
      for (++end; end < shown.size() && shown[end] != '\''; ++end) {
        // A backslash skips the next character, so an escaped quote stays inside the value.
        if (shown[end] == '\\') ++end;
      }
      // Takes the closing quote too, capped at the end when it never closes; the quotes are masked
      // with the value.
      end = std::min(end + 1, shown.size());
    } else {
      while (end < shown.size() && shown[end] != '&' && !IsBlank(shown[end])) ++end;
    }
    shown.replace(value, end - value, "***");
  }
  return shown;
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
  // Four 32-bit draws of eight lowercase hex digits each make a 32-character id.
  for (int i = 0; i < 4; ++i) text::FormatTo(id, "{:08x}", static_cast<uint32_t>(random()));
  return id;
}

Result<std::unique_ptr<Store>> OpenStore(const std::string& where, OpenMode mode) {
  return IsServerAddress(where) ? OpenPostgresStore(where, mode) : OpenSqliteStore(where, mode);
}

// Create mode brings the schema up to date on open; the store is closed again on return, and the
// version reported is the one this program expects.
Result<int> UpgradeStore(const std::string& where) {
  Result<std::unique_ptr<Store>> opened = OpenStore(where, OpenMode::kCreate);
  if (!opened) return opened.error();
  return CurrentSchemaVersion();
}

}  // namespace corvel::store
