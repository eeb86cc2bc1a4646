#include "testing/fault_injecting_file_system.h"

#include <fcntl.h>

#include <utility>

namespace quorin::testing {

// ---- FileSystemWrapper -----------------------------------------------------

Result<int> FileSystemWrapper::open(const std::string& path, int flags, unsigned mode) {
  return target_.open(path, flags, mode);
}
Result<size_t> FileSystemWrapper::read(int fd, char* buffer, size_t size) {
  return target_.read(fd, buffer, size);
}
Status FileSystemWrapper::write(int fd, std::string_view data) { return target_.write(fd, data); }
Status FileSystemWrapper::fsync(int fd) { return target_.fsync(fd); }
Status FileSystemWrapper::close(int fd) { return target_.close(fd); }
Status FileSystemWrapper::rename(const std::string& from, const std::string& to) {
  return target_.rename(from, to);
}
Status FileSystemWrapper::unlink(const std::string& path) { return target_.unlink(path); }
Status FileSystemWrapper::makeDirectory(const std::string& path, unsigned mode) {
  return target_.makeDirectory(path, mode);
}
Status FileSystemWrapper::removeDirectory(const std::string& path) {
  return target_.removeDirectory(path);
}
Result<FileStatus> FileSystemWrapper::stat(const std::string& path) { return target_.stat(path); }
Result<std::vector<std::string>> FileSystemWrapper::readDirectory(const std::string& path) {
  return target_.readDirectory(path);
}
Status FileSystemWrapper::setTimes(const std::string& path, int64_t accessNs, int64_t modificationNs) {
  return target_.setTimes(path, accessNs, modificationNs);
}
Status FileSystemWrapper::setExtendedAttribute(const std::string& path, const std::string& name,
                                               std::string_view value) {
  return target_.setExtendedAttribute(path, name, value);
}
Status FileSystemWrapper::removeExtendedAttribute(const std::string& path, const std::string& name) {
  return target_.removeExtendedAttribute(path, name);
}
Status FileSystemWrapper::lockExclusive(int fd) { return target_.lockExclusive(fd); }
Result<bool> FileSystemWrapper::tryLock(int fd, LockMode mode) { return target_.tryLock(fd, mode); }
Result<FileStatus> FileSystemWrapper::statDescriptor(int fd) { return target_.statDescriptor(fd); }
Status FileSystemWrapper::truncate(int fd, uint64_t size) { return target_.truncate(fd, size); }

// ---- FaultInjectingFileSystem ----------------------------------------------

namespace {

FileAction actionFor(FsOp op) {
  switch (op) {
    case FsOp::Open:
    case FsOp::Read:
    case FsOp::ReadDirectory:
      return FileAction::Read;
    case FsOp::Write:
    case FsOp::Fsync:
    case FsOp::Close:
    case FsOp::Rename:
      return FileAction::Write;
    case FsOp::Unlink:
    case FsOp::RemoveDirectory:
      return FileAction::Remove;
    case FsOp::MakeDirectory:
      return FileAction::CreateDirectory;
    case FsOp::Stat:
    case FsOp::SetTimes:
    case FsOp::SetXattr:
    case FsOp::RemoveXattr:
      return FileAction::Attributes;
    case FsOp::Lock:
      return FileAction::Other;
  }
  return FileAction::Other;
}

}  // namespace

void FaultInjectingFileSystem::failNext(FsOp op, int err, int nth) { failNextOnPath(op, err, "", nth); }

void FaultInjectingFileSystem::failNextOnPath(FsOp op, int err, std::string pathPart, int nth) {
  MutexLock lock(mutex_);
  faults_.push_back({op, err, std::move(pathPart), nth - 1, false});
}

void FaultInjectingFileSystem::failAlways(FsOp op, int err, std::string pathPart) {
  MutexLock lock(mutex_);
  faults_.push_back({op, err, std::move(pathPart), 0, true});
}

void FaultInjectingFileSystem::clearFaults() {
  MutexLock lock(mutex_);
  faults_.clear();
}

int FaultInjectingFileSystem::pendingFaults() const {
  MutexLock lock(mutex_);
  int count = 0;
  for (const Fault& fault : faults_) count += fault.persistent ? 0 : 1;
  return count;
}

int FaultInjectingFileSystem::callCount(FsOp op, const std::string& pathPart) const {
  MutexLock lock(mutex_);
  int count = 0;
  for (const auto& [callOp, path] : calls_) {
    if (callOp == op && path.find(pathPart) != std::string::npos) ++count;
  }
  return count;
}

void FaultInjectingFileSystem::resetCounts() {
  MutexLock lock(mutex_);
  calls_.clear();
}

std::optional<SystemError> FaultInjectingFileSystem::check(FsOp op, const std::string& path) {
  MutexLock lock(mutex_);
  calls_.emplace_back(op, path);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op != op || path.find(it->pathPart) == std::string::npos) continue;
    if (it->persistent) return posixError(actionFor(op), path, it->err);
    if (it->remaining > 0) {
      --it->remaining;
      continue;
    }
    int err = it->err;
    faults_.erase(it);
    return posixError(actionFor(op), path, err);
  }
  return std::nullopt;
}

