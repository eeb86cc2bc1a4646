#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>

namespace quorin::testing {

// The whole content of the file at `path`, byte for byte; empty when it
// cannot be read. Tests only.
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every file and folder under `root` with its content ("<dir>" for a
// folder): what a test expects to stay as it was. Empty when nothing is
// at `root`. Tests only.
inline std::map<std::string, std::string> filesUnder(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ignored;
  if (!std::filesystem::exists(root, ignored)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    files[entry.path().string()] = entry.is_regular_file() ? slurp(entry.path().string()) : "<dir>";
  }
  return files;
}

}  // namespace quorin::testing
