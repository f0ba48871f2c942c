// corvel_layer_check SOURCE_DIR: holds every .h and .cpp under the source
// tree's folders (all systems' files alike) against the layer table of
// docs/ARCHITECTURE.md. tests/ is not a layer, and build folders are not
// source.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/layers/layer_check.h"

namespace {

namespace fs = std::filesystem;

// Reads in binary so every byte, '\r' included, reaches the checker unchanged; false when the file
// could not be opened or the stream went bad.
bool ReadWhole(const fs::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad() && in.is_open();
}

bool IsSource(const fs::path& path) {
  const std::string extension = path.extension().string();
  // Only these four extensions are read as source; other files are ignored.
  return extension == ".h" || extension == ".cpp" || extension == ".hpp" || extension == ".cc";
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 means the check could not run, 1 that it found problems, 0 that it found none.
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvel_layer_check SOURCE_DIR\n");
    return 2;
  }
  const fs::path top = argv[1];
  std::string architecture;
  if (!ReadWhole(top / "docs" / "ARCHITECTURE.md", architecture)) {
    std::fprintf(stderr, "cannot read %s\n", (top / "docs" / "ARCHITECTURE.md").string().c_str());
    return 2;
  }

  std::vector<corvel::layers::SourceFile> files;
  try {
    for (const fs::directory_entry& folder : fs::directory_iterator(top)) {
      const std::string name = folder.path().filename().string();
      // Top-level entries that are not folders are skipped, as are hidden folders, any folder
      // whose name starts with "build", and tests/.
      if (!folder.is_directory() || name.starts_with('.') || name.starts_with("build") || name == "tests") continue;
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder.path())) {
        if (!entry.is_regular_file() || !IsSource(entry.path())) continue;
        // generic_string gives '/' separators on every platform, which CheckLayers needs to find a
        // path's first segment.
        corvel::layers::SourceFile file{fs::relative(entry.path(), top).generic_string(), {}};
        if (!ReadWhole(entry.path(), file.text)) {
          std::fprintf(stderr, "cannot read %s\n", entry.path().string().c_str());
          return 2;
        }
        files.push_back(std::move(file));
      }
    }
  } catch (const fs::filesystem_error& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 2;
  }

  const std::vector<std::string> problems = corvel::layers::CheckLayers(architecture, files);
  for (const std::string& problem : problems) std::printf("%s\n", problem.c_str());
  if (!problems.empty()) {
    std::printf("%zu problem(s) with the layering\n", problems.size());
    return 1;
  }
  std::printf("%zu files keep to the layer table\n", files.size());
  return 0;
}
