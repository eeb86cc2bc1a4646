#pragma once

#include <fstream>
#include <string>
#include <string_view>

namespace quorin::testing {

// A size field of /proc/<process>/status ("VmRSS", the resident size now;
// "VmHWM", its peak) in KiB, or -1 when there is none. `process` is "self"
// or a process id. Tests only.
inline long processStatusKiB(const std::string& process, std::string_view field) {
  std::ifstream status("/proc/" + process + "/status");
  const std::string prefix = std::string(field) + ":";
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

}  // namespace quorin::testing
