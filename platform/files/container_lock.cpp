#include "platform/files/container_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorin {

namespace {

// Room for any process id and its newline; a longer text is no process id.
constexpr size_t kMaxLockTextBytes = 32;
// Linux's largest possible process id (PID_MAX_LIMIT).
constexpr int64_t kMaxProcessId = 4'194'304;

// The holder named by the lock file of `fd`, read from its start.
std::optional<int64_t> readHolder(FileSystem& fs, int fd) {
  char buffer[kMaxLockTextBytes + 1];
  size_t length = 0;
  while (length < sizeof buffer) {
    Result<size_t> n = fs.read(fd, buffer + length, sizeof buffer - length);
    if (!n || n.value() == 0) break;
    length += n.value();
  }
  if (length > kMaxLockTextBytes) return std::nullopt;
  return parseLockHolder(std::string_view(buffer, length));
}

}  // namespace

ContainerLock::~ContainerLock() {
  if (fd_ >= 0) (void)fs_.close(fd_);  // releases the lock
}

std::optional<int64_t> parseLockHolder(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.empty() || text.size() > 7) return std::nullopt;
  int64_t pid = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  if (pid < 1 || pid > kMaxProcessId) return std::nullopt;
  return pid;
}

std::string containerInUseMessage(const std::string& containerPath, std::optional<int64_t> holder) {
  return "the container " + containerPath + " is in use by " +
         (holder ? "process " + std::to_string(*holder) : std::string("another process"));
}

Result<ContainerLockAttempt> lockContainer(FileSystem& fs, const std::string& containerPath, LockMode mode) {
  const std::string path = containerPath + "/" + std::string(kContainerLockFileName);
  const bool exclusive = mode == LockMode::Exclusive;
  // Never through a link; O_NONBLOCK so that a FIFO put there cannot hold
  // the start up (it is refused below).
  const int flags = (exclusive ? O_RDWR | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  Result<int> opened = fs.open(path, flags, 0600);
  if (!opened) {
    const SystemError& error = opened.error();
    if (!exclusive && error.underlying && error.underlying->code == ENOENT) {
      // No run has ever held this container, and a reader leaves it as it is.
      return ContainerLockAttempt{std::make_unique<ContainerLock>(fs, -1), std::nullopt};
    }
    return error;
  }
  auto lock = std::make_unique<ContainerLock>(fs, opened.value());
  const int fd = opened.value();
  Result<FileStatus> what = fs.statDescriptor(fd);
  if (!what) return what.error();
  if (!what.value().isRegularFile) return posixError(FileAction::Read, path, EINVAL);
  Result<bool> taken = fs.tryLock(fd, mode);
  if (!taken) return taken.error();
  if (!taken.value()) return ContainerLockAttempt{nullptr, readHolder(fs, fd)};
  if (exclusive) {
    if (Status cut = fs.truncate(fd, 0); !cut.ok()) return cut.error();
    if (Status written = fs.write(fd, std::to_string(::getpid()) + "\n"); !written.ok()) return written.error();
  }
  return ContainerLockAttempt{std::move(lock), std::nullopt};
}

}  // namespace quorin
