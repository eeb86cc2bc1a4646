#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "platform/files/file_system.h"

namespace quorin::testing {

// Forwards every primitive to another file system. Subclasses override the
// calls they want to fail or observe; the composite operations of
// FileSystem run on top of them unchanged. Thread-safe as its target is.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}

  Result<int> open(const std::string& path, int flags, unsigned mode) override;
  Result<size_t> read(int fd, char* buffer, size_t size) override;
  Status write(int fd, std::string_view data) override;
  Status fsync(int fd) override;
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

 private:
  FileSystem& target_;
};

// A file system that fails chosen primitive calls with a chosen errno and
// counts the calls of each primitive. The failing call does not reach the
// target (nothing happens on disk), and its error is the one posixError()
// makes for the call's path. Calls on a descriptor (read, write, fsync,
// close, lock) are matched by the path the descriptor was opened with.
// May be used from any thread.
class FaultInjectingFileSystem : public FileSystemWrapper {
 public:
  explicit FaultInjectingFileSystem(FileSystem& target) : FileSystemWrapper(target) {}

  // The `nth` next call of `op` (1 = the very next one) fails with `err`;
  // the calls before it pass. Each call of failNext arms one fault.
  void failNext(FsOp op, int err, int nth = 1);
  // As failNext, counting only calls whose path contains `pathPart`.
  void failNextOnPath(FsOp op, int err, std::string pathPart, int nth = 1);
  // Every call of `op` whose path contains `pathPart` ("" = every call)
  // fails until clearFaults().
  void failAlways(FsOp op, int err, std::string pathPart = "");
  void clearFaults();
  // Number of faults armed by failNext/failNextOnPath that have not fired.
  int pendingFaults() const;

  // Calls of `op` that reached this file system (failed ones included),
  // optionally only those whose path contains `pathPart`.
  int callCount(FsOp op, const std::string& pathPart = "") const;
  void resetCounts();

  Result<int> open(const std::string& path, int flags, unsigned mode) override;
  Result<size_t> read(int fd, char* buffer, size_t size) override;
  Status write(int fd, std::string_view data) override;
  Status fsync(int fd) override;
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

 private:
  struct Fault {
    FsOp op;
    int err;
    std::string pathPart;
    int remaining;  // calls still to let pass; fires at 0
    bool persistent;
  };

  // Records the call and returns the error it must fail with, if any.
  std::optional<SystemError> check(FsOp op, const std::string& path);
  std::string pathOfDescriptor(int fd) const;

  mutable Mutex mutex_;
  std::vector<Fault> faults_ GUARDED_BY(mutex_);
  std::vector<std::pair<FsOp, std::string>> calls_ GUARDED_BY(mutex_);
  std::map<int, std::string> openPaths_ GUARDED_BY(mutex_);
};

}  // namespace quorin::testing
