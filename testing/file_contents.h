#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace quorin::testing {

// The whole content of the file at `path`, byte for byte; empty when it
// cannot be read. Tests only.
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quorin::testing
