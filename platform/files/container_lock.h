#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/files/file_system.h"

namespace quorin {

// The lock file inside a container: one running app per container. Its
// holder keeps an exclusive advisory lock (flock) on it for the whole run
// and writes its process id into it (decimal digits and a newline), for the
// message of a second run. The file stays when the run ends; the lock goes
// with the process, however it ends.
inline constexpr std::string_view kContainerLockFileName = ".quorin.lock";

// A lock taken on a container; released when destroyed. Not copyable.
class ContainerLock {
 public:
  ContainerLock(FileSystem& fs, int fd) : fs_(fs), fd_(fd) {}
  ContainerLock(const ContainerLock&) = delete;
  ContainerLock& operator=(const ContainerLock&) = delete;
  ~ContainerLock();

 private:
  FileSystem& fs_;
  const int fd_;  // -1: a shared lock on a container that has no lock file
};

// The outcome of an attempt to lock a container.
struct ContainerLockAttempt {
  // Set when the lock was taken.
  std::unique_ptr<ContainerLock> lock;
  // When it was not: the process id the lock file gives, if its text is one
  // (the text is untrusted: digits only, a few of them, a positive number).
  std::optional<int64_t> holder;
};

// Tries once, without waiting, to lock the container at `containerPath`.
// Exclusive (a run): opens or creates the lock file, never through a link,
// and on success writes this process's id into it. Shared (an offline
// reader): succeeds unless a run holds the container; a container without a
// lock file is free and is not changed. Fails when the lock file cannot be
// opened or is not a regular file. May be called from any thread.
Result<ContainerLockAttempt> lockContainer(FileSystem& fs, const std::string& containerPath, LockMode mode);

// The process id in a lock file's text, or nothing when the text is not one.
std::optional<int64_t> parseLockHolder(std::string_view text);

// "the container <path> is in use by process N" (or "by another process"
// when the holder is not known): the message of a second run.
std::string containerInUseMessage(const std::string& containerPath, std::optional<int64_t> holder);

}  // namespace quorin
