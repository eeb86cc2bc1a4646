#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/files/file_system.h"

namespace quorin {

// A file that could not be used (it does not parse, it is not text in the
// encoding it must be in) may still hold data that a person or a later build
// can recover, so it is never replaced in place: before the first write that
// would replace it, it is renamed aside in its own directory as
//   <name>.damaged-<UTC time, e.g. 20261216T174501Z>
// (with "-2", "-3", ... after the time when that name is taken) and the
// directory is synced. Returns the path it went to.
Result<std::string> keepDamagedFileAside(FileSystem& fs, const std::string& path);

// The name a damaged file at `path` goes to at `unixSeconds` (UTC), before
// any suffix for a name that is taken.
std::string damagedFileName(const std::string& path, int64_t unixSeconds);

}  // namespace quorin