std::string FaultInjectingFileSystem::pathOfDescriptor(int fd) const {
  MutexLock lock(mutex_);
  auto it = openPaths_.find(fd);
  return it == openPaths_.end() ? std::string() : it->second;
}

Result<int> FaultInjectingFileSystem::open(const std::string& path, int flags, unsigned mode) {
  if (auto error = check(FsOp::Open, path)) {
    // An open that creates or writes fails as a write would.
    if ((flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0) {
      return posixError(FileAction::Write, path, static_cast<int>(error->underlying->code));
    }
    return *error;
  }
  Result<int> fd = FileSystemWrapper::open(path, flags, mode);
  if (fd) {
    MutexLock lock(mutex_);
    openPaths_[fd.value()] = path;
  }
  return fd;
}

Result<size_t> FaultInjectingFileSystem::read(int fd, char* buffer, size_t size) {
  if (auto error = check(FsOp::Read, pathOfDescriptor(fd))) return *error;
  return FileSystemWrapper::read(fd, buffer, size);
}

Status FaultInjectingFileSystem::write(int fd, std::string_view data) {
  if (auto error = check(FsOp::Write, pathOfDescriptor(fd))) return *error;
  return FileSystemWrapper::write(fd, data);
}

Status FaultInjectingFileSystem::fsync(int fd) {
  if (auto error = check(FsOp::Fsync, pathOfDescriptor(fd))) return *error;
  return FileSystemWrapper::fsync(fd);
}

Status FaultInjectingFileSystem::close(int fd) {
  std::string path = pathOfDescriptor(fd);
  // The descriptor is released either way, as close(2) does on Linux; a
  // failing close must not leak it.
  Status closed = FileSystemWrapper::close(fd);
  {
    MutexLock lock(mutex_);
    openPaths_.erase(fd);
  }
  if (auto error = check(FsOp::Close, path)) return *error;
  return closed;
}

Status FaultInjectingFileSystem::rename(const std::string& from, const std::string& to) {
  // Matched against both paths.
  if (auto error = check(FsOp::Rename, from + "\n" + to)) {
    return posixError(FileAction::Write, to, static_cast<int>(error->underlying->code));
  }
  return FileSystemWrapper::rename(from, to);
}

Status FaultInjectingFileSystem::unlink(const std::string& path) {
  if (auto error = check(FsOp::Unlink, path)) return *error;
  return FileSystemWrapper::unlink(path);
}

Status FaultInjectingFileSystem::makeDirectory(const std::string& path, unsigned mode) {
  if (auto error = check(FsOp::MakeDirectory, path)) return *error;
  return FileSystemWrapper::makeDirectory(path, mode);
}

Status FaultInjectingFileSystem::removeDirectory(const std::string& path) {
  if (auto error = check(FsOp::RemoveDirectory, path)) return *error;
  return FileSystemWrapper::removeDirectory(path);
}

Result<FileStatus> FaultInjectingFileSystem::stat(const std::string& path) {
  if (auto error = check(FsOp::Stat, path)) return *error;
  return FileSystemWrapper::stat(path);
}

Result<std::vector<std::string>> FaultInjectingFileSystem::readDirectory(const std::string& path) {
  if (auto error = check(FsOp::ReadDirectory, path)) return *error;
  return FileSystemWrapper::readDirectory(path);
}

Status FaultInjectingFileSystem::setTimes(const std::string& path, int64_t accessNs,
                                          int64_t modificationNs) {
  if (auto error = check(FsOp::SetTimes, path)) return *error;
  return FileSystemWrapper::setTimes(path, accessNs, modificationNs);
}

Status FaultInjectingFileSystem::setExtendedAttribute(const std::string& path, const std::string& name,
                                                      std::string_view value) {
  if (auto error = check(FsOp::SetXattr, path)) return *error;
  return FileSystemWrapper::setExtendedAttribute(path, name, value);
}

Status FaultInjectingFileSystem::removeExtendedAttribute(const std::string& path,
                                                         const std::string& name) {
  if (auto error = check(FsOp::RemoveXattr, path)) return *error;
  return FileSystemWrapper::removeExtendedAttribute(path, name);
}

Status FaultInjectingFileSystem::lockExclusive(int fd) {
  if (auto error = check(FsOp::Lock, pathOfDescriptor(fd))) return *error;
  return FileSystemWrapper::lockExclusive(fd);
}

Result<bool> FaultInjectingFileSystem::tryLock(int fd, LockMode mode) {
  if (auto error = check(FsOp::Lock, pathOfDescriptor(fd))) return *error;
  return FileSystemWrapper::tryLock(fd, mode);
}

Result<FileStatus> FaultInjectingFileSystem::statDescriptor(int fd) {
  if (auto error = check(FsOp::Stat, pathOfDescriptor(fd))) return *error;
  return FileSystemWrapper::statDescriptor(fd);
}

Status FaultInjectingFileSystem::truncate(int fd, uint64_t size) {
  if (auto error = check(FsOp::Write, pathOfDescriptor(fd))) return *error;
  return FileSystemWrapper::truncate(fd, size);
}

}  // namespace quorin::testing
