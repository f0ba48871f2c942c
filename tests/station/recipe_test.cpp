// The recipe file: its TOML keys and their refusals, writing and reading it
// back, and loading it with its files checked against their SHA-256.
#include "station/recipe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "config/record_file.h"
#include "tests/support/hex_writer.h"
#include "tests/support/temp_dir.h"

namespace corvel::station {
namespace {

// Sixty-four lower-case hex digits, the form a sha256 key must have.
const std::string kHashA(64, 'a');

// Wraps the given inline keys as the app entry of a [files] table.
std::string AppLine(const std::string& inside) { return "[files]\napp = { " + inside + " }\n"; }

TEST(RecipeParse, RefusesUnknownKeysWrongTypesAndValuesOutOfRange) {
  const std::string app = AppLine("path = \"app.hex\", sha256 = \"" + kHashA + "\"");
  struct Row {
    std::string toml;
    std::string error;
  };
  // In order, the rows cover unknown keys at every level, wrong types, and ranges (retries 0 to
  // 10, speedup 1 to 4294967295). They then cover hash forms with upper case, 63 digits or a
  // non-hex digit, missing and empty keys, and the password form. Last come a number rule's own
  // message nested under its key, a recipe with neither files nor number, and TOML syntax errors.
  const std::vector<Row> rows = {
      {"name = \"a\"\ncolour = 1\n" + app, "配方的键 colour 未知"},
      {"name = \"a\"\n[files]\nfirmware = { path = \"x\", sha256 = \"" + kHashA + "\" }\n", "配方的键 files.firmware 未知"},
      {"name = \"a\"\n" + AppLine("path = \"a\", sha256 = \"" + kHashA + "\", size = 3"), "配方的键 files.app.size 未知"},
      {"name = \"a\"\n" + app + "[options]\nretry = 1\n", "配方的键 options.retry 未知"},
      {"name = \"a\"\n" + app + "[other]\n", "配方的键 other 未知"},
      {"name = 3\n" + app, "配方的键 name 应为文本"},
      {"name = \"\"\n" + app, "配方的键 name 不能为空"},
      {"name = \"a\"\nfiles = 3\n", "配方的键 files 应为表"},
      {"name = \"a\"\n[files]\napp = \"app.hex\"\n", "配方的键 files.app 应为表"},
      {"name = \"a\"\n" + AppLine("path = 1, sha256 = \"" + kHashA + "\""), "配方的键 files.app.path 应为文本"},
      {"name = \"a\"\n" + app + "[options]\nverify = \"yes\"\n", "配方的键 options.verify 应为 true 或 false"},
      {"name = \"a\"\n" + app + "[options]\nskip_same = 1\n", "配方的键 options.skip_same 应为 true 或 false"},
      {"name = \"a\"\n" + app + "[options]\nretries = 1.5\n", "配方的键 options.retries 应为整数"},
      {"name = \"a\"\n" + app + "[options]\nspeedup = \"500000\"\n", "配方的键 options.speedup 应为整数"},
      {"name = \"a\"\n" + app + "[options]\npassword = 0x1234\n", "配方的键 options.password 应为文本"},
      {"name = \"a\"\nnumber = 7\n" + app, "配方的键 number 应为文本"},
      {"name = \"a\"\n" + app + "[options]\nretries = 11\n", "配方的键 options.retries 超出范围: 11, 应在 0 到 10 之间"},
      {"name = \"a\"\n" + app + "[options]\nretries = -1\n", "配方的键 options.retries 超出范围: -1, 应在 0 到 10 之间"},
      {"name = \"a\"\n" + app + "[options]\nspeedup = 0\n",
       "配方的键 options.speedup 超出范围: 0, 应在 1 到 4294967295 之间"},
      {"name = \"a\"\n" + app + "[options]\nspeedup = 4294967296\n",
       "配方的键 options.speedup 超出范围: 4294967296, 应在 1 到 4294967295 之间"},
      {"name = \"a\"\n" + AppLine("path = \"a\", sha256 = \"" + std::string(64, 'A') + "\""),
       "配方的键 files.app.sha256 应为 64 个小写十六进制数字: " + std::string(64, 'A')},
      {"name = \"a\"\n" + AppLine("path = \"a\", sha256 = \"" + std::string(63, 'a') + "\""),
       "配方的键 files.app.sha256 应为 64 个小写十六进制数字: " + std::string(63, 'a')},
      {"name = \"a\"\n" + AppLine("path = \"a\", sha256 = \"" + std::string(63, 'a') + "g\""),
       "配方的键 files.app.sha256 应为 64 个小写十六进制数字: " + std::string(63, 'a') + "g"},
      {"name = \"a\"\n" + AppLine("path = \"a\""), "配方缺少键 files.app.sha256"},
      {"name = \"a\"\n" + AppLine("sha256 = \"" + kHashA + "\""), "配方缺少键 files.app.path"},
      {"name = \"a\"\n" + AppLine("path = \"\", sha256 = \"" + kHashA + "\""), "配方的键 files.app.path 不能为空"},
      {app, "配方缺少键 name"},
      {"name = \"a\"\n" + app + "[options]\npassword = \"0x123456789\"\n",
       "配方的键 options.password 应为至多 8 位的十六进制数 (可带 0x): 0x123456789"},
      {"name = \"a\"\n" + app + "[options]\npassword = \"12G4\"\n",
       "配方的键 options.password 应为至多 8 位的十六进制数 (可带 0x): 12G4"},
      {"name = \"a\"\nnumber = \"0x10:9:1\"\n" + app, "配方的键 number: 编号规则 0x10:9:1: 宽度 9 不在 1 到 8 之间"},
      {"name = \"a\"\n", "配方既没有文件也没有编号规则"},
      {"name = \"a\n" + app, "配方不是有效的 TOML (第1行"},
      {"name = \"a\"\nname = \"b\"\n" + app, "配方不是有效的 TOML (第2行"},
  };
  for (const Row& row : rows) {
    const auto recipe = ParseRecipe(row.toml);
    ASSERT_FALSE(recipe) << row.toml;
    EXPECT_EQ(recipe.error().kind, ErrorKind::kBadInput) << row.toml;
    if (row.error.find("TOML") != std::string::npos) {
      EXPECT_EQ(recipe.error().text.rfind(row.error, 0), 0u) << recipe.error().text;
    } else {
      EXPECT_EQ(recipe.error().text, row.error) << row.toml;
    }
  }
}

TEST(RecipeParse, ReadsEveryKey) {
  // The user file is listed before the part file here, so the reader has to reorder them.
  const std::string toml = "name = \"line-a\"\nnumber = \"otp2:0x10:4:1000:1999\"\n"
                           "[files]\n"
                           "user = { path = \"user.cfg\", sha256 = \"" + kHashA + "\" }\n"
                           "part = { path = \"cfg/part.cfg\", sha256 = \"" + std::string(64, '0') + "\" }\n"
                           "[options]\nspeedup = 500000\nverify = true\nskip_same = true\nretries = 10\n"
                           "password = \"1234abcd\"\n";
  const auto recipe = ParseRecipe(toml);
  ASSERT_TRUE(recipe) << recipe.error().text;
  EXPECT_EQ(recipe->name, "line-a");
  ASSERT_EQ(recipe->files.size(), 2u);
  // In programming order, whatever the file's order.
  EXPECT_EQ(recipe->files[0].role, RecipeFile::kPart);
  EXPECT_EQ(recipe->files[0].path, "cfg/part.cfg");
  EXPECT_EQ(recipe->files[1].role, RecipeFile::kUser);
  EXPECT_EQ(recipe->files[1].sha256, kHashA);
  EXPECT_EQ(recipe->speedUp, 500000u);
  EXPECT_TRUE(recipe->verify);
  EXPECT_TRUE(recipe->skipSame);
  EXPECT_EQ(recipe->retries, 10);
  EXPECT_EQ(recipe->password, 0x1234ABCDu);
  ASSERT_TRUE(recipe->number);
  EXPECT_EQ(recipe->number->Text(), "otp2:0x10:4:1000:1999");

  // What is left out takes the download's defaults.
  const auto plain = ParseRecipe("name = \"b\"\n" + AppLine("path = \"a.hex\", sha256 = \"" + kHashA + "\""));
  ASSERT_TRUE(plain) << plain.error().text;
  // Left-out options give no speedup, verify and skip_same off, no retries, password 0xFFFFFFFF
  // and no number rule.
  EXPECT_FALSE(plain->speedUp);
  EXPECT_FALSE(plain->verify);
  EXPECT_FALSE(plain->skipSame);
  EXPECT_EQ(plain->retries, 0);
  EXPECT_EQ(plain->password, 0xFFFFFFFFu);
  EXPECT_FALSE(plain->number);
}

TEST(RecipeWrite, ReadsBackAsWritten) {
  Recipe recipe;
  // Quotes, a backslash, a tab, non-ASCII text and, in the user path, a newline all have to be
  // escaped by the writer and restored by the reader.
  recipe.name = "线A \"quoted\" back\\slash\ttab";
  // Listed in role order, which the index-by-index comparison below expects the reader to keep.
  recipe.files = {{RecipeFile::kPart, "配置/part.cfg", std::string(64, '1')},
                  {RecipeFile::kAccess, "access.cfg", std::string(64, '2')},
                  {RecipeFile::kApp, "../fw/app \"1\".hex", std::string(64, '3')},
                  {RecipeFile::kStack, "stack.hex", std::string(64, '4')},
                  {RecipeFile::kBoot, "boot.hex", std::string(64, '5')},
                  {RecipeFile::kUser, "user\n.cfg", std::string(64, '6')}};
  recipe.speedUp = 921600;
  recipe.verify = true;
  recipe.skipSame = true;
  recipe.retries = 3;
  // Leading zero digits must not change the value read back.
  recipe.password = 0x0000ABCD;
  recipe.number = *ParseNumberRule("0x7A000:4:1000:1999");
  const std::string toml = WriteRecipe(recipe);
  const auto back = ParseRecipe(toml);
  ASSERT_TRUE(back) << back.error().text << "\n" << toml;
  EXPECT_EQ(back->name, recipe.name);
  ASSERT_EQ(back->files.size(), recipe.files.size());
  for (size_t i = 0; i < recipe.files.size(); ++i) {
    EXPECT_EQ(back->files[i].role, recipe.files[i].role);
    EXPECT_EQ(back->files[i].path, recipe.files[i].path);
    EXPECT_EQ(back->files[i].sha256, recipe.files[i].sha256);
  }
  EXPECT_EQ(back->speedUp, recipe.speedUp);
  EXPECT_EQ(back->verify, recipe.verify);
  EXPECT_EQ(back->skipSame, recipe.skipSame);
  EXPECT_EQ(back->retries, recipe.retries);
  EXPECT_EQ(back->password, recipe.password);
  ASSERT_TRUE(back->number);
  EXPECT_EQ(back->number->Text(), recipe.number->Text());
  // Writing what was read gives the same bytes, so the written text, and therefore its SHA-256, is
  // stable.
  EXPECT_EQ(WriteRecipe(*back), toml);
}

// A recipe without skip_same is written as before the key existed, so its
// bytes and SHA-256 stay what they were.
TEST(RecipeWrite, LeavesSkipSameOutUnlessSet) {
  Recipe recipe;
  recipe.name = "a";
  recipe.files = {{RecipeFile::kApp, "app.hex", std::string(64, '3')}};
  const std::string plain = WriteRecipe(recipe);
  // With skipSame left at its default the key is left out entirely; setting it adds a line of its
  // own.
  EXPECT_EQ(plain.find("skip_same"), std::string::npos) << plain;
  recipe.skipSame = true;
  EXPECT_NE(WriteRecipe(recipe).find("\nskip_same = true\n"), std::string::npos);
}

// A folder with a partition file, an application and user data, and a
// recipe that pins them.
class RecipeLoad : public ::testing::Test {
 protected:
  // Same layout as the number tests. 0x7A000 lies outside every image this recipe programs, so the
  // fixture's number rule is accepted.
  void SetUp() override {
    const link::PartitionRecord part{link::kValidFlag, 0x16000, 0x32000, 0x2000,  0x14000, 0x1000, 0x1000,
                                     0x7A000,          0x1000,  0x7B000, 0x5000,  0x48000, 0x32000};
    const auto bytes = part.Bytes();
    // The partition file is produced from the record's bytes by the config formatter, so it is a
    // file the loader can read.
    const auto partFile = config::FormatPartitionFile(bytes.data(), bytes.size());
    ASSERT_TRUE(partFile);
    files_ = {{RecipeFile::kPart, "part.cfg", *partFile},
              {RecipeFile::kApp, "fw/app.hex", testing::HexText({1, 2, 3, 4, 5})},
              {RecipeFile::kUser, "user.cfg", "0A 0B 0C\n"}};
    std::filesystem::create_directory(dir_.Path("fw"));
    recipe_.name = "line-a";
    // Each file is written under its relative path and pinned by the SHA-256 of exactly those
    // contents.
    for (const auto& [role, path, contents] : files_) {
      dir_.Write(path, contents);
      recipe_.files.push_back({role, path, Sha256Hex(contents)});
    }
    recipe_.number = *ParseNumberRule("0x7A000:4:1000:1999");
  }

