// corvel-dl recipe new | show through the real binary: the recipe written
// loads and shows every file good; a changed file, a refused input and an
// existing recipe end in exit 2 with the reason.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "tests/support/hex_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tool_process.h"

namespace corvel::cli {
namespace {

using testing::Tool;

// Reads the file in binary mode, so the bytes hashed here are the bytes on disk; a file that
// cannot be opened yields an empty string.
std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A recipe folder beside a firmware folder, as a line keeps them.
class RecipeCommand : public ::testing::Test {
 protected:
  // The two folders are siblings, so a recipe in recipes/ reaches each firmware file through
  // "../fw/", as the expected recipe text and show output spell it; app.hex holds the bytes 1 to 4
  // and user.cfg the same bytes as hex text.
  void SetUp() override {
    std::filesystem::create_directory(dir_.Path("fw"));
    std::filesystem::create_directory(dir_.Path("recipes"));
    app_ = dir_.Write("fw/app.hex", testing::HexText({1, 2, 3, 4}));
    user_ = dir_.Write("fw/user.cfg", "01 02 03 04\n");
    recipe_ = dir_.Path("recipes/line-a.toml");
  }

  testing::TempDir dir_;
  std::string app_, user_, recipe_;
};

// One recipe carries every option, so show prints each field back; its sha256 line is the hash of
// the recipe's own text, and a file line keeps its check mark only while the file's hash matches
// the one recorded.
TEST_F(RecipeCommand, NewWritesARecipeThatShowsEveryFileGood) {
  Tool made({"recipe", "new", recipe_, "--app", app_, "--user", user_, "--verify", "--retries", "2", "--speedup",
             "500000", "--password", "1234ABCD", "--number", "0x7A000:4:1000:1999"});
  ASSERT_EQ(made.Wait(), 0) << made.err();
  EXPECT_EQ(made.out(), "配方已写入 " + recipe_ + "\n");
  EXPECT_EQ(made.err(), "");
  const std::string toml = Contents(recipe_);
  // Paths relative to the recipe, the name from its file's name.
  EXPECT_NE(toml.find("name = \"line-a\"\n"), std::string::npos) << toml;
  // The recorded hash is over the hex file's bytes as written, not over the data they decode to.
  EXPECT_NE(toml.find("app = { path = \"../fw/app.hex\", sha256 = \"" + Sha256Hex(Contents(app_)) + "\" }"),
            std::string::npos)
      << toml;

  Tool shown({"recipe", "show", recipe_});
  EXPECT_EQ(shown.Wait(), 0) << shown.err();
  // The password given as 1234ABCD comes back with a 0x prefix.
  EXPECT_EQ(shown.out(), "name      line-a\n"
                         "sha256    " + Sha256Hex(toml) + "\n"
                         "app       ../fw/app.hex  ✓\n"
                         "user      ../fw/user.cfg  ✓\n"
                         "speedup   500000\n"
                         "verify    true\n"
                         "retries   2\n"
                         "password  0x1234ABCD\n"
                         "number    0x7A000:4:1000:1999  ✓\n");

  // A file changed after the recipe was written.
  dir_.Write("fw/app.hex", testing::HexText({1, 2, 3, 5}));
  // Changing the last data byte from 4 to 5 changes the hex text and so its hash: show exits 2 and
  // marks only the app line with a cross and the reason, while user's line stays good.
  Tool changed({"recipe", "show", recipe_});
  EXPECT_EQ(changed.Wait(), 2);
  EXPECT_NE(changed.out().find("app       ../fw/app.hex  ✗ ../fw/app.hex: SHA-256 不符 (配方 "),
            std::string::npos)
      << changed.out();
  EXPECT_NE(changed.out().find("user      ../fw/user.cfg  ✓\n"), std::string::npos) << changed.out();
}

// --skip-same goes into the recipe and shows; a station's download then
// leaves out what a board holds already.
TEST_F(RecipeCommand, NewKeepsSkipSame) {
  Tool made({"recipe", "new", recipe_, "--app", app_, "--skip-same"});
  ASSERT_EQ(made.Wait(), 0) << made.err();
  EXPECT_NE(Contents(recipe_).find("\nskip_same = true\n"), std::string::npos) << Contents(recipe_);
  Tool shown({"recipe", "show", recipe_});
  EXPECT_EQ(shown.Wait(), 0) << shown.err();
  // The three lines are matched as one run, which fixes skip_same's place between verify and
  // retries; verify is false since it was not asked for.
  EXPECT_NE(shown.out().find("verify    false\nskip_same true\nretries   0\n"), std::string::npos) << shown.out();
}

// Without --force a second new exits 2 and leaves the first recipe byte for byte; with --force the
// recipe is rebuilt from the new options alone, so the earlier app line is gone rather than
// merged.
TEST_F(RecipeCommand, NewReplacesARecipeOnlyWithForce) {
  Tool first({"recipe", "new", recipe_, "--app", app_, "--name", "first"});
  ASSERT_EQ(first.Wait(), 0) << first.err();
  const std::string before = Contents(recipe_);
  Tool again({"recipe", "new", recipe_, "--user", user_});
  EXPECT_EQ(again.Wait(), 2);
  EXPECT_EQ(again.err(), "配方 " + recipe_ + " 已存在, 要覆盖请加 --force\n");
  EXPECT_EQ(Contents(recipe_), before);
  Tool forced({"recipe", "new", recipe_, "--user", user_, "--force"});
  EXPECT_EQ(forced.Wait(), 0) << forced.err();
  EXPECT_NE(Contents(recipe_).find("user = "), std::string::npos);
  EXPECT_EQ(Contents(recipe_).find("app = "), std::string::npos);
}

// Each refusal: exit 2, its reason on stderr, and no recipe written.
TEST_F(RecipeCommand, NewRefusesWhatAStationCouldNotLoad) {
  // One data record and no end-of-file record, so the hex file is refused.
  const std::string broken = dir_.Write("fw/broken.hex", testing::HexRecord(0x00, 0, {1, 2}));
  struct Row {
    std::vector<std::string> args;
    std::string err;
  };
  // Each row's arguments follow the recipe path; err is a prefix of the expected stderr, cut where
  // the operating system's own wording follows.
  std::vector<Row> rows = {
      {{"--app", dir_.Path("fw/none.hex")}, "无法读取文件 " + dir_.Path("fw/none.hex") + ": "},
      {{"--app", broken}, "../fw/broken.hex: 缺少文件结束记录\n"},
      {{"--app", app_, "--number", "0x10:9:1"}, "编号规则 0x10:9:1: 宽度 9 不在 1 到 8 之间\n"},
      {{"--app", app_, "--number", "0x400:4:1"}, "编号位置 0x400:4 与下载改写的记录区 0x0-0xFFF 重叠\n"},
      {{"--app", app_, "--password", "0xG"}, "--password 0xG 不是至多 8 位的十六进制数 (可带 0x)\n"},
      {{}, "配方既没有文件也没有编号规则\n"},
      {{"--app", app_, "--retries", "11"}, "--retries: Value 11 not in range 0 to 10\n"},
  };
  // A folder that is not there: refused before any file is read.
  rows.push_back({{"--app", app_, "--force"}, "无法写入文件 " + dir_.Path("none/line-a.toml") + ": "});
  // Only the row whose reason names none/ aims at a recipe inside a folder that does not exist;
  // every other row aims at recipe_.
  for (const Row& row : rows) {
    std::vector<std::string> args = {"recipe", "new", row.err.find("none/") != std::string::npos
                                                         ? dir_.Path("none/line-a.toml") : recipe_};
    args.insert(args.end(), row.args.begin(), row.args.end());
    Tool tool(args);
    EXPECT_EQ(tool.Wait(), 2) << row.err;
    // rfind from position 0 matches only at the start, so this checks err as a prefix.
    EXPECT_EQ(tool.err().rfind(row.err, 0), 0u) << tool.err();
    EXPECT_FALSE(std::filesystem::exists(recipe_)) << row.err;
  }
}

// An unknown key refuses the whole recipe, naming file and key with nothing on stdout; a recipe
// never written is reported as unreadable.
TEST_F(RecipeCommand, ShowRefusesWhatIsNoRecipe) {
  dir_.Write("recipes/bad.toml", "name = \"a\"\nspeed = 1\n");
  Tool bad({"recipe", "show", dir_.Path("recipes/bad.toml")});
  EXPECT_EQ(bad.Wait(), 2);
  EXPECT_EQ(bad.err(), dir_.Path("recipes/bad.toml") + ": 配方的键 speed 未知\n");
  EXPECT_EQ(bad.out(), "");
  Tool missing({"recipe", "show", recipe_});
  EXPECT_EQ(missing.Wait(), 2);
  EXPECT_EQ(missing.err().rfind("无法读取文件 " + recipe_, 0), 0u) << missing.err();
}

}  // namespace
}  // namespace corvel::cli
