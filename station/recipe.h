// A recipe pins what a station programs: each file by its path (relative to
// the recipe) and SHA-256, the download's options, the retries and the board
// number's rule. A TOML file, written by `corvel-dl recipe new`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "station/board_number.h"

namespace corvel::station {

// The files a recipe may name, in the order a download programs them.
enum class RecipeFile { kPart, kAccess, kApp, kStack, kBoot, kUser };

// The role's key in the recipe's [files] table: "part", "access", "app",
// "stack", "boot", "user".
std::string_view RecipeFileKey(RecipeFile role);

struct RecipeFileEntry {
  RecipeFile role;
  std::string path;    // as the recipe holds it: relative to the recipe's folder
  std::string sha256;  // 64 lower-case hexadecimal digits
};

struct Recipe {
  std::string name;
  std::vector<RecipeFileEntry> files;  // in RecipeFile order, each role at most once
  std::optional<uint32_t> speedUp;
  bool verify = false;
  bool skipSame = false;  // the download's --skip-same
  int retries = 0;  // 0 to kMaxRetries
  uint32_t password = 0xFFFFFFFF;
  std::optional<NumberRule> number;
};

inline constexpr int kMaxRetries = 10;

// The password as the recipe and --password write it: hexadecimal, 1 to 8
// digits, with or without 0x. Nothing for any other text.
std::optional<uint32_t> ParsePassword(std::string_view text);
std::string PasswordText(uint32_t password);  // "0xFFFFFFFF"

// The recipe file's text: a TOML document. Unknown keys, wrong types and
// values out of range are refused with a text that names the key; so are a
// recipe without a name and one with neither a file nor a number rule.
Result<Recipe> ParseRecipe(std::string_view toml);
std::string WriteRecipe(const Recipe& recipe);

// A recipe read and checked whole, before any port opens: every file read
// once, its SHA-256 compared, its bytes kept, so a file changed during the
// shift changes nothing.
struct LoadedRecipe {
  Recipe recipe;
  std::string sha256;  // of the recipe file's own bytes
  std::map<RecipeFile, std::vector<uint8_t>> contents;
};

// Every problem at once is not needed: the first one found, as a line such as
// "app.hex: SHA-256 不符 (配方 …, 文件 …)".
Result<LoadedRecipe> LoadRecipe(const std::string& recipePath);

// LoadRecipe over a recipe's text, its files found relative to `folder`:
// what `recipe new` checks before it writes the text.
Result<LoadedRecipe> LoadRecipeText(std::string_view toml, const std::string& folder);

// One file of a recipe, read once relative to `folder`: its bytes when its
// SHA-256 is the recipe's and it parses as its role's file (a record file,
// Intel HEX, user data); else why not, naming the file.
Result<std::vector<uint8_t>> ReadRecipeFile(const RecipeFileEntry& entry, const std::string& folder);

// The number rule's place against the recipe's partition record (from the
// part file's bytes in `contents`) and the images it programs.
Result<void> CheckRecipeNumber(const Recipe& recipe, const std::map<RecipeFile, std::vector<uint8_t>>& contents);

}  // namespace corvel::station
