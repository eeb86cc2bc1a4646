#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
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

FileStatus statusOf(const struct stat& info) {
  FileStatus status;
  status.exists = true;
  status.isDirectory = S_ISDIR(info.st_mode);
  status.isRegularFile = S_ISREG(info.st_mode);
  status.modificationTimeNs = static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  status.size = static_cast<uint64_t>(info.st_size);
  return status;
}

// A descriptor closed when it goes out of scope (-1 or AT_FDCWD: none).
class ScopedFd {
 public:
  ScopedFd() = default;
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Where the last part of a path is looked up: a directory descriptor (or
// AT_FDCWD) and the name in it.
struct Location {
  ScopedFd ownedDirectory;
  int directory = AT_FDCWD;
  std::string name = ".";
  bool confined = false;  // below the root: the last part is not followed either
};

class PosixFileSystem final : public FileSystem {
 public:
  PosixFileSystem() = default;
  // `rootFd` is an O_PATH descriptor of the resolved root; `spellings` the
  // root as given and as resolved, without trailing slashes.
  PosixFileSystem(int rootFd, std::vector<std::string> spellings)
      : rootFd_(rootFd), rootSpellings_(std::move(spellings)) {}
  ~PosixFileSystem() override {
    if (rootFd_ >= 0) ::close(rootFd_);
  }

  Result<int> open(const std::string& path, int flags, unsigned mode) override {
    Result<Location> at = locate(path, actionForOpenFlags(flags));
    if (!at) return at.error();
    const Location& where = at.value();
    const int extra = O_CLOEXEC | (where.confined ? O_NOFOLLOW : 0);
    for (;;) {
      int fd = ::openat(where.directory, where.name.c_str(), flags | extra, static_cast<mode_t>(mode));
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
    Result<Location> source = locate(from, FileAction::Write);
    if (!source) return source.error();
    Result<Location> target = locate(to, FileAction::Write);
    if (!target) return target.error();
    if (::renameat(source.value().directory, source.value().name.c_str(), target.value().directory,
                   target.value().name.c_str()) == 0) {
      return Status();
    }
    return posixError(FileAction::Write, to, errno);
  }

  Status unlink(const std::string& path) override {
    Result<Location> at = locate(path, FileAction::Remove);
    if (!at) return at.error();
    if (::unlinkat(at.value().directory, at.value().name.c_str(), 0) == 0) return Status();
    return posixError(FileAction::Remove, path, errno);
  }

  Status makeDirectory(const std::string& path, unsigned mode) override {
    Result<Location> at = locate(path, FileAction::CreateDirectory);
    if (!at) return at.error();
    if (::mkdirat(at.value().directory, at.value().name.c_str(), static_cast<mode_t>(mode)) == 0) return Status();
    return posixError(FileAction::CreateDirectory, path, errno);
  }

  Status removeDirectory(const std::string& path) override {
    Result<Location> at = locate(path, FileAction::Remove);
    if (!at) return at.error();
    if (::unlinkat(at.value().directory, at.value().name.c_str(), AT_REMOVEDIR) == 0) return Status();
    return posixError(FileAction::Remove, path, errno);
  }

  Result<FileStatus> stat(const std::string& path) override {
    Result<Location> at = locate(path, FileAction::Attributes);
    if (!at) {
      // A missing directory on the way: nothing exists at the path.
      int err = at.error().underlying ? static_cast<int>(at.error().underlying->code) : 0;
      if (err == ENOENT || err == ENOTDIR) return FileStatus{};
      return at.error();
    }
    struct stat info {};
    if (::fstatat(at.value().directory, at.value().name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return FileStatus{};
      return posixError(FileAction::Attributes, path, errno);
    }
    return statusOf(info);
  }

  Result<std::vector<std::string>> readDirectory(const std::string& path) override {
    Result<int> fd = open(path, O_RDONLY | O_DIRECTORY | O_NONBLOCK, 0);
    if (!fd) return fd.error();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd.value()), &::closedir);
    if (!dir) {
      int err = errno;
      ::close(fd.value());
      return posixError(FileAction::Read, path, err);
    }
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
    Result<Location> at = locate(path, FileAction::Attributes);
    if (!at) return at.error();
    timespec times[2] = {toTimespec(accessNs), toTimespec(modificationNs)};
    if (::utimensat(at.value().directory, at.value().name.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0) {
      return Status();
    }
    return posixError(FileAction::Attributes, path, errno);
  }

  Status setExtendedAttribute(const std::string& path, const std::string& name,
                              std::string_view value) override {
    Result<ScopedFd> item = openForAttributes(path);
    if (!item) return item.error();
    if (::fsetxattr(item.value().get(), name.c_str(), value.data(), value.size(), 0) == 0) return Status();
    return posixError(FileAction::Attributes, path, errno);
  }

  Status removeExtendedAttribute(const std::string& path, const std::string& name) override {
    Result<ScopedFd> item = openForAttributes(path);
    if (!item) return item.error();
    if (::fremovexattr(item.value().get(), name.c_str()) == 0 || errno == ENODATA) return Status();
    return posixError(FileAction::Attributes, path, errno);
  }

  Status lockExclusive(int fd) override {
    for (;;) {
      if (::flock(fd, LOCK_EX) == 0) return Status();
      if (errno != EINTR) return posixError(FileAction::Other, kNoPath, errno);
    }
  }

  Result<bool> tryLock(int fd, LockMode mode) override {
    const int operation = (mode == LockMode::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    for (;;) {
      if (::flock(fd, operation) == 0) return true;
      if (errno == EWOULDBLOCK) return false;
      if (errno != EINTR) return posixError(FileAction::Other, kNoPath, errno);
    }
  }

  Result<FileStatus> statDescriptor(int fd) override {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return posixError(FileAction::Attributes, kNoPath, errno);
    return statusOf(info);
  }

  Status truncate(int fd, uint64_t size) override {
    for (;;) {
      if (::ftruncate(fd, static_cast<off_t>(size)) == 0) return Status();
      if (errno != EINTR) return posixError(FileAction::Write, kNoPath, errno);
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

  // The part of `path` below the root ("" for the root itself), or nothing
  // when the path is not below it.
  std::optional<std::string_view> belowRoot(std::string_view path) const {
    for (const std::string& root : rootSpellings_) {
      if (path.compare(0, root.size(), root) != 0) continue;
      std::string_view rest = path.substr(root.size());
      if (rest.empty()) return rest;
      if (rest.front() == '/' || root == "/") return rest;
    }
    return std::nullopt;
  }

  // Walks from the root to the directory that holds the path's last part,
  // one part at a time, following no link (O_NOFOLLOW on each part). A path
  // outside the root is looked up as the system does.
  Result<Location> locate(const std::string& path, FileAction action) const {
    Location where;
    std::optional<std::string_view> rest = rootFd_ >= 0 ? belowRoot(path) : std::nullopt;
    if (!rest) {
      where.name = path;
      return where;
    }
    where.confined = true;
    std::vector<std::string_view> parts;
    for (size_t start = 0; start <= rest->size();) {
      size_t slash = rest->find('/', start);
      if (slash == std::string_view::npos) slash = rest->size();
      std::string_view part = rest->substr(start, slash - start);
      if (part == "..") return posixError(action, path, EACCES);
      if (!part.empty() && part != ".") parts.push_back(part);
      start = slash + 1;
    }
    where.directory = rootFd_;
    if (parts.empty()) return where;  // the root itself: "." in it
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      const std::string part(parts[i]);
      int fd = -1;
      do {
        fd = ::openat(where.directory, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) {
        int err = errno;
        // O_PATH|O_NOFOLLOW reports a link as "not a directory"; say what it is.
        struct stat info {};
        if (err == ENOTDIR && ::fstatat(where.directory, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(info.st_mode)) {
          err = ELOOP;
        }
        return posixError(action, path, err);
      }
      where.ownedDirectory = ScopedFd(fd);
      where.directory = fd;
    }
    where.name = std::string(parts.back());
    return where;
  }

  // A descriptor of the item itself for the attribute calls (which have no
  // *at form): a link below the root is not followed, and a FIFO does not
  // block.
  Result<ScopedFd> openForAttributes(const std::string& path) {
    Result<int> fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
    if (!fd) return posixError(FileAction::Attributes, path,
                               fd.error().underlying ? static_cast<int>(fd.error().underlying->code) : EIO);
    return ScopedFd(fd.value());
  }

  const int rootFd_ = -1;
  const std::vector<std::string> rootSpellings_{};
};

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::unique_ptr<FileSystem> newPosixFileSystem() { return std::make_unique<PosixFileSystem>(); }

Result<std::unique_ptr<FileSystem>> newConfinedPosixFileSystem(const std::string& root) {
  const std::string given = withoutTrailingSlashes(root);
  std::unique_ptr<char, void (*)(void*)> resolved(::realpath(given.c_str(), nullptr), &std::free);
  if (!resolved) return posixError(FileAction::Read, given, errno);
  int fd = ::open(resolved.get(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return posixError(FileAction::Read, given, errno);
  std::vector<std::string> spellings{resolved.get()};
  if (given != spellings.front()) spellings.push_back(given);
  return std::unique_ptr<FileSystem>(std::make_unique<PosixFileSystem>(fd, std::move(spellings)));
}

FileSystem& defaultFileSystem() {
  // Never destroyed: code running at exit may still write files.
  static FileSystem* const shared = newPosixFileSystem().release();
  return *shared;
}

}  // namespace quorin
