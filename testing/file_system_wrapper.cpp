/*
 * Forwards each FileSystem primitive to the target after asking the virtual intercept hook. When
 * the hook returns an error, that error is returned and the target is not reached, except for
 * close, which reaches the target first. A map from each descriptor opened through the wrapper to
 * its path is filled by open and emptied by close, so calls on a descriptor can be matched by
 * path. The map's mutex is held only while the map is read or changed, never across intercept or a
 * call to the target.
 */
#include "testing/file_system_wrapper.h"

namespace quorin::testing {

std::optional<SystemError> FileSystemWrapper::intercept(const FsCall&) { return std::nullopt; }

std::string FileSystemWrapper::pathOfDescriptor(int fd) const {
  MutexLock lock(mutex_);
  auto it = openPaths_.find(fd);
  // A descriptor that was not opened through this wrapper, or that is already closed, maps to the
  // empty path.
  return it == openPaths_.end() ? std::string() : it->second;
}

std::optional<SystemError> FileSystemWrapper::interceptOnDescriptor(FsOp op, int fd) {
  const std::string path = pathOfDescriptor(fd);
  return intercept({op, path});
}

Result<int> FileSystemWrapper::open(const std::string& path, int flags, unsigned mode) {
  // The flags travel in the call, so an overriding intercept can tell a creating or writing open
  // from a read-only one.
  if (auto error = intercept({FsOp::Open, path, nullptr, flags})) return *error;
  Result<int> fd = target_.open(path, flags, mode);
  // Only a successful open is recorded; a failed or intercepted open leaves the map unchanged.
  if (fd) {
    MutexLock lock(mutex_);
    openPaths_[fd.value()] = path;
  }
  return fd;
}

Result<size_t> FileSystemWrapper::read(int fd, char* buffer, size_t size) {
  if (auto error = interceptOnDescriptor(FsOp::Read, fd)) return *error;
  return target_.read(fd, buffer, size);
}

Status FileSystemWrapper::write(int fd, std::string_view data) {
  if (auto error = interceptOnDescriptor(FsOp::Write, fd)) return *error;
  return target_.write(fd, data);
}

Status FileSystemWrapper::fsync(int fd) {
  if (auto error = interceptOnDescriptor(FsOp::Fsync, fd)) return *error;
  return target_.fsync(fd);
}

Status FileSystemWrapper::close(int fd) {
  // The path is read before the entry is erased, since afterwards pathOfDescriptor would answer
  // the empty string.
  const std::string path = pathOfDescriptor(fd);
  Status closed = target_.close(fd);
  {
    MutexLock lock(mutex_);
    openPaths_.erase(fd);
  }
  // An error from intercept replaces the status the target returned, which is then dropped.
  if (auto error = intercept({FsOp::Close, path})) return *error;
  return closed;
}

Status FileSystemWrapper::rename(const std::string& from, const std::string& to) {
  // The destination is passed by pointer so that intercept sees both paths, while path stays the
  // source.
  if (auto error = intercept({FsOp::Rename, from, &to})) return *error;
  return target_.rename(from, to);
}

Status FileSystemWrapper::unlink(const std::string& path) {
  if (auto error = intercept({FsOp::Unlink, path})) return *error;
  return target_.unlink(path);
}

Status FileSystemWrapper::makeDirectory(const std::string& path, unsigned mode) {
  if (auto error = intercept({FsOp::MakeDirectory, path})) return *error;
  return target_.makeDirectory(path, mode);
}

Status FileSystemWrapper::removeDirectory(const std::string& path) {
  if (auto error = intercept({FsOp::RemoveDirectory, path})) return *error;
  return target_.removeDirectory(path);
}

Result<FileStatus> FileSystemWrapper::stat(const std::string& path) {
  if (auto error = intercept({FsOp::Stat, path})) return *error;
  return target_.stat(path);
}

Result<std::vector<std::string>> FileSystemWrapper::readDirectory(const std::string& path) {
  if (auto error = intercept({FsOp::ReadDirectory, path})) return *error;
  return target_.readDirectory(path);
}

Status FileSystemWrapper::setTimes(const std::string& path, int64_t accessNs, int64_t modificationNs) {
  if (auto error = intercept({FsOp::SetTimes, path})) return *error;
  return target_.setTimes(path, accessNs, modificationNs);
}

Status FileSystemWrapper::setExtendedAttribute(const std::string& path, const std::string& name,
                                               std::string_view value) {
  if (auto error = intercept({FsOp::SetXattr, path})) return *error;
  return target_.setExtendedAttribute(path, name, value);
}

Status FileSystemWrapper::removeExtendedAttribute(const std::string& path, const std::string& name) {
  if (auto error = intercept({FsOp::RemoveXattr, path})) return *error;
  return target_.removeExtendedAttribute(path, name);
}

Status FileSystemWrapper::lockExclusive(int fd) {
  if (auto error = interceptOnDescriptor(FsOp::Lock, fd)) return *error;
  return target_.lockExclusive(fd);
}

Result<bool> FileSystemWrapper::tryLock(int fd, LockMode mode) {
  // Both lock calls are checked as Lock, so one armed Lock fault fails whichever of them comes
  // first.
  if (auto error = interceptOnDescriptor(FsOp::Lock, fd)) return *error;
  return target_.tryLock(fd, mode);
}

Result<FileStatus> FileSystemWrapper::statDescriptor(int fd) {
  // Checked as Stat, so it shares counts and faults with the path-based stat.
  if (auto error = interceptOnDescriptor(FsOp::Stat, fd)) return *error;
  return target_.statDescriptor(fd);
}

Status FileSystemWrapper::truncate(int fd, uint64_t size) {
  // A truncation is a write (FsOp says so).
  if (auto error = interceptOnDescriptor(FsOp::Write, fd)) return *error;
  return target_.truncate(fd, size);
}

}  // namespace quorin::testing
