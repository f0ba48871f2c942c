// The layer table of docs/ARCHITECTURE.md read as data, and every source
// file's includes held against it. The table is the rule a person reads, so
// the check reads the same text instead of a copy of it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvel::layers {

// A file by its path from the source tree's top ("link/link.cpp") and its
// text.
struct SourceFile {
  std::string path;
  std::string text;
};

// What is wrong, one sentence each; empty when the files keep to the table.
//
// The table is the one whose header row is "| folder | holds | depends on |".
// A row's folders are the backticked folder names of its first cell; what
// they may include is the backticked folder names of its third cell, and
// nothing else there counts (prose, file names, "the OS"). Every folder a
// row depends on has a row further down. A file may include ("X/...") from
// its own folder and from the folders its row names; a folder holding code
// has a row.
std::vector<std::string> CheckLayers(std::string_view architecture, const std::vector<SourceFile>& files);

}  // namespace corvel::layers
