#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorin {

// What exists at a path (symbolic links are not followed).
struct FileStatus {
  bool exists = false;
  bool isDirectory = false;
  // A regular file (not a directory, link, FIFO, socket or device).
  bool isRegularFile = false;
  // Modification time in nanoseconds since 1970 (as precise as the file
  // system keeps it).
  int64_t modificationTimeNs = 0;
  uint64_t size = 0;
};

// The primitive calls a file system is made of; fault injection picks them.
// (Stat covers the status of a path and of a descriptor; Write covers a
// truncation.)
enum class FsOp {
  Open, Read, Write, Fsync, Close, Rename, Unlink, MakeDirectory, RemoveDirectory,
  Stat, ReadDirectory, SetTimes, SetXattr, RemoveXattr, Lock,
};

// How an advisory lock is shared (flock).
enum class LockMode { Shared, Exclusive };

// How readFile treats the file it reads.
struct ReadOptions {
  // The most bytes the file may hold; a larger one is an error (EFBIG)
  // before anything is read. Unbounded when absent.
  std::optional<uint64_t> maxBytes;
};

// The file system, reached through narrow primitives (virtual, so that a
// wrapper can fail or observe any one of them) and the composite operations
// that the host needs, built once on top of those primitives here.
//
// All methods may be called from any thread; the primitives are as
// thread-safe as the POSIX calls behind them. Errors come back as values
// made by posixError(); nothing throws.
//
// A file system may be confined to a root (newConfinedPosixFileSystem):
// below it no symbolic link is followed, neither the last part of a path
// nor a directory on the way (a link there fails with ELOOP), so nothing
// read or written through a path inside the root can reach outside it.
class FileSystem {
 public:
  FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;
  virtual ~FileSystem() = default;

  // ---- primitives ----------------------------------------------------------
  // Each returns the system error of its POSIX call on failure.
  virtual Result<int> open(const std::string& path, int flags, unsigned mode) = 0;
  // Reads up to `size` bytes; 0 at the end of the file.
  virtual Result<size_t> read(int fd, char* buffer, size_t size) = 0;
  // Writes all of `data` (retrying short writes and EINTR).
  virtual Status write(int fd, std::string_view data) = 0;
  virtual Status fsync(int fd) = 0;
  virtual Status close(int fd) = 0;
  virtual Status rename(const std::string& from, const std::string& to) = 0;
  virtual Status unlink(const std::string& path) = 0;
  virtual Status makeDirectory(const std::string& path, unsigned mode) = 0;
  virtual Status removeDirectory(const std::string& path) = 0;
  // When nothing exists at `path`, returns a status with exists == false (not
  // an error).
  virtual Result<FileStatus> stat(const std::string& path) = 0;
  // Names of the entries of a directory, without "." and "..".
  virtual Result<std::vector<std::string>> readDirectory(const std::string& path) = 0;
  // Sets access and modification times (nanoseconds since 1970).
  virtual Status setTimes(const std::string& path, int64_t accessNs, int64_t modificationNs) = 0;
  virtual Status setExtendedAttribute(const std::string& path, const std::string& name,
                                      std::string_view value) = 0;
  // Removing an attribute that is not there succeeds.
  virtual Status removeExtendedAttribute(const std::string& path, const std::string& name) = 0;
  // Takes an exclusive advisory lock on `fd` (flock), waiting for it.
  virtual Status lockExclusive(int fd) = 0;
  // Takes an advisory lock on `fd` without waiting: true when taken, false
  // when another open file holds a lock that conflicts with it.
  virtual Result<bool> tryLock(int fd, LockMode mode) = 0;
  // What `fd` is (fstat); exists is true.
  virtual Result<FileStatus> statDescriptor(int fd) = 0;
  // Cuts or extends the file of `fd` to `size` bytes.
  virtual Status truncate(int fd, uint64_t size) = 0;

  // ---- composite operations (built on the primitives) ----------------------

  // Reads a whole regular file. When nothing exists at `path`, returns no
  // text and no error (std::nullopt); on failure returns the system error.
  // Anything but a regular file (a directory, FIFO, socket or device) is a
  // read error saying so, found without blocking: the file is opened with
  // O_NONBLOCK and looked at before it is read. A file larger than
  // `options.maxBytes` is a read error (EFBIG), also when it grows while
  // it is read.
  Result<std::optional<std::string>> readFile(const std::string& path, ReadOptions options = {});

  // Replaces the file at `path` with `data`, atomically and durably: writes a
  // temporary file in the same directory, fsyncs it, renames it over `path`,
  // then fsyncs the directory. After a crash of the app or a power cut a
  // reader finds either the old file whole or the new one whole, never a
  // mixture; once this returns success the new file survives a power cut.
  // On every failure the temporary file is removed and `path` is unchanged,
  // but one: when only the final fsync of the directory fails, the new file
  // is already in place and the error says that it may not survive a power
  // cut. The new file gets mode `mode` (subject to the umask).
  Status writeFileAtomically(const std::string& path, std::string_view data, unsigned mode = 0644);

  // Creates `path` and any missing parents with `mode`; success when it is
  // already a directory. Each directory made is synced into its parent
  // (the parent's fsync), so once this returns success every one of them
  // survives a power cut.
  Status createDirectories(const std::string& path, unsigned mode = 0755);

  // Removes the file or directory at `path` with everything in it. Fails with
  // the no-such-file error (Cocoa code 4) when nothing is there.
  Status removeItem(const std::string& path);

  // Copies the file or directory `from` with everything in it to `to`, which
  // must not exist and whose parent must exist (else the no-such-file error,
  // Cocoa code 4). Modification times are kept. Regular files and directories
  // only. On failure what was copied so far is left at `to`.
  // On success every file and directory made, and the entry for `to` in its
  // parent, have been synced: the copy survives a power cut.
  Status copyItem(const std::string& from, const std::string& to);

  // Makes the entry changes of the directory `path` (a create, rename or
  // removal inside it) durable: fsync of the directory itself.
  Status syncDirectory(const std::string& path);
};

// The real file system of this machine (POSIX calls), following links as
// the system calls do.
std::unique_ptr<FileSystem> newPosixFileSystem();

// The real file system, confined to the directory `root`: `root` itself and
// the folders above it may be links (resolved once, here, with realpath);
// below it nothing is followed. A path is below the root when it starts with
// `root` as given or as resolved, then a slash; a ".." part in such a path
// fails (EACCES). Paths elsewhere behave as in newPosixFileSystem(). Fails
// when `root` is not a directory.
Result<std::unique_ptr<FileSystem>> newConfinedPosixFileSystem(const std::string& root);

// The process's shared real file system.
FileSystem& defaultFileSystem();

}  // namespace quorin
