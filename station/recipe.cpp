/*
 * Reads, checks and writes station recipes in TOML. ParseRecipe turns the text into a Recipe and
 * refuses unknown keys and wrong types through small typed helpers. LoadFiles then reads every
 * listed file through ReadRecipeFile, which checks its SHA-256 and content, and checks the number
 * rule against the loaded partition record. WriteRecipe produces text that ParseRecipe reads back,
 * and kRoles maps each RecipeFile role to its key and back.
 */
#include "station/recipe.h"

// Parse errors come back as values: nothing is thrown out of this file.
#define TOML_EXCEPTIONS 0
// Uses toml++ as a header-only library, with its code compiled into this file.
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <utility>

#include "base/sha256.h"
#include "config/record_file.h"
#include "link/chip_layout.h"
#include "program/download.h"
#include "program/hex_reader.h"
#include "program/user_data_reader.h"
#include "text/message.h"
#include "text/read_file.h"

namespace corvel::station {

namespace {

// Pairs a role with its key under [files]: ParseFiles finds roles by key, and RecipeFileKey finds
// keys by role index.
struct RoleEntry {
  RecipeFile role;
  std::string_view key;
};

// In RecipeFile order.
constexpr std::array<RoleEntry, 6> kRoles = {{
    {RecipeFile::kPart, "part"},
    {RecipeFile::kAccess, "access"},
    {RecipeFile::kApp, "app"},
    {RecipeFile::kStack, "stack"},
    {RecipeFile::kBoot, "boot"},
    {RecipeFile::kUser, "user"},
}};

// Part and access files are records, not images, so they have no region a board number could
// overlap.
std::optional<link::ImageType> ImageOf(RecipeFile role) {
  switch (role) {
    case RecipeFile::kApp: return link::ImageType::kApplication;
    case RecipeFile::kStack: return link::ImageType::kStack;
    case RecipeFile::kBoot: return link::ImageType::kBoot;
    case RecipeFile::kUser: return link::ImageType::kUserData;
    case RecipeFile::kPart:
    case RecipeFile::kAccess: break;
  }
  return std::nullopt;
}

Error Refuse(std::string text) { return MakeError(ErrorKind::kBadInput, std::move(text)); }

Error Unknown(const std::string& key) { return Refuse(text::Format("配方的键 {} 未知", key)); }

Result<std::string> TextOf(const toml::node& node, const std::string& key) {
  const auto* value = node.as_string();
  if (value == nullptr) return Refuse(text::Format("配方的键 {} 应为文本", key));
  // An empty text is refused as well as a non-text, so a key that is present always carries
  // content.
  if (value->get().empty()) return Refuse(text::Format("配方的键 {} 不能为空", key));
  return value->get();
}

Result<int64_t> IntegerOf(const toml::node& node, const std::string& key, int64_t min, int64_t max) {
  const auto* value = node.as_integer();
  if (value == nullptr) return Refuse(text::Format("配方的键 {} 应为整数", key));
  // Both bounds are inclusive.
  if (value->get() < min || value->get() > max) {
    return Refuse(text::Format("配方的键 {} 超出范围: {}, 应在 {} 到 {} 之间", key, value->get(), min, max));
  }
  return value->get();
}

Result<bool> BooleanOf(const toml::node& node, const std::string& key) {
  const auto* value = node.as_boolean();
  if (value == nullptr) return Refuse(text::Format("配方的键 {} 应为 true 或 false", key));
  return value->get();
}

Result<const toml::table*> TableOf(const toml::node& node, const std::string& key) {
  const auto* table = node.as_table();
  if (table == nullptr) return Refuse(text::Format("配方的键 {} 应为表", key));
  return table;
}

bool IsSha256(std::string_view text) {
  // Exactly 64 digits, lowercase only: 'A' to 'F' are refused.
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

Result<RecipeFileEntry> ParseFileEntry(RecipeFile role, const toml::node& node, const std::string& key) {
  auto table = TableOf(node, key);
  if (!table) return table.error();
  RecipeFileEntry entry{role, {}, {}};
  // Each key is checked as it comes, so the first unknown or ill-typed one ends parsing under its
  // dotted name, such as files.app.size.
  for (auto&& [name, value] : **table) {
    const std::string path = key + "." + std::string(name.str());
    if (name.str() == "path") {
      auto text = TextOf(value, path);
      if (!text) return text.error();
      entry.path = std::move(*text);
    } else if (name.str() == "sha256") {
      auto text = TextOf(value, path);
      if (!text) return text.error();
      if (!IsSha256(*text)) return Refuse(text::Format("配方的键 {} 应为 64 个小写十六进制数字: {}", path, *text));
      entry.sha256 = std::move(*text);
    } else {
      return Unknown(path);
    }
  }
  // Checked after the loop because keys come in any order; a missing key is named in full, as in
  // files.app.sha256.
  for (const char* required : {"path", "sha256"}) {
    if (!table.value()->contains(required)) return Refuse(text::Format("配方缺少键 {}", key + "." + required));
  }
  return entry;
}

Result<void> ParseFiles(const toml::table& files, Recipe& recipe) {
  for (auto&& [name, value] : files) {
    const std::string key = "files." + std::string(name.str());
    const auto role = std::find_if(kRoles.begin(), kRoles.end(),
                                   [&name](const RoleEntry& entry) { return entry.key == name.str(); });
    if (role == kRoles.end()) return Unknown(key);
    auto entry = ParseFileEntry(role->role, value, key);
    if (!entry) return entry.error();
    recipe.files.push_back(std::move(*entry));
  }
  // Sorting by role puts recipe.files in RecipeFile order whatever order the TOML lists them in,
  // and WriteRecipe writes them back in that order. TOML allows each key once per table, so no
  // role repeats.
  std::sort(recipe.files.begin(), recipe.files.end(),
            [](const RecipeFileEntry& a, const RecipeFileEntry& b) { return a.role < b.role; });
  return {};
}

Result<void> ParseOptions(const toml::table& options, Recipe& recipe) {
  for (auto&& [name, value] : options) {
    const std::string key = "options." + std::string(name.str());
    if (name.str() == "speedup") {
      // The lower bound of 1 keeps out a zero speedup; UINT32_MAX fits in int64_t, so the cast
      // below loses nothing.
      auto rate = IntegerOf(value, key, 1, UINT32_MAX);
      if (!rate) return rate.error();
      recipe.speedUp = static_cast<uint32_t>(*rate);
    } else if (name.str() == "verify") {
      auto verify = BooleanOf(value, key);
      if (!verify) return verify.error();
      recipe.verify = *verify;
    } else if (name.str() == "skip_same") {
      auto skipSame = BooleanOf(value, key);
      if (!skipSame) return skipSame.error();
      recipe.skipSame = *skipSame;
    } else if (name.str() == "retries") {
      auto retries = IntegerOf(value, key, 0, kMaxRetries);
      if (!retries) return retries.error();
      recipe.retries = static_cast<int>(*retries);
    } else if (name.str() == "password") {
      // Hexadecimal in a text, as --password takes it, not a TOML integer.
      auto text = TextOf(value, key);
      if (!text) return text.error();
      const auto password = ParsePassword(*text);
      if (!password) return Refuse(text::Format("配方的键 {} 应为至多 8 位的十六进制数 (可带 0x): {}", key, *text));
      recipe.password = *password;
    } else {
      return Unknown(key);
    }
  }
  return {};
}

// A TOML basic string.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (byte < 0x20 || byte == 0x7F) {
      text::FormatTo(out, "\\u{:04X}", byte);
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

Result<void> CheckContent(RecipeFile role, std::string_view bytes, const std::string& name) {
  const auto prefixed = [&name](const Error& error) { return Refuse(text::Format("{}: {}", name, error.text)); };
  if (role == RecipeFile::kPart || role == RecipeFile::kAccess) {
    const bool partition = role == RecipeFile::kPart;
    auto record = config::LoadRecordFile(bytes, partition ? config::RecordKind::kPartition : config::RecordKind::kAccess);
    if (!record) return prefixed(record.error());
    // A partition record cut short would leave the chip's regions half
    // written; the longest records are those the download can send.
    const size_t least = partition ? link::kPartitionRecordSize : 1;
    // For part the limit is program::kMaxPartitionRecord, for access program::kMaxAccessRecord;
    // least is 1 for access, so an empty access record is refused.
    const size_t most = partition ? program::kMaxPartitionRecord : program::kMaxAccessRecord;
    if (record->size() < least) {
      return Refuse(text::Format("{}: 记录只有 {} 字节, 至少需要 {} 字节", name, record->size(), least));
    }
    if (record->size() > most) {
      return prefixed(Refuse(partition ? text::Format("分区文件过长: {} 字节 (最多 {})", record->size(), most)
                                       : text::Format("控制文件过长: {} 字节 (最多 {})", record->size(), most)));
    }
    return {};
  }
  // Downloading an image without bytes would still erase its region.
  if (role == RecipeFile::kUser) {
    auto image = program::ReadUserDataImage(bytes);
    if (!image) return prefixed(image.error());
    if (image->data.empty()) return Refuse(text::Format("{}: 没有用户数据", name));
    return {};
  }
  // The remaining roles, app, stack and boot, are read as hex images.
  auto image = program::ReadHexImage(bytes);
  if (!image) return prefixed(image.error());
  if (image->data.empty()) return Refuse(text::Format("{}: 没有数据记录", name));
  return {};
}

Result<LoadedRecipe> LoadFiles(Recipe recipe, std::string_view toml, const std::string& folder) {
  LoadedRecipe loaded;
  // This hash is of the recipe text itself, not of the files it names.
  loaded.sha256 = Sha256Hex(toml);
  for (const RecipeFileEntry& entry : recipe.files) {
    auto bytes = ReadRecipeFile(entry, folder);
    if (!bytes) return bytes.error();
    loaded.contents[entry.role] = std::move(*bytes);
  }
  // Runs after all files are read because the place check needs the partition record's bytes; the
  // recipe moves into loaded only after every check has passed.
  if (auto number = CheckRecipeNumber(recipe, loaded.contents); !number) return number.error();
  loaded.recipe = std::move(recipe);
  return loaded;
}

}  // namespace

// Indexes kRoles by the role's numeric value, which holds only while kRoles stays in RecipeFile
// order.
std::string_view RecipeFileKey(RecipeFile role) { return kRoles[static_cast<size_t>(role)].key; }

std::optional<uint32_t> ParsePassword(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // At most 8 digits, so value << 4 below never pushes a digit out of 32 bits. "0x1A" gives 0x1A,
  // and a bare "0x" is kept whole and fails on the x.
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value << 4 | digit;
  }
  return value;
}

// Always 0x and eight uppercase digits: 26 gives 0x0000001A, which ParsePassword reads back to the
// same value.
std::string PasswordText(uint32_t password) { return text::Format("0x{:08X}", password); }

Result<Recipe> ParseRecipe(std::string_view toml) {
  toml::parse_result parsed = toml::parse(toml);
  if (!parsed) {
    const toml::parse_error& error = parsed.error();
    // Line and column come from the start of the parse error's source region.
    return Refuse(text::Format("配方不是有效的 TOML (第{}行第{}列): {}", error.source().begin.line,
                               error.source().begin.column, std::string(error.description())));
  }
  const toml::table& root = parsed.table();
  Recipe recipe;
  for (auto&& [name, value] : root) {
    const std::string key(name.str());
    if (key == "name") {
      auto text = TextOf(value, key);
      if (!text) return text.error();
      recipe.name = std::move(*text);
    } else if (key == "number") {
      auto text = TextOf(value, key);
      if (!text) return text.error();
      auto rule = ParseNumberRule(*text);
      if (!rule) return Refuse(text::Format("配方的键 {}: {}", key, rule.error().text));
      recipe.number = *rule;
    } else if (key == "files" || key == "options") {
      auto table = TableOf(value, key);
      if (!table) return table.error();
      auto done = key == "files" ? ParseFiles(**table, recipe) : ParseOptions(**table, recipe);
      if (!done) return done.error();
    } else {
      return Unknown(key);
    }
  }
  // A recipe must name itself and do something: list files to download, give a number rule, or
  // both.
  if (recipe.name.empty()) return Refuse(text::Format("配方缺少键 {}", std::string("name")));
  if (recipe.files.empty() && !recipe.number) return Refuse(std::string(text::Say("配方既没有文件也没有编号规则")));
  return recipe;
}

std::string WriteRecipe(const Recipe& recipe) {
  // The top-level keys come first: after a [table] line every key belongs
  // to that table.
  std::string out = "name = " + Quoted(recipe.name) + "\n";
  // The rule goes out in its Text form, which ParseNumberRule reads back.
  if (recipe.number) out += "number = " + Quoted(recipe.number->Text()) + "\n";
  if (!recipe.files.empty()) {
    out += "\n[files]\n";
    for (const RecipeFileEntry& entry : recipe.files) {
      out += std::string(RecipeFileKey(entry.role)) + " = { path = " + Quoted(entry.path) +
             ", sha256 = " + Quoted(entry.sha256) + " }\n";
    }
  }
  out += "\n[options]\n";
  if (recipe.speedUp) text::FormatTo(out, "speedup = {}\n", *recipe.speedUp);
  // verify is always written, true or false; speedup only when it is set.
  out += recipe.verify ? "verify = true\n" : "verify = false\n";
  // Only when set, so a recipe without it keeps the bytes (and the SHA-256)
  // it was written with before the key existed.
  if (recipe.skipSame) out += "skip_same = true\n";
  // retries and password are always written, the password through PasswordText so that
  // ParsePassword reads it back.
  text::FormatTo(out, "retries = {}\n", recipe.retries);
  out += "password = " + Quoted(PasswordText(recipe.password)) + "\n";
  return out;
}

Result<std::vector<uint8_t>> ReadRecipeFile(const RecipeFileEntry& entry, const std::string& folder) {
  // std::filesystem's / keeps an absolute entry.path as it stands and otherwise places it under
  // folder.
  const std::string path = (std::filesystem::path(folder) / entry.path).string();
  auto bytes = text::ReadFile(path);
  if (!bytes) return bytes.error();
  const std::string actual = Sha256Hex(*bytes);
  // The hash is compared as exact text before the content is parsed.
  if (actual != entry.sha256) {
    return Refuse(text::Format("{}: SHA-256 不符 (配方 {}, 文件 {})", entry.path, entry.sha256, actual));
  }
  if (auto checked = CheckContent(entry.role, *bytes, entry.path); !checked) return checked.error();
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

Result<void> CheckRecipeNumber(const Recipe& recipe, const std::map<RecipeFile, std::vector<uint8_t>>& contents) {
  if (!recipe.number) return {};
  std::optional<link::PartitionRecord> part;
  if (const auto found = contents.find(RecipeFile::kPart); found != contents.end()) {
    const std::string_view bytes(reinterpret_cast<const char*>(found->second.data()), found->second.size());
    auto record = config::LoadRecordFile(bytes, config::RecordKind::kPartition);
    // A partition file that fails to load or is shorter than kPartitionRecordSize leaves part
    // empty, so only the record area and the flash end are checked.
    if (record && record->size() >= link::kPartitionRecordSize) part = link::PartitionRecord::Parse(record->data());
  }
  std::vector<link::ImageType> images;
  for (const RecipeFileEntry& entry : recipe.files) {
    // Only image roles are collected; part and access drop out through ImageOf.
    if (const auto image = ImageOf(entry.role)) images.push_back(*image);
  }
  return CheckNumberPlace(*recipe.number, part, images);
}

Result<LoadedRecipe> LoadRecipeText(std::string_view toml, const std::string& folder) {
  auto recipe = ParseRecipe(toml);
  if (!recipe) return recipe.error();
  // Unlike LoadRecipe, the folder comes from the caller, and parse errors carry no path prefix.
  return LoadFiles(std::move(*recipe), toml, folder);
}

Result<LoadedRecipe> LoadRecipe(const std::string& recipePath) {
  auto bytes = text::ReadFile(recipePath);
  if (!bytes) return bytes.error();
  auto recipe = ParseRecipe(*bytes);
  if (!recipe) return Refuse(text::Format("{}: {}", recipePath, recipe.error().text));
  // Files are looked up beside the recipe in its parent directory, and parse errors are prefixed
  // with the recipe's path.
  return LoadFiles(std::move(*recipe), *bytes, std::filesystem::path(recipePath).parent_path().string());
}

}  // namespace corvel::station
