#include "tests/layers/layer_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvel::layers {
namespace {

// A small tree's table: an operations row of two folders, the OS in prose
// and a file name in the third cell, which are not dependencies.
constexpr const char* kArchitecture =
    "# Architecture\n"
    "\n"
    "| folder | holds | depends on |\n"
    "|---|---|---|\n"
    "| `cli/` | the command line | `ops/`, `core/`, `base/` |\n"
    "| `ops/`, `more/` | operations | `core/`, the OS only in `ops/disk_win.cpp` |\n"
    "| `core/` | the core | `base/` |\n"
    "| `base/` | helpers | the C++ standard library |\n"
    "\n"
    "Text after the table.\n";

// Every row of the table has a file here, so no empty-row problem appears; the angle-bracket
// include and the include inside a comment are not read as includes.
std::vector<SourceFile> KeptTree() {
  return {
      {"cli/main.cpp",
       "#include <cstdio>\n#include \"cli/commands.h\"\n#include \"ops/ops.h\"\n#include \"base/r.h\"\n"},
      {"ops/ops.h", "#pragma once\n#include \"core/core.h\"\n"},
      {"more/more.cpp", "#include \"more/more.h\"\n"},
      {"core/core_win.cpp", "#include \"base/r.h\"\n// #include \"cli/main.h\" is only a comment\n"},
      {"base/r.h", "#pragma once\n"},
  };
}

TEST(LayerCheck, AcceptsATreeThatKeepsToItsTable) {
  EXPECT_EQ(CheckLayers(kArchitecture, KeptTree()), std::vector<std::string>{});
}

TEST(LayerCheck, NamesEveryIncludeAgainstTheTable) {
  struct Row {
    const char* name;
    SourceFile file;
    std::string problem;  // the whole first line of the report
  };
  // In "upwards" the include is on the file's third line because its second is blank, and the line
  // is echoed with its spaces; in "a Windows file" the '\r' is gone from the echo.
  const Row rows[] = {
      {"upwards",
       {"core/core.cpp", "#include \"core/core.h\"\n\n  #  include \"ops/ops.h\"\n"},
       "core/core.cpp:3:   #  include \"ops/ops.h\": core/ may include only from itself and base/ "
       "(docs/ARCHITECTURE.md:7)"},
      {"a layer skipped",
       {"ops/ops.cpp", "#include \"base/r.h\"\n"},
       "ops/ops.cpp:1: #include \"base/r.h\": ops/ may include only from itself and core/ (docs/ARCHITECTURE.md:6)"},
      {"a Windows file",
       {"core/port_win.cpp", "#include \"cli/main.h\"\r\n"},
       "core/port_win.cpp:1: #include \"cli/main.h\": core/ may include only from itself and base/ "
       "(docs/ARCHITECTURE.md:7)"},
      {"a sibling in the same row",
       {"ops/ops.cpp", "#include \"more/more.h\"\n"},
       "ops/ops.cpp:1: #include \"more/more.h\": ops/ may include only from itself and core/ "
       "(docs/ARCHITECTURE.md:6)"},
      {"tests are no layer",
       {"base/r.cpp", "#include \"tests/support/fake.h\"\n"},
       "base/r.cpp:1: #include \"tests/support/fake.h\": base/ may include only from itself and nothing "
       "(docs/ARCHITECTURE.md:8)"},
      {"a folder without a row",
       {"station/loop.cpp", "#include \"ops/ops.h\"\n"},
       "station/ holds code (station/loop.cpp) but has no row in the layer table of docs/ARCHITECTURE.md: add one "
       "that says what it holds and depends on"},
  };
  // Each case adds one file to the kept tree and expects exactly one problem; for a folder without
  // a row that is the only one, because its includes are not checked.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<SourceFile> files = KeptTree();
    files.push_back(row.file);
    const std::vector<std::string> problems = CheckLayers(kArchitecture, files);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], row.problem);
  }
}

TEST(LayerCheck, ReadsOnlyATableItCanHoldTheTreeTo) {
  struct Row {
    const char* name;
    std::string from, to;  // kArchitecture with `from` replaced by `to`
    std::string problem;
  };
  // In "a cell too many" the four-cell row is skipped, leaving core/ without a row, yet the cell
  // count comes first because ReadTable reports before the order check runs.
  const Row rows[] = {
      {"a phrase instead of folders", "`ops/`, `core/`, `base/`", "everything below but `fuzz/`",
       "docs/ARCHITECTURE.md:5: cli/ depends on fuzz/, which has no row in the layer table"},
      {"a dependency upwards", "| `base/` | helpers | the C++ standard library |", "| `base/` | helpers | `core/` |",
       "docs/ARCHITECTURE.md:8: base/ depends on core/, which is not below it in the layer table"},
      {"a folder twice", "| `core/` | the core |", "| `core/`, `cli/` | the core |",
       "docs/ARCHITECTURE.md:7: cli/ has a row of the layer table already"},
      {"a row without its code", "| `base/` | helpers", "| `base/`, `gone/` | helpers",
       "docs/ARCHITECTURE.md:8: the layer table has a row for gone/, but no code is in that folder"},
      {"a cell too many", "| `core/` | the core |", "| `core/` | the core | more |",
       "docs/ARCHITECTURE.md:7: a row of the layer table has 4 cells, not 3"},
      {"no table", "| folder | holds | depends on |", "| folder | holds | uses |",
       "docs/ARCHITECTURE.md has no layer table (a header row \"| folder | holds | depends on |\")"},
  };
  // Only the first problem is compared: an edit can bring more, such as cli/'s includes of ops/
  // and base/ once its row names only fuzz/, but table problems are pushed before file problems.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string architecture = kArchitecture;
    const std::size_t at = architecture.find(row.from);
    ASSERT_NE(at, std::string::npos);
    // replace changes only the first match of from in the document.
    architecture.replace(at, row.from.size(), row.to);
    const std::vector<std::string> problems = CheckLayers(architecture, KeptTree());
    ASSERT_FALSE(problems.empty());
    EXPECT_EQ(problems[0], row.problem);
  }
}

}  // namespace
}  // namespace corvel::layers
