/*
 * Models a power cut over another file system. Under one mutex it keeps the live entries, the
 * entries as of each directory's last fsync, and each file's content as of its last fsync. Each
 * mutating call checks the power countdown, learns the paths it touches from disk so what was
 * already there counts as durable, forwards to target(), and updates only the live view. A
 * directory fsync copies its direct entries from live to durable, and a file fsync snapshots the
 * file's content. restoreDurableState rewrites the disk from the durable view.
 */
#include "testing/crash_simulating_file_system.h"

#include <fcntl.h>

#include <cerrno>

namespace quorin::testing {

namespace {

// Parent by string: "/t/a" gives "/t", "/t" gives "/", and "a" gives ".", the two values at which
// durablyPresentLocked stops climbing.
std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void CrashSimulatingFileSystem::cutPowerAfter(int calls) {
  MutexLock lock(mutex_);
  callsLeft_ = calls;
}

std::optional<SystemError> CrashSimulatingFileSystem::poweredOffLocked(const std::string& path) {
  // Any negative count means no cut; with cutPowerAfter(1) the first call takes the count from 1
  // to 0 and passes, and every later call fails with EIO until restoreDurableState sets it back to
  // -1.
  if (callsLeft_ < 0) return std::nullopt;
  if (callsLeft_ == 0) return posixError(FileAction::Other, path, EIO);
  --callsLeft_;
  return std::nullopt;
}

std::optional<SystemError> CrashSimulatingFileSystem::intercept(const FsCall& call) {
  MutexLock lock(mutex_);
  return poweredOffLocked(call.path);
}

CrashSimulatingFileSystem::FileId CrashSimulatingFileSystem::learnLocked(const std::string& path) {
  if (auto found = live_.find(path); found != live_.end()) return found->second;
  if (durable_.count(path) != 0) return 0;  // known, and removed since
  // Only a path the model has never seen is looked up on disk; a failed stat or a missing path
  // gives 0 and records nothing.
  Result<FileStatus> info = target().stat(path);
  if (!info || !info.value().exists) return 0;
  const FileId id = nextId_++;
  if (info.value().isDirectory) {
    directories_.insert(id);
  } else {
    Result<std::optional<std::string>> content = target().readFile(path);
    durableData_[id] = content && content.value() ? *content.value() : std::string();
  }
  live_[path] = id;
  durable_[path] = id;
  return id;
}

bool CrashSimulatingFileSystem::durablyPresentLocked(const std::string& path) const {
  if (durable_.count(path) == 0) return false;
  // Ancestors the model has never seen count as durable, since they were on disk before it touched
  // them; one it knows only through live_ is not durable, so everything below it is lost.
  for (std::string above = parentOf(path); above != "/" && above != "."; above = parentOf(above)) {
    const bool known = live_.count(above) != 0 || durable_.count(above) != 0;
    if (known && durable_.count(above) == 0) return false;
  }
  return true;
}

Result<int> CrashSimulatingFileSystem::open(const std::string& path, int flags, unsigned mode) {
  MutexLock lock(mutex_);
  if (auto error = poweredOffLocked(path)) return *error;
  if ((flags & O_DIRECTORY) != 0) {
    Result<int> fd = target().open(path, flags, mode);
    if (fd) directoryDescriptors_[fd.value()] = path;
    return fd;
  }
  // Learned before the open, so a file about to be cut short by O_TRUNC has its old content
  // recorded as durable first.
  FileId id = learnLocked(path);
  Result<int> fd = target().open(path, flags, mode);
  if (!fd) return fd;
  if (id == 0) {
    // Created now: until its data is synced, a crash leaves it empty.
    id = nextId_++;
    durableData_[id] = std::string();
    live_[path] = id;
  }
  fileDescriptors_[fd.value()] = id;
  return fd;
}

Status CrashSimulatingFileSystem::fsync(int fd) {
  MutexLock lock(mutex_);
  if (auto error = poweredOffLocked("")) return *error;
  Status synced = target().fsync(fd);
  if (!synced.ok()) return synced;
  if (auto directory = directoryDescriptors_.find(fd); directory != directoryDescriptors_.end()) {
    // The directory's entries, as they are now, become durable.
    std::set<std::string> paths;
    for (const auto& [path, id] : live_) paths.insert(path);
    for (const auto& [path, id] : durable_) paths.insert(path);
    for (const std::string& path : paths) {
      // Only direct entries become durable, and the parent is compared as a string, so the
      // directory must be opened with the same spelling its entries' paths use.
      if (parentOf(path) != directory->second) continue;
      auto now = live_.find(path);
      if (now == live_.end()) {
        durable_.erase(path);
      } else {
        durable_[path] = now->second;
      }
    }
  } else if (auto file = fileDescriptors_.find(fd); file != fileDescriptors_.end()) {
    // The content is read back through the first live path with this id; a file with no live path
    // keeps its older durable data.
    for (const auto& [path, id] : live_) {
      if (id != file->second) continue;
      Result<std::optional<std::string>> content = target().readFile(path);
      if (content && content.value()) durableData_[id] = *content.value();
      break;
    }
  }
  return Status();
}

Status CrashSimulatingFileSystem::close(int fd) {
  MutexLock lock(mutex_);
  fileDescriptors_.erase(fd);
  directoryDescriptors_.erase(fd);
  Status closed = target().close(fd);  // released even without power, so no descriptor leaks
  if (auto error = poweredOffLocked("")) return *error;
  return closed;
}

Status CrashSimulatingFileSystem::rename(const std::string& from, const std::string& to) {
  MutexLock lock(mutex_);
  if (auto error = poweredOffLocked(to)) return *error;
  // Both ends are learned first, so a file replaced at `to` is recorded as durable with its
  // content and comes back after a crash until the directory is synced.
  const FileId moved = learnLocked(from);
  learnLocked(to);
  Status renamed = target().rename(from, to);
  if (!renamed.ok()) return renamed;
  live_.erase(from);
  if (moved != 0) live_[to] = moved;
  if (directories_.count(moved) != 0) {
    // The entries below go with the directory, in both states, and the
    // rename is taken as durable at once (the simplification the header
    // states).
    const std::string prefix = from + "/";
    for (auto* entries : {&live_, &durable_}) {
      std::map<std::string, FileId> movedEntries;
      // The map is sorted, so every key starting with prefix follows lower_bound(prefix) in one
      // run; renaming "/t/d" to "/t/e" turns "/t/d/f" into "/t/e/f".
      for (auto it = entries->lower_bound(prefix); it != entries->end() && it->first.rfind(prefix, 0) == 0;) {
        movedEntries[to + it->first.substr(from.size())] = it->second;
        it = entries->erase(it);
      }
      entries->insert(movedEntries.begin(), movedEntries.end());
    }
    durable_.erase(from);
    durable_[to] = moved;
  }
  return Status();
}

Status CrashSimulatingFileSystem::unlink(const std::string& path) {
  MutexLock lock(mutex_);
  if (auto error = poweredOffLocked(path)) return *error;
  learnLocked(path);
  Status removed = target().unlink(path);
  // Only the live entry goes; the durable one stays until the directory is synced, so a crash
  // brings the file back with its learned content.
  if (removed.ok()) live_.erase(path);
  return removed;
}

Status CrashSimulatingFileSystem::restoreDurableState() {
  MutexLock lock(mutex_);
  std::set<std::string> paths;
  for (const auto& [path, id] : live_) paths.insert(path);
  for (const auto& [path, id] : durable_) paths.insert(path);
  std::set<std::string> surviving;
  for (const std::string& path : paths) {
    if (durablyPresentLocked(path)) surviving.insert(path);
  }
  // What does not survive goes first, the deepest first (a directory with
  // everything in it)...
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    if (surviving.count(*it) != 0) continue;
    // Sorted order puts a directory before everything under it, so walking backwards reaches
    // entries before their directory; a path already gone is skipped.
    Result<FileStatus> info = target().stat(*it);
    if (!info || !info.value().exists) continue;
    if (Status failed = target().removeItem(*it); !failed.ok()) return failed;
  }
  // ...then what survives is put back, parents before their entries.
  std::map<std::string, FileId> restored;
  // Forward order makes each directory before its entries; these calls go straight to target(), so
  // they work while the cut is armed and do not count towards it.
  for (const std::string& path : surviving) {
    const FileId id = durable_[path];
    restored[path] = id;
    if (directories_.count(id) != 0) {
      Result<FileStatus> info = target().stat(path);
      if (info && info.value().exists && info.value().isDirectory) continue;
      if (info && info.value().exists) {
        if (Status failed = target().removeItem(path); !failed.ok()) return failed;
      }
      if (Status failed = target().makeDirectory(path, 0755); !failed.ok()) return failed;
    } else if (Status failed = target().writeFileAtomically(path, durableData_[id]); !failed.ok()) {
      return failed;
    }
  }
  // The disk now matches the durable view, so both views become it; a failure above returns before
  // this, leaving the maps and the cut unchanged.
  live_ = restored;
  durable_ = std::move(restored);
  callsLeft_ = -1;
  return Status();
}

Status CrashSimulatingFileSystem::makeDirectory(const std::string& path, unsigned mode) {
  MutexLock lock(mutex_);
  if (auto error = poweredOffLocked(path)) return *error;
  learnLocked(path);
  Status made = target().makeDirectory(path, mode);
  if (!made.ok()) return made;
  // Made now: until its parent is synced, a crash loses it.
  const FileId id = nextId_++;
  directories_.insert(id);
  live_[path] = id;
  return Status();
}

Status CrashSimulatingFileSystem::removeDirectory(const std::string& path) {
  MutexLock lock(mutex_);
  if (auto error = poweredOffLocked(path)) return *error;
  learnLocked(path);
  Status removed = target().removeDirectory(path);
  if (removed.ok()) live_.erase(path);
  return removed;
}

}  // namespace quorin::testing
