#pragma once

#include <map>
#include <set>
#include <string>

#include "platform/files/file_system.h"

namespace quorin::fuzzing {

// A whole file system in memory, for fuzz targets that feed a reader its file
// without touching the disk: regular files and directories by absolute path,
// descriptors with an offset, renames and removals. Locks always succeed and
// extended attributes are dropped. Single-threaded.
class MemoryFileSystem final : public FileSystem {
 public:
  MemoryFileSystem() { directories_.insert("/"); }

  // Puts a file at `path`, making its parent directories.
  void putFile(const std::string& path, std::string contents);
  // The contents of the file at `path`, or nothing when there is none.
  const std::string* file(const std::string& path) const;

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
  Status setExtendedAttribute(const std::string& path, const std::string& name, std::string_view value) override;
  Status removeExtendedAttribute(const std::string& path, const std::string& name) override;
  Status lockExclusive(int fd) override;
  Result<bool> tryLock(int fd, LockMode mode) override;
  Result<FileStatus> statDescriptor(int fd) override;
  Status truncate(int fd, uint64_t size) override;

 private:
  struct Descriptor {
    std::string path;
    bool isDirectory = false;
    size_t offset = 0;
  };

  // The open regular file of `fd`, or the error of a call on it.
  Result<Descriptor*> fileOf(int fd);

  bool parentExists(const std::string& path) const;

  std::map<std::string, std::string> files_;
  std::set<std::string> directories_;
  std::map<int, Descriptor> descriptors_;
  int nextDescriptor_ = 3;
};

}  // namespace quorin::fuzzing
