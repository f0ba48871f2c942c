/*
 * Checks a source tree's include lines against the layer table in the architecture document's
 * text. ReadTable finds the exact header line and parses each following '|' row into its
 * backticked folders and dependencies. IndexRows maps each folder to its row, and CheckTableOrder
 * then requires each dependency to have a row further down. CheckLayers runs those three in that
 * order, then takes each file's folder from its path's first segment and holds each quoted include
 * against that folder and its row's dependencies. Last, it reports rows whose folder held no file,
 * with all findings collected in one problems vector in the order found.
 */
#include "tests/layers/layer_check.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <optional>
#include <set>

namespace corvel::layers {
namespace {

// Compared with whole lines after a trailing '\r' is stripped, so the header must match exactly,
// spacing included.
constexpr std::string_view kTableHeader = "| folder | holds | depends on |";
constexpr std::string_view kDocument = "docs/ARCHITECTURE.md";

// One parsed table row; line is its 1-based line in the document, which Where puts into every
// message about the row.
struct Row {
  std::vector<std::string> folders;  // "link/"
  std::vector<std::string> dependsOn;
  int line = 0;
};

// Splits on '\n' and drops one trailing '\r' per line, so CRLF text gives the same lines: "a\r\nb"
// gives ["a", "b"]. A final newline adds no empty line, and empty text gives no lines.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Needs at least one character before the closing slash, and only letters, digits and '_' there:
// "link/" passes, while "/", "a-b/" and "tests/corpus/" do not.
bool IsFolderName(std::string_view name) {
  if (name.size() < 2 || name.back() != '/') return false;
  name.remove_suffix(1);
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; });
}

// The backticked names of one path segment ending in a slash: `link/`, not
// `config/atomic_file.cpp` or `tests/corpus/`.
std::vector<std::string> BacktickedFolders(std::string_view cell) {
  std::vector<std::string> folders;
  // Backticks pair left to right; an unpaired last backtick ends the scan, and a pair whose text
  // is no folder name is skipped.
  for (;;) {
    const std::size_t open = cell.find('`');
    if (open == std::string_view::npos) break;
    const std::size_t close = cell.find('`', open + 1);
    if (close == std::string_view::npos) break;
    const std::string_view name = cell.substr(open + 1, close - open - 1);
    if (IsFolderName(name)) folders.emplace_back(name);
    cell.remove_prefix(close + 1);
  }
  return folders;
}

