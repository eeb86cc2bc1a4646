/*
 * Keeps a whole file system in memory: files_ maps exact path strings to contents, directories_
 * holds directory paths, and descriptors_ maps each open number to its path, a directory flag and
 * an offset. Paths are compared as given, with no normalising. putFile makes parent directories,
 * but the other calls need parents to exist already. Failures are posix errors with the matching
 * errno. Locks, times and extended attributes only check that the descriptor or path exists.
 */
#include "fuzz/memory_file_system.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace quorin::fuzzing {
namespace {

SystemError failure(std::string_view path, int err) { return posixError(FileAction::Other, path, err); }

// "/app/Info.json" gives "/app"; a bare name such as "x" has an empty parent, which is taken as
// "/".
std::string parentOf(const std::string& path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "/" : parent;
}

}  // namespace

void MemoryFileSystem::putFile(const std::string& path, std::string contents) {
  (void)createDirectories(parentOf(path), 0700);
  // Any earlier contents at the same path are replaced.
  files_[path] = std::move(contents);
}

const std::string* MemoryFileSystem::file(const std::string& path) const {
  auto found = files_.find(path);
  return found == files_.end() ? nullptr : &found->second;
}

bool MemoryFileSystem::parentExists(const std::string& path) const {
  return directories_.count(parentOf(path)) > 0;
}

// The mode is ignored. A directory opens only read-only, and with O_CREAT a file whose parent is
// missing still fails with ENOENT.
Result<int> MemoryFileSystem::open(const std::string& path, int flags, unsigned) {
  if (directories_.count(path) > 0) {
    if ((flags & O_ACCMODE) != O_RDONLY) return failure(path, EISDIR);
    descriptors_[nextDescriptor_] = {path, true, 0};
    return nextDescriptor_++;
  }
  if ((flags & O_DIRECTORY) != 0) return failure(path, files_.count(path) > 0 ? ENOTDIR : ENOENT);
  auto found = files_.find(path);
  if (found == files_.end()) {
    if ((flags & O_CREAT) == 0) return failure(path, ENOENT);
    if (!parentExists(path)) return failure(path, ENOENT);
    // Creates the file with empty contents.
    files_[path];
  } else {
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) return failure(path, EEXIST);
    if ((flags & O_TRUNC) != 0) found->second.clear();
  }
  descriptors_[nextDescriptor_] = {path, false, 0};
  // nextDescriptor_ only grows, so a closed number is never handed out again.
  return nextDescriptor_++;
}

Result<MemoryFileSystem::Descriptor*> MemoryFileSystem::fileOf(int fd) {
  auto found = descriptors_.find(fd);
  if (found == descriptors_.end()) return failure("", EBADF);
  if (found->second.isDirectory) return failure(found->second.path, EISDIR);
  return &found->second;
}

Result<size_t> MemoryFileSystem::read(int fd, char* buffer, size_t size) {
  Result<Descriptor*> file = fileOf(fd);
  if (!file.ok()) return file.error();
  Descriptor& descriptor = *file.value();
  const std::string& contents = files_[descriptor.path];
  // A truncate may leave the offset past the end; with 5 bytes and offset 8 the offset becomes 5
  // and the read returns 0.
  size_t offset = std::min(descriptor.offset, contents.size());
  size_t count = std::min(size, contents.size() - offset);
  std::memcpy(buffer, contents.data() + offset, count);
  descriptor.offset = offset + count;
  return count;
}

Status MemoryFileSystem::write(int fd, std::string_view data) {
  Result<Descriptor*> file = fileOf(fd);
  if (!file.ok()) return file.error();
  Descriptor& descriptor = *file.value();
  std::string& contents = files_[descriptor.path];
  // Overwrites from the offset and grows the string as needed: "abc" at offset 1 with "XYZW"
  // becomes "aXYZW". An offset past the end writes at the end, but the offset still advances by
  // the full size.
  contents.replace(std::min(descriptor.offset, contents.size()), data.size(), data);
  descriptor.offset += data.size();
  return Status();
}

Status MemoryFileSystem::fsync(int fd) {
  // Only checks that the descriptor is open.
  return descriptors_.count(fd) > 0 ? Status() : Status(failure("", EBADF));
}

Status MemoryFileSystem::close(int fd) {
  return descriptors_.erase(fd) > 0 ? Status() : Status(failure("", EBADF));
}

