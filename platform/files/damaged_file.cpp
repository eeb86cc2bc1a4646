/*
 * Moves an unusable file aside under a UTC-stamped name in its own directory. keepDamagedFileAside
 * probes names with stat until it finds a free one, renames the file there, then syncs the parent
 * directory so the move is durable.
 */
#include "platform/files/damaged_file.h"

#include <ctime>

#include "base/path.h"

namespace quorin {

std::string damagedFileName(const std::string& path, int64_t unixSeconds) {
  const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char stamp[32];
  // The stamp is always 16 characters, so the 32-byte buffer fits it and the returned length is
  // never zero.
  size_t length = std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  return path + ".damaged-" + std::string(stamp, length);
}

Result<std::string> keepDamagedFileAside(FileSystem& fs, const std::string& path) {
  const std::string stem = damagedFileName(path, static_cast<int64_t>(std::time(nullptr)));
  std::string aside = stem;
  // rename() replaces silently, so a name already taken (a second damage
  // within the same second) is passed over.
  for (int attempt = 2;; ++attempt) {
    Result<FileStatus> existing = fs.stat(aside);
    if (!existing) return existing.error();
    if (!existing.value().exists) break;
    // Tries the bare stem, then "-2" through "-1000", before giving up with EEXIST.
    if (attempt > 1000) return posixError(FileAction::Write, stem, EEXIST);
    aside = stem + "-" + std::to_string(attempt);
  }
  // A failed rename leaves the file in place and returns its error.
  if (Status moved = fs.rename(path, aside); !moved.ok()) return moved.error();
  if (Status synced = fs.syncDirectory(std::string(parentOf(path))); !synced.ok()) return synced.error();
  return aside;
}

}  // namespace quorin