void SkipSpace(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// "link/" of a line '#include "link/link.h"'; nothing for a line that is no
// quoted include or names no folder.
std::optional<std::string> IncludedFolder(std::string_view line) {
  // Spaces and tabs may stand before and after '#' and after "include", so '  #  include
  // "ops/ops.h"' gives "ops/"; angle-bracket includes and lines starting with "//" give nothing.
  SkipSpace(line);
  if (!line.starts_with('#')) return std::nullopt;
  line.remove_prefix(1);
  SkipSpace(line);
  if (!line.starts_with("include")) return std::nullopt;
  line.remove_prefix(7);
  SkipSpace(line);
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  const std::size_t slash = line.find('/');
  // A quote before the first slash means the quoted name has no folder, as in '#include "x.h" //
  // a/b'.
  if (slash == std::string_view::npos || line.substr(0, slash).find('"') != std::string_view::npos) return std::nullopt;
  return std::string(line.substr(0, slash + 1));
}

// Joins with ", ": {"core/", "base/"} gives "core/, base/", and an empty list reads "nothing".
std::string List(const std::vector<std::string>& folders) {
  std::string text;
  for (const std::string& folder : folders) text += (text.empty() ? "" : ", ") + folder;
  return text.empty() ? "nothing" : text;
}

std::string Where(int line) { return std::string(kDocument) + ":" + std::to_string(line); }

std::vector<Row> ReadTable(std::string_view architecture, std::vector<std::string>& problems) {
  const std::vector<std::string_view> lines = SplitLines(architecture);
  // Only the first exact header line counts; without one no rows are read, so every folder holding
  // code is then also reported as having no row.
  const auto header = std::find(lines.begin(), lines.end(), kTableHeader);
  if (header == lines.end()) {
    problems.push_back(std::string(kDocument) + " has no layer table (a header row \"" + std::string(kTableHeader) +
                       "\")");
    return {};
  }
  std::vector<Row> rows;
  // The row after the header is the separator.
  for (auto it = header + 2; it < lines.end() && it->starts_with('|'); ++it) {
    // 1-based: with the header on the document's third line, the first row is on its fifth.
    const int lineNumber = static_cast<int>(it - lines.begin()) + 1;
    std::vector<std::string_view> cells;
    // Splitting after the leading bar, "| `core/` | the core | `base/` |" gives three cells; the
    // final bar adds no empty cell, and a row without it still gives three.
    std::string_view rest = it->substr(1);
    while (!rest.empty()) {
      const std::size_t bar = rest.find('|');
      cells.push_back(rest.substr(0, bar));
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
    if (cells.size() != 3) {
      problems.push_back(Where(lineNumber) + ": a row of the layer table has " + std::to_string(cells.size()) +
                         " cells, not 3");
      // A bad row is reported and skipped, and reading goes on with the next line.
      continue;
    }
    Row row{BacktickedFolders(cells[0]), BacktickedFolders(cells[2]), lineNumber};
    if (row.folders.empty()) {
      problems.push_back(Where(lineNumber) + ": a row of the layer table names no `folder/` in its first cell");
      continue;
    }
    rows.push_back(std::move(row));
  }
  if (rows.empty()) problems.push_back(std::string(kDocument) + ": the layer table has no rows");
  return rows;
}

// Which row each folder is in; a folder in two rows is a problem.
std::map<std::string, std::size_t> IndexRows(const std::vector<Row>& rows, std::vector<std::string>& problems) {
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (const std::string& folder : rows[i].folders) {
      // emplace keeps the first row's index, so a repeat is reported at the later row's line, and
      // the later row never governs that folder.
      if (!index.emplace(folder, i).second) {
        problems.push_back(Where(rows[i].line) + ": " + folder + " has a row of the layer table already");
      }
    }
  }
  return index;
}

// Dependencies point downwards: every folder a row names has a row below it.
void CheckTableOrder(const std::vector<Row>& rows, const std::map<std::string, std::size_t>& index,
                     std::vector<std::string>& problems) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (const std::string& dependency : rows[i].dependsOn) {
      const auto found = index.find(dependency);
      if (found == index.end()) {
        problems.push_back(Where(rows[i].line) + ": " + rows[i].folders.front() + " depends on " + dependency +
                           ", which has no row in the layer table");
      } else if (found->second <= i) {
        problems.push_back(Where(rows[i].line) + ": " + rows[i].folders.front() + " depends on " + dependency +
                           ", which is not below it in the layer table");
      }
    }
  }
}

}  // namespace

std::vector<std::string> CheckLayers(std::string_view architecture, const std::vector<SourceFile>& files) {
  std::vector<std::string> problems;
  const std::vector<Row> rows = ReadTable(architecture, problems);
  const std::map<std::string, std::size_t> index = IndexRows(rows, problems);
  CheckTableOrder(rows, index, problems);

  std::set<std::string> withCode;
  std::set<std::string> withoutRow;
  for (const SourceFile& file : files) {
    const std::size_t slash = file.path.find('/');
    if (slash == std::string::npos) continue;  // the tree's top holds no code
    // The first path segment with its slash: "link/link.cpp" gives "link/", spelled as the table
    // spells folders.
    const std::string folder = file.path.substr(0, slash + 1);
    withCode.insert(folder);
    const auto row = index.find(folder);
    if (row == index.end()) {
      // insert reports a folder without a row only at its first file, and that folder's includes
      // are not checked at all.
      if (withoutRow.insert(folder).second) {
        problems.push_back(folder + " holds code (" + file.path + ") but has no row in the layer table of " +
                           std::string(kDocument) + ": add one that says what it holds and depends on");
      }
      continue;
    }
    const std::vector<std::string>& allowed = rows[row->second].dependsOn;
    const std::vector<std::string_view> lines = SplitLines(file.text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::optional<std::string> included = IncludedFolder(lines[i]);
      if (!included) continue;
      // Other folders of the same row are allowed only if the row's third cell names them.
      if (*included == folder || std::find(allowed.begin(), allowed.end(), *included) != allowed.end()) continue;
      // Line numbers are 1-based, and the message echoes the whole line, leading spaces included.
      problems.push_back(file.path + ":" + std::to_string(i + 1) + ": " + std::string(lines[i]) + ": " + folder +
                         " may include only from itself and " + List(allowed) + " (" + Where(rows[row->second].line) +
                         ")");
    }
  }
  // Walks the map, so rows without code are reported in folder-name order, after every file
  // problem.
  for (const auto& [folder, i] : index) {
    if (!withCode.contains(folder)) {
      problems.push_back(Where(rows[i].line) + ": the layer table has a row for " + folder +
                         ", but no code is in that folder");
    }
  }
  return problems;
}

}  // namespace corvel::layers