Status MemoryFileSystem::rename(const std::string& from, const std::string& to) {
  auto found = files_.find(from);
  // Only files move; an existing file at `to` is replaced.
  if (found == files_.end() || !parentExists(to)) return failure(from, ENOENT);
  if (directories_.count(to) > 0) return failure(to, EISDIR);
  std::string contents = std::move(found->second);
  files_.erase(found);
  files_[to] = std::move(contents);
  return Status();
}

Status MemoryFileSystem::unlink(const std::string& path) {
  if (directories_.count(path) > 0) return failure(path, EISDIR);
  return files_.erase(path) > 0 ? Status() : Status(failure(path, ENOENT));
}

Status MemoryFileSystem::makeDirectory(const std::string& path, unsigned) {
  if (directories_.count(path) > 0 || files_.count(path) > 0) return failure(path, EEXIST);
  if (!parentExists(path)) return failure(path, ENOENT);
  directories_.insert(path);
  return Status();
}

Status MemoryFileSystem::removeDirectory(const std::string& path) {
  if (directories_.count(path) == 0) return failure(path, ENOENT);
  // The trailing slash keeps "/ab" from counting as inside "/a". In the sorted set, the first
  // entry not below the prefix is the only one that can start with it.
  const std::string prefix = path + "/";
  auto inside = [&](const auto& entries) {
    auto next = entries.lower_bound(prefix);
    return next != entries.end() && next->compare(0, prefix.size(), prefix) == 0;
  };
  std::set<std::string> fileNames;
  // The file names are copied into a set so the same lookup works on both containers.
  for (const auto& entry : files_) fileNames.insert(entry.first);
  if (inside(fileNames) || inside(directories_)) return failure(path, ENOTEMPTY);
  directories_.erase(path);
  return Status();
}

Result<FileStatus> MemoryFileSystem::stat(const std::string& path) {
  FileStatus status;
  if (directories_.count(path) > 0) {
    status.exists = true;
    status.isDirectory = true;
  } else if (auto found = files_.find(path); found != files_.end()) {
    status.exists = true;
    status.isRegularFile = true;
    status.size = found->second.size();
  }
  return status;
}

Result<std::vector<std::string>> MemoryFileSystem::readDirectory(const std::string& path) {
  if (directories_.count(path) == 0) return failure(path, ENOENT);
  // Only direct children count: an entry after the prefix must contain no further slash. File
  // names come first, then directory names.
  const std::string prefix = path == "/" ? "/" : path + "/";
  std::vector<std::string> names;
  auto collect = [&](const std::string& entry) {
    if (entry.size() > prefix.size() && entry.compare(0, prefix.size(), prefix) == 0 &&
        entry.find('/', prefix.size()) == std::string::npos) {
      names.push_back(entry.substr(prefix.size()));
    }
  };
  for (const auto& entry : files_) collect(entry.first);
  for (const std::string& entry : directories_) collect(entry);
  return names;
}

Status MemoryFileSystem::setTimes(const std::string& path, int64_t, int64_t) {
  // stat here never fails, so value() is always present.
  return stat(path).value().exists ? Status() : Status(failure(path, ENOENT));
}

Status MemoryFileSystem::setExtendedAttribute(const std::string& path, const std::string&, std::string_view) {
  return setTimes(path, 0, 0);
}

Status MemoryFileSystem::removeExtendedAttribute(const std::string& path, const std::string&) {
  return setTimes(path, 0, 0);
}

Status MemoryFileSystem::lockExclusive(int fd) { return fsync(fd); }

// Always reports the lock as taken; no lock state is kept.
Result<bool> MemoryFileSystem::tryLock(int fd, LockMode) {
  if (Status open = fsync(fd); !open.ok()) return std::move(open).error();
  return true;
}

Result<FileStatus> MemoryFileSystem::statDescriptor(int fd) {
  auto found = descriptors_.find(fd);
  if (found == descriptors_.end()) return failure("", EBADF);
  return stat(found->second.path);
}

Status MemoryFileSystem::truncate(int fd, uint64_t size) {
  Result<Descriptor*> file = fileOf(fd);
  if (!file.ok()) return file.error();
  // Cuts the contents or pads them with NUL bytes; the descriptor's offset is left as it was.
  files_[file.value()->path].resize(size);
  return Status();
}

}  // namespace quorin::fuzzing
