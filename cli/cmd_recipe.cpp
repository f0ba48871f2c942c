// corvel-dl recipe new | show: writing a station's recipe, each file pinned by
// its SHA-256, and reading one back with every file checked.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/sha256.h"
#include "cli/commands.h"
#include "config/atomic_file.h"
#include "station/recipe.h"
#include "text/message.h"
#include "text/read_file.h"

namespace corvel::cli {

namespace {

namespace fs = std::filesystem;

// Holds both subcommands' values; password keeps its text default and is parsed only in RunNew.
struct RecipeOptions {
  std::string path;
  std::string name;
  std::map<station::RecipeFile, std::string> files;
  std::optional<uint32_t> speedUp;
  bool verify = false;
  bool skipSame = false;
  int retries = 0;
  std::string password = "0xFFFFFFFF";
  std::string number;
  bool force = false;
};

void Print(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stdout); }

// The folder a path lies in, its links resolved, so that a path made
// relative to it leads to the same file from the recipe's folder.
fs::path RealFolder(const std::string& path) {
  // Errors are dropped; weakly_canonical resolves the part of the path that exists, so a folder
  // not yet created still yields a path.
  std::error_code ignored;
  return fs::weakly_canonical(fs::absolute(path, ignored).parent_path(), ignored);
}

int RunNew(const RecipeOptions& options) {
  // A recipe that cannot be written is known before any file is read.
  if (auto checked = config::CheckOutputFile(options.path); !checked) {
    return ExitWith(Outcome::kInput, checked.error().text + "\n");
  }
  std::error_code error;
  // symlink_status counts a dangling link at the path as existing, so it is not replaced without
  // --force.
  if (!options.force && fs::symlink_status(options.path, error).type() != fs::file_type::not_found) {
    return ExitWith(Outcome::kInput, text::Format("配方 {} 已存在, 要覆盖请加 --force", options.path) + "\n");
  }
  const fs::path folder = RealFolder(options.path);
  station::Recipe recipe;
  // Without --name, recipes/line-a.toml is named line-a.
  recipe.name = options.name.empty() ? fs::path(options.path).stem().string() : options.name;
  for (const auto& [role, given] : options.files) {
    // Options not given leave their role out of the recipe.
    if (given.empty()) continue;
    auto bytes = text::ReadFile(given);
    if (!bytes) return ExitWith(Outcome::kInput, bytes.error().text + "\n");
    // The file's folder is resolved as the recipe's is, then the path is stored relative to it
    // with forward slashes: recipe in /w/r, file /w/fw/app.hex, stored as ../fw/app.hex.
    const fs::path file = RealFolder(given) / fs::path(given).filename();
    // The hash is taken from the bytes read here, pinning the file's contents at the time the
    // recipe is written.
    recipe.files.push_back({role, file.lexically_relative(folder).generic_string(), Sha256Hex(*bytes)});
  }
  recipe.speedUp = options.speedUp;
  recipe.verify = options.verify;
  recipe.skipSame = options.skipSame;
  recipe.retries = options.retries;
  // Parsed only after every file was read, so an unreadable file is reported before a bad
  // password.
  const auto password = station::ParsePassword(options.password);
  if (!password) {
    return ExitWith(Outcome::kInput,
                    text::Format("--password {} 不是至多 8 位的十六进制数 (可带 0x)", options.password) + "\n");
  }
  recipe.password = *password;
  if (!options.number.empty()) {
    auto rule = station::ParseNumberRule(options.number);
    if (!rule) return ExitWith(Outcome::kInput, rule.error().text + "\n");
    recipe.number = *rule;
  }
  // The text is loaded as a station would load the file, so a recipe
  // written here always loads.
  const std::string toml = station::WriteRecipe(recipe);
  // folder is the base the stored relative paths were computed from, so loading resolves each file
  // back to the one hashed above.
  if (auto loaded = station::LoadRecipeText(toml, folder.string()); !loaded) {
    return ExitWith(Outcome::kInput, loaded.error().text + "\n");
  }
  // Written only after the text has loaded, so a refused recipe leaves any existing file
  // untouched.
  auto written = config::WriteFileAtomically(options.path, toml);
  if (!written) return ExitWith(Outcome::kInput, written.error().text + "\n");
  Print(text::Format("配方已写入 {}", options.path) + "\n");
  return kExitOk;
}

// A row of the listing: the recipe's key and its value.
void Row(std::string_view key, const std::string& value) {
  // Keys are padded to nine columns: name gets five spaces plus the format's one, so values line
  // up; a key of nine or more characters gets just the one.
  Print(text::Format("{}{} {}\n", key, std::string(key.size() < 9 ? 9 - key.size() : 0, ' '), value));
}

// A value with the check's verdict after it.
std::string Checked(const std::string& value, const Result<void>& check) {
  return check ? value + "  ✓" : value + "  ✗ " + check.error().text;
}

int RunShow(const RecipeOptions& options) {
  auto bytes = text::ReadFile(options.path);
  if (!bytes) return ExitWith(Outcome::kInput, bytes.error().text + "\n");
  auto recipe = station::ParseRecipe(*bytes);
  if (!recipe) return ExitWith(Outcome::kInput, text::Format("{}: {}\n", options.path, recipe.error().text));
  // Files are looked up relative to the recipe's folder as written, without resolving links the
  // way RealFolder does in RunNew.
  const std::string folder = fs::path(options.path).parent_path().string();
  bool good = true;
  Row("name", recipe->name);
  // The hash covers the recipe file's own bytes as read from disk.
  Row("sha256", Sha256Hex(*bytes));
  std::map<station::RecipeFile, std::vector<uint8_t>> contents;
  // A file that fails to read marks the listing bad, but the loop goes on, so every file's verdict
  // is printed.
  for (const station::RecipeFileEntry& entry : recipe->files) {
    auto file = station::ReadRecipeFile(entry, folder);
    Result<void> check;
    if (file) {
      // Contents are kept by role for the number check below; a file that failed is absent from
      // the map.
      contents[entry.role] = std::move(*file);
    } else {
      check = file.error();
      good = false;
    }
    Row(station::RecipeFileKey(entry.role), Checked(entry.path, check));
  }
  if (recipe->speedUp) Row("speedup", text::Format("{}", *recipe->speedUp));
  Row("verify", recipe->verify ? "true" : "false");
  if (recipe->skipSame) Row("skip_same", "true");
  Row("retries", text::Format("{}", recipe->retries));
  Row("password", station::PasswordText(recipe->password));
  if (recipe->number) {
    // The board number rule is checked against the file contents read above, so a missing file can
    // also fail this check.
    const Result<void> check = station::CheckRecipeNumber(*recipe, contents);
    good = good && check.ok();
    Row("number", Checked(recipe->number->Text(), check));
  }
  // Any failed file or number check gives the input status, which the help text gives as exit 2.
  return good ? kExitOk : ExitStatusFor(Outcome::kInput);
}

}  // namespace

