#pragma once

#include <string_view>

namespace quorin {

// The folder of `path`, as the file operations name it: what comes before
// the last '/', "/" when that is the first byte, "." when there is none.
// A view into `path`, or of a literal.
inline std::string_view parentOf(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// What comes after the last '/' of `path` (all of it when there is none). A
// view into `path`.
inline std::string_view lastComponentOf(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace quorin
