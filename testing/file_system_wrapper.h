#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "platform/files/file_system.h"

namespace quorin::testing {

// One primitive call as a wrapper sees it, before it reaches the target.
struct FsCall {
  FsOp op;
  // The path the call acts on: for a call on a descriptor, the path the
  // descriptor was opened with through the wrapper ("" when not known); for
  // a rename, its source.
  const std::string& path;
  // A rename's destination; null for every other call.
  const std::string* renameTarget = nullptr;
  // An open's flags; 0 for every other call.
  int openFlags = 0;
};

// Forwards every primitive to another file system, after asking
// `intercept` whether the call may go on. The decorators of the tests (the
// fault-injecting and the crash-simulating file systems) override
// `intercept`, and the primitives they model further; the composite
// operations of FileSystem run on top of them unchanged. Thread-safe as its
// target is.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}

  Result<int> open(const std::string& path, int flags, unsigned mode) override;
  Result<size_t> read(int fd, char* buffer, size_t size) override;
  Status write(int fd, std::string_view data) override;
  Status fsync(int fd) override;
  // The descriptor is released by the target whatever `intercept` says, as
  // close(2) releases it on Linux even when it fails: a failing close must
  // not leak it. `intercept` is asked afterwards, for the status returned.
  Status close(int fd) override;
  Status rename(const std::string& from, const std::string& to) override;
  Status unlink(const std::string& path) override;
  Status makeDirectory(const std::string& path, unsigned mode) override;
  Status removeDirectory(const std::string& path) override;
  Result<FileStatus> stat(const std::string& path) override;
  Result<std::vector<std::string>> readDirectory(const std::string& path) override;
  Status setTimes(const std::string& path, int64_t accessNs, int64_t modificationNs) override;
  Status setExtendedAttribute(const std::string& path, const std::string& name,
                              std::string_view value) override;
  Status removeExtendedAttribute(const std::string& path, const std::string& name) override;
  Status lockExclusive(int fd) override;
  Result<bool> tryLock(int fd, LockMode mode) override;
  Result<FileStatus> statDescriptor(int fd) override;
  Status truncate(int fd, uint64_t size) override;

  FileSystem& target() { return target_; }

 protected:
  // Asked before each primitive reaches the target (for close: after it
  // was released); an error returned is the call's outcome, and the call
  // does not reach the target. Lets every call through unless overridden.
  // Called without any lock of this wrapper held.
  virtual std::optional<SystemError> intercept(const FsCall& call);

  // The path `fd` was opened with through this wrapper, or "".
  std::string pathOfDescriptor(int fd) const;

 private:
  // The same check for each call on a descriptor.
  std::optional<SystemError> interceptOnDescriptor(FsOp op, int fd);

  FileSystem& target_;
  mutable Mutex mutex_;
  std::map<int, std::string> openPaths_ GUARDED_BY(mutex_);
};

}  // namespace quorin::testing