void SetupRecipeCommand(CLI::App& app, const GlobalOptions& /*global*/, CommandRun& run) {
  CLI::App* recipe = app.add_subcommand("recipe", "A station's recipe: the files pinned by SHA-256, the download's "
                                                  "options and the board number's rule");
  recipe->require_subcommand(1);

  // new and show each get their own options object, so values parsed for one never reach the
  // other.
  auto options = std::make_shared<RecipeOptions>();
  CLI::App* create = recipe->add_subcommand("new", "Write a recipe from the files and options given; each file "
                                                   "is checked as a station would load it");
  create->add_option("RECIPE", options->path, "Recipe file to write (TOML)")->required();
  create->add_option("--name", options->name, "The recipe's name (default: the file's name without extension)");
  const struct {
    const char* option;
    station::RecipeFile role;
    const char* help;
  } files[] = {
      {"--part", station::RecipeFile::kPart, "Partition file (ble_part_config.cfg format)"},
      {"--access", station::RecipeFile::kAccess, "Access file (ble_access_config.cfg format)"},
      {"--app", station::RecipeFile::kApp, "Application firmware (Intel HEX)"},
      {"--stack", station::RecipeFile::kStack, "Protocol stack firmware (Intel HEX)"},
      {"--boot", station::RecipeFile::kBoot, "Boot firmware (Intel HEX)"},
      {"--user", station::RecipeFile::kUser, "User data (text of hexadecimal pairs)"},
  };
  // options->files[file.role] creates each role's entry as an empty string, so RunNew sees all six
  // roles and skips those left empty.
  for (const auto& file : files) create->add_option(file.option, options->files[file.role], file.help);
  create->add_option("--speedup", options->speedUp, "Switch the link to this rate first (e.g. 500000)")
      ->check(CLI::PositiveNumber);
  create->add_flag("--verify", options->verify, "Read each image back once programmed and compare it");
  create->add_flag("--skip-same", options->skipSame,
                   "Leave out the app or stack image when the chip's record of it shows the same CRC, size and name");
  create->add_option("--retries", options->retries,
                     text::Format("Attempts after a failed one on the same board, 0 to {}", station::kMaxRetries))
      ->check(CLI::Range(0, station::kMaxRetries));
  create->add_option("--password", options->password, "User password, hexadecimal (1 to 8 digits, 0x optional)")
      ->capture_default_str();
  create->add_option("--number", options->number,
                     "Board number rule ADDR:WIDTH:FIRST[:LAST] or otpN:ADDR:WIDTH:FIRST[:LAST], e.g. "
                     "0x7A000:4:1000:1999");
  create->add_flag("--force", options->force, "Replace an existing recipe file");
  // The callback only stores the work; the recipe is written when run is called after parsing.
  create->callback([&run, options] { run = [options] { return RunNew(*options); }; });

  auto showOptions = std::make_shared<RecipeOptions>();
  CLI::App* show = recipe->add_subcommand("show", "Print a recipe with each file checked; exit 2 when one is wrong");
  show->add_option("RECIPE", showOptions->path, "Recipe file to read")->required();
  show->callback([&run, showOptions] { run = [showOptions] { return RunShow(*showOptions); }; });
}

}  // namespace corvel::cli