  // Writes recipe_ as it is when called, so a test that changes recipe_ first gets the changed
  // recipe. Returns the written file's path.
  std::string WriteRecipeFile() const { return dir_.Write("line-a.toml", WriteRecipe(recipe_)); }

  struct File {
    RecipeFile role;
    std::string path;
    std::string contents;
  };
  testing::TempDir dir_;
  std::vector<File> files_;
  Recipe recipe_;
};

TEST_F(RecipeLoad, KeepsEachFileAsRead) {
  const std::string path = WriteRecipeFile();
  const auto loaded = LoadRecipe(path);
  ASSERT_TRUE(loaded) << loaded.error().text;
  EXPECT_EQ(loaded->recipe.name, "line-a");
  // The loaded sha256 is that of the recipe text itself, and contents maps each role to the bytes
  // read.
  EXPECT_EQ(loaded->sha256, Sha256Hex(WriteRecipe(recipe_)));
  ASSERT_EQ(loaded->contents.size(), files_.size());
  for (const File& file : files_) {
    const auto& kept = loaded->contents.at(file.role);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), file.contents) << file.path;
  }
}

TEST_F(RecipeLoad, RefusesAChangedMissingOrBrokenFile) {
  const std::string changed = testing::HexText({1, 2, 3, 4, 6});
  {
    // The mismatch message gives the recipe's hash first, then the file's.
    dir_.Write("fw/app.hex", changed);
    const auto loaded = LoadRecipe(WriteRecipeFile());
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().text, "fw/app.hex: SHA-256 不符 (配方 " + Sha256Hex(files_[1].contents) + ", 文件 " +
                                       Sha256Hex(changed) + ")");
  }
  {
    // The app is restored first so that only the removed user file can make loading fail; the
    // message names its full path.
    dir_.Write("fw/app.hex", files_[1].contents);
    std::filesystem::remove(dir_.Path("user.cfg"));
    const auto loaded = LoadRecipe(WriteRecipeFile());
    ASSERT_FALSE(loaded);
    EXPECT_NE(loaded.error().text.find(dir_.Path("user.cfg")), std::string::npos) << loaded.error().text;
  }
  // Broken files whose hashes match: refused as the download would refuse them.
  struct Row {
    RecipeFile role;
    std::string contents;
    std::string error;
  };
  // Each row breaks one role's file and rewrites its hash to match, so only the content checks can
  // refuse it.
  const std::vector<Row> rows = {
      {RecipeFile::kApp, testing::HexRecord(0x00, 0, {1, 2, 3, 4}), "fw/app.hex: 缺少文件结束记录"},
      {RecipeFile::kApp, testing::kHexEndRecord, "fw/app.hex: 没有数据记录"},
      {RecipeFile::kUser, " \n", "user.cfg: 没有用户数据"},
      {RecipeFile::kPart, "no marker\n", "part.cfg: 文件格式错误，请重新加载!"},
  };
  for (const Row& row : rows) {
    Recipe recipe = recipe_;
    for (RecipeFileEntry& entry : recipe.files) {
      if (entry.role != row.role) continue;
      dir_.Write(entry.path, row.contents);
      entry.sha256 = Sha256Hex(row.contents);
    }
    // Every other file as it was.
    for (const File& file : files_) {
      // Rewriting the other files undoes the breakage an earlier row left behind.
      if (file.role != row.role) dir_.Write(file.path, file.contents);
    }
    // Loads from text with the folder given, with no recipe file on disk.
    const auto loaded = LoadRecipeText(WriteRecipe(recipe), dir_.path());
    ASSERT_FALSE(loaded) << row.error;
    EXPECT_EQ(loaded.error().text, row.error);
  }
}

TEST_F(RecipeLoad, RefusesANumberInsideAnImageOfTheRecipe) {
  // 0x7B000 is the first byte of the user region, and the recipe programs user data, so loading
  // runs the place check and refuses it.
  recipe_.number = *ParseNumberRule("0x7B000:4:1");
  const auto loaded = LoadRecipe(WriteRecipeFile());
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text, "编号位置 0x7B000:4 与 user 镜像的区域 0x7B000-0x7FFFF 重叠");
}

}  // namespace
}  // namespace corvel::station
