#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/mutex.h"
#include "testing/file_system_wrapper.h"

namespace quorin::testing {

// A file system that remembers what has been made durable and can put the
// disk back to exactly that, as a power cut would: file data written since
// the file's last fsync is lost, and so is every change of a directory's
// entries (a file created, renamed over another, removed) made since that
// directory's last fsync. What it finds on disk before touching it counts as
// durable. Directories are entries too: one made but not synced into its
// parent is lost by a crash, with everything inside it, and so is a removal
// not synced. A renamed directory is the one simplification: the rename
// counts as durable at once (the model never loses it), its entries going
// with it.
//
// cutPowerAfter(n) lets n more primitive calls through and fails every later
// one with EIO (a descriptor is still released by close); restoreDurableState()
// then rewrites the disk to its durable state and turns the power back on.
// May be used from any thread, one crash at a time.
class CrashSimulatingFileSystem : public FileSystemWrapper {
 public:
  explicit CrashSimulatingFileSystem(FileSystem& target) : FileSystemWrapper(target) {}

  void cutPowerAfter(int calls);
  Status restoreDurableState();

  // The calls that change what a crash leaves; each checks the power itself.
  Result<int> open(const std::string& path, int flags, unsigned mode) override;
  Status fsync(int fd) override;
  Status close(int fd) override;
  Status rename(const std::string& from, const std::string& to) override;
  Status unlink(const std::string& path) override;
  Status makeDirectory(const std::string& path, unsigned mode) override;
  Status removeDirectory(const std::string& path) override;

 protected:
  // Every other call only counts towards the power cut.
  std::optional<SystemError> intercept(const FsCall& call) override;

 private:
  using FileId = uint64_t;

  // The error of a call made after the power cut, or nothing while it is on.
  std::optional<SystemError> poweredOffLocked(const std::string& path) REQUIRES(mutex_);
  // The file or directory at `path` in the live namespace (0: none),
  // learning one found on disk as durable.
  FileId learnLocked(const std::string& path) REQUIRES(mutex_);
  // Whether `path` survives a crash: its entry is durable, and so is the
  // entry of every directory above it that this file system knows.
  bool durablyPresentLocked(const std::string& path) const REQUIRES(mutex_);

  Mutex mutex_;
  int callsLeft_ GUARDED_BY(mutex_) = -1;  // -1: no cut armed
  FileId nextId_ GUARDED_BY(mutex_) = 1;
  std::map<std::string, FileId> live_ GUARDED_BY(mutex_);  // entries as the directories hold them now
  std::map<std::string, FileId> durable_ GUARDED_BY(mutex_);  // entries as of each directory's last sync
  std::map<FileId, std::string> durableData_ GUARDED_BY(mutex_);  // content as of each file's last sync
  std::set<FileId> directories_ GUARDED_BY(mutex_);  // ids that are directories
  std::map<int, FileId> fileDescriptors_ GUARDED_BY(mutex_);
  std::map<int, std::string> directoryDescriptors_ GUARDED_BY(mutex_);
};

}  // namespace quorin::testing
