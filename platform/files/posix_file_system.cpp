#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/file_system.h"

namespace quorin {

namespace {

// Writes and reads on a descriptor name no path; the composite operations
// put the path back into the error they report.
constexpr std::string_view kNoPath;

FileAction actionForOpenFlags(int flags) {
  return (flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0 ? FileAction::Write : FileAction::Read;
}

class PosixFileSystem final : public FileSystem {
 public:
  Result<int> open(const std::string& path, int flags, unsigned mode) override {
    for (;;) {
      int fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
      if (fd >= 0) return fd;
      if (errno != EINTR) return posixError(actionForOpenFlags(flags), path, errno);
    }
  }

  Result<size_t> read(int fd, char* buffer, size_t size) override {
    for (;;) {
      ssize_t n = ::read(fd, buffer, size);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return posixError(FileAction::Read, kNoPath, errno);
    }
  }

  Status write(int fd, std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return posixError(FileAction::Write, kNoPath, errno);
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return Status();
  }

  Status fsync(int fd) override {
    for (;;) {
      if (::fsync(fd) == 0) return Status();
      if (errno != EINTR) return posixError(FileAction::Write, kNoPath, errno);
    }
  }

  Status close(int fd) override {
    // Linux releases the descriptor even when close() reports EINTR, so it is
    // never retried.
    if (::close(fd) == 0 || errno == EINTR) return Status();
    return posixError(FileAction::Write, kNoPath, errno);
  }

  Status rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) == 0) return Status();
    return posixError(FileAction::Write, to, errno);
  }

  Status unlink(const std::string& path) override {
    if (::unlink(path.c_str()) == 0) return Status();
    return posixError(FileAction::Remove, path, errno);
  }

  Status makeDirectory(const std::string& path, unsigned mode) override {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return Status();
    return posixError(FileAction::CreateDirectory, path, errno);
  }

  Status removeDirectory(const std::string& path) override {
    if (::rmdir(path.c_str()) == 0) return Status();
    return posixError(FileAction::Remove, path, errno);
  }

  Result<FileStatus> stat(const std::string& path) override {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return FileStatus{};
      return posixError(FileAction::Attributes, path, errno);
    }
    FileStatus status;
    status.exists = true;
    status.isDirectory = S_ISDIR(info.st_mode);
    status.modificationTimeNs =
        static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    status.size = static_cast<uint64_t>(info.st_size);
    return status;
  }

  Result<std::vector<std::string>> readDirectory(const std::string& path) override {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), &::closedir);
    if (!dir) return posixError(FileAction::Read, path, errno);
    std::vector<std::string> names;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return posixError(FileAction::Read, path, errno);
        break;
      }
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      names.emplace_back(name);
    }
    // Directory order depends on the file system; a sorted list makes every
    // walk over it repeatable.
    std::sort(names.begin(), names.end());
    return names;
  }

  Status setTimes(const std::string& path, int64_t accessNs, int64_t modificationNs) override {
    timespec times[2] = {toTimespec(accessNs), toTimespec(modificationNs)};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0) return Status();
    return posixError(FileAction::Attributes, path, errno);
  }

  Status setExtendedAttribute(const std::string& path, const std::string& name,
                              std::string_view value) override {
    if (::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) == 0) return Status();
    return posixError(FileAction::Attributes, path, errno);
  }

  Status removeExtendedAttribute(const std::string& path, const std::string& name) override {
    if (::removexattr(path.c_str(), name.c_str()) == 0 || errno == ENODATA) return Status();
    return posixError(FileAction::Attributes, path, errno);
  }

  Status lockExclusive(int fd) override {
    for (;;) {
      if (::flock(fd, LOCK_EX) == 0) return Status();
      if (errno != EINTR) return posixError(FileAction::Other, kNoPath, errno);
    }
  }

 private:
  static timespec toTimespec(int64_t ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    if (ts.tv_nsec < 0) {
      ts.tv_nsec += 1'000'000'000;
      ts.tv_sec -= 1;
    }
    return ts;
  }
};

}  // namespace

std::unique_ptr<FileSystem> newPosixFileSystem() { return std::make_unique<PosixFileSystem>(); }

FileSystem& defaultFileSystem() {
  // Never destroyed: code running at exit may still write files.
  static FileSystem* const shared = newPosixFileSystem().release();
  return *shared;
}

}  // namespace quorin
