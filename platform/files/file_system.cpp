#include "platform/files/file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <cerrno>
#include <string>
#include <vector>

#include "base/path.h"

namespace quorin {

namespace {

// The errno behind an error made by posixError(), or 0 when there is none.
int posixCodeOf(const SystemError& error) {
  if (error.underlying && error.underlying->domain == kPosixErrorDomain) {
    return static_cast<int>(error.underlying->code);
  }
  return 0;
}

// Primitives on descriptors know no path; a composite operation reports its
// failure as the file manager would, about the item it was working on.
SystemError aboutPath(FileAction action, const std::string& path, const SystemError& error) {
  int err = posixCodeOf(error);
  return err != 0 ? posixError(action, path, err) : error;
}


std::string joinPath(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

Status FileSystem::syncDirectory(const std::string& directory) {
  Result<int> fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (!fd) return aboutPath(FileAction::Write, directory, fd.error());
  Status synced = fsync(fd.value());
  Status closed = close(fd.value());
  if (!synced.ok()) return aboutPath(FileAction::Write, directory, synced.error());
  if (!closed.ok()) return aboutPath(FileAction::Write, directory, closed.error());
  return Status();
}

// The error of a read of something that is not a regular file: the read
// error of the file manager, saying what is wrong.
static SystemError notRegularFileError(const std::string& path, const FileStatus& what) {
  SystemError error = posixError(FileAction::Read, path, what.isDirectory ? EISDIR : EINVAL);
  error.localizedDescription = "The file \u201c" + std::string(lastComponentOf(path)) +
                               "\u201d couldn\u2019t be opened because it is not a regular file.";
  auto cause = std::make_shared<SystemError>(*error.underlying);
  if (!what.isDirectory) cause->localizedDescription = "Not a regular file";
  error.underlying = std::move(cause);
  return error;
}

// The error of a read of a file larger than its cap.
static SystemError tooLargeError(const std::string& path, uint64_t limit) {
  SystemError error = posixError(FileAction::Read, path, EFBIG);
  error.localizedDescription = "The file \u201c" + std::string(lastComponentOf(path)) +
                               "\u201d couldn\u2019t be opened because it is larger than " + std::to_string(limit) +
                               " bytes.";
  return error;
}

Result<std::optional<std::string>> FileSystem::readFile(const std::string& path, ReadOptions options) {
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; it is
  // then refused as not a regular file, as a device is. (It changes nothing
  // for a regular file.)
  Result<int> opened = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (!opened) {
    if (posixCodeOf(opened.error()) == ENOENT) return std::optional<std::string>();
    return aboutPath(FileAction::Read, path, opened.error());
  }
  const int fd = opened.value();
  auto fail = [&](SystemError error) -> Result<std::optional<std::string>> {
    (void)close(fd);  // read-only: nothing to lose on a failed close
    return error;
  };
  Result<FileStatus> info = statDescriptor(fd);
  if (!info) return fail(aboutPath(FileAction::Read, path, info.error()));
  if (!info.value().isRegularFile) return fail(notRegularFileError(path, info.value()));
  const uint64_t limit = options.maxBytes.value_or(UINT64_MAX);
  if (info.value().size > limit) return fail(tooLargeError(path, limit));
  // The size is only a hint for the buffer: the file may change meanwhile,
  // and the loop reads to the real end (or one byte past the limit).
  std::string data;
  data.resize(static_cast<size_t>(info.value().size) + 1);
  size_t length = 0;
  for (;;) {
    if (length == data.size()) data.resize(data.size() * 2);
    Result<size_t> n = read(fd, data.data() + length, data.size() - length);
    if (!n) return fail(aboutPath(FileAction::Read, path, n.error()));
    if (n.value() == 0) break;
    length += n.value();
    if (length > limit) return fail(tooLargeError(path, limit));
  }
  (void)close(fd);
  data.resize(length);
  return std::optional<std::string>(std::move(data));
}

Status FileSystem::writeFileAtomically(const std::string& path, std::string_view data, unsigned mode) {
  static std::atomic<uint64_t> counter{0};
  const std::string directory(parentOf(path));
  // Hidden, in the same directory (so the rename cannot cross file
  // systems), and unique within and across processes.
  std::string hiddenName = ".";
  hiddenName.append(lastComponentOf(path).substr(0, 64)).append(".tmp-").append(std::to_string(::getpid())).append("-");
  const std::string stem = joinPath(directory, hiddenName);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = stem + std::to_string(counter.fetch_add(1));
    // O_EXCL: never through a link, nor into a leftover of an earlier
    // process with the same id (ids are reused): such a name is skipped.
    Result<int> opened = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (opened) {
      fd = opened.value();
    } else if (posixCodeOf(opened.error()) != EEXIST || attempt >= 100) {
      return aboutPath(FileAction::Write, path, opened.error());
    }
  }

  auto abandon = [&](const SystemError& error, bool stillOpen) -> Status {
    if (stillOpen) (void)close(fd);
    (void)unlink(temporary);
    return aboutPath(FileAction::Write, path, error);
  };
  if (Status failed = write(fd, data); !failed.ok()) return abandon(failed.error(), true);
  if (Status failed = fsync(fd); !failed.ok()) return abandon(failed.error(), true);
  if (Status failed = close(fd); !failed.ok()) return abandon(failed.error(), false);
  if (Status failed = rename(temporary, path); !failed.ok()) return abandon(failed.error(), false);
  // The new file is in place from here on; a failed directory sync is
  // reported because the replacement may not survive a power cut.
  return syncDirectory(directory);
}

// Whether `path`, which stat (not following links) found to be no
// directory, is a symbolic link that ends at one: it serves as that
// directory, as a container given as a link to a folder does.
static bool leadsToDirectory(FileSystem& fs, const std::string& path) {
  Result<int> fd = fs.open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (!fd) return false;
  (void)fs.close(fd.value());
  return true;
}

Status FileSystem::createDirectories(const std::string& rawPath, unsigned mode) {
  const std::string path = withoutTrailingSlashes(rawPath);
  if (path.empty()) return posixError(FileAction::CreateDirectory, path, ENOENT);
  Result<FileStatus> info = stat(path);
  if (!info) return info.error();
  if (info.value().exists) {
    if (info.value().isDirectory || leadsToDirectory(*this, path)) return Status();
    return posixError(FileAction::CreateDirectory, path, EEXIST);
  }
  const std::string parent(parentOf(path));
  if (parent != path && parent != "." && parent != "/") {
    if (Status failed = createDirectories(parent, mode); !failed.ok()) return failed;
  }
  Status made = makeDirectory(path, mode);
  if (!made.ok() && posixCodeOf(made.error()) == EEXIST) {
    // Someone else made it meanwhile: fine when it is a directory (its
    // maker syncs it into the parent).
    Result<FileStatus> again = stat(path);
    if (again && again.value().isDirectory) return Status();
  }
  if (!made.ok()) return made;
  // The new entry is durable only once its parent is synced; the directories
  // below it (and the files a caller syncs into them) depend on it.
  Status synced = syncDirectory(parent == "." ? std::string(".") : parent);
  return synced.ok() ? synced : Status(aboutPath(FileAction::CreateDirectory, path, synced.error()));
}

static Status removeTree(FileSystem& fs, const std::string& path, bool isDirectory) {
  if (!isDirectory) {
    Status failed = fs.unlink(path);
    return failed.ok() ? failed : Status(aboutPath(FileAction::Remove, path, failed.error()));
  }
  Result<std::vector<std::string>> names = fs.readDirectory(path);
  if (!names) return aboutPath(FileAction::Remove, path, names.error());
  for (const std::string& name : names.value()) {
    const std::string child = joinPath(path, name);
    Result<FileStatus> info = fs.stat(child);
    if (!info) return aboutPath(FileAction::Remove, child, info.error());
    if (!info.value().exists) continue;  // gone meanwhile
    if (Status failed = removeTree(fs, child, info.value().isDirectory); !failed.ok()) return failed;
  }
  Status failed = fs.removeDirectory(path);
  return failed.ok() ? failed : Status(aboutPath(FileAction::Remove, path, failed.error()));
}

Status FileSystem::removeItem(const std::string& rawPath) {
  const std::string path = withoutTrailingSlashes(rawPath);
  Result<FileStatus> info = stat(path);
  if (!info) return aboutPath(FileAction::Remove, path, info.error());
  if (!info.value().exists) return posixError(FileAction::Remove, path, ENOENT);
  return removeTree(*this, path, info.value().isDirectory);
}

static Status copyFile(FileSystem& fs, const std::string& from, const std::string& to,
                       const FileStatus& source) {
  // O_NOFOLLOW: a symbolic link is not a regular file and is not copied;
  // O_NONBLOCK: nor is a FIFO, which must not hold the copy up.
  Result<int> in = fs.open(from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0);
  if (!in) return aboutPath(FileAction::Copy, from, in.error());
  if (Result<FileStatus> what = fs.statDescriptor(in.value()); !what || !what.value().isRegularFile) {
    (void)fs.close(in.value());
    return what ? notRegularFileError(from, what.value()) : aboutPath(FileAction::Copy, from, what.error());
  }
  Result<int> out = fs.open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
  if (!out) {
    (void)fs.close(in.value());
    return aboutPath(FileAction::Copy, to, out.error());
  }
  Status failed;
  std::vector<char> buffer(64 * 1024);
  for (;;) {
    Result<size_t> n = fs.read(in.value(), buffer.data(), buffer.size());
    if (!n) {
      failed = aboutPath(FileAction::Copy, from, n.error());
      break;
    }
    if (n.value() == 0) break;
    if (Status written = fs.write(out.value(), std::string_view(buffer.data(), n.value())); !written.ok()) {
      failed = aboutPath(FileAction::Copy, to, written.error());
      break;
    }
  }
  // The times before the fsync, which makes them durable with the data: the
  // migration compares the copied manifest's age after a power cut too.
  if (failed.ok()) {
    if (Status timed = fs.setTimes(to, source.modificationTimeNs, source.modificationTimeNs); !timed.ok()) {
      failed = aboutPath(FileAction::Copy, to, timed.error());
    }
  }
  if (failed.ok()) {
    if (Status synced = fs.fsync(out.value()); !synced.ok()) failed = aboutPath(FileAction::Copy, to, synced.error());
  }
  (void)fs.close(in.value());
  Status closed = fs.close(out.value());
  if (!failed.ok()) return failed;
  if (!closed.ok()) return aboutPath(FileAction::Copy, to, closed.error());
  return Status();
}

static Status copyTree(FileSystem& fs, const std::string& from, const std::string& to,
                       const FileStatus& source) {
  if (!source.isDirectory) return copyFile(fs, from, to, source);
  if (Status failed = fs.makeDirectory(to, 0755); !failed.ok()) return aboutPath(FileAction::Copy, to, failed.error());
  Result<std::vector<std::string>> names = fs.readDirectory(from);
  if (!names) return aboutPath(FileAction::Copy, from, names.error());
  for (const std::string& name : names.value()) {
    const std::string child = joinPath(from, name);
    Result<FileStatus> info = fs.stat(child);
    if (!info) return aboutPath(FileAction::Copy, child, info.error());
    if (!info.value().exists) continue;  // gone meanwhile
    if (Status failed = copyTree(fs, child, joinPath(to, name), info.value()); !failed.ok()) return failed;
  }
  if (Status failed = fs.syncDirectory(to); !failed.ok()) return aboutPath(FileAction::Copy, to, failed.error());
  // Last, since adding the entries changed the directory's time.
  Status timed = fs.setTimes(to, source.modificationTimeNs, source.modificationTimeNs);
  return timed.ok() ? timed : Status(aboutPath(FileAction::Copy, to, timed.error()));
}

Status FileSystem::copyItem(const std::string& rawFrom, const std::string& rawTo) {
  const std::string from = withoutTrailingSlashes(rawFrom);
  const std::string to = withoutTrailingSlashes(rawTo);
  Result<FileStatus> source = stat(from);
  if (!source) return aboutPath(FileAction::Copy, from, source.error());
  if (!source.value().exists) return posixError(FileAction::Copy, from, ENOENT);
  Result<FileStatus> target = stat(to);
  if (!target) return aboutPath(FileAction::Copy, to, target.error());
  if (target.value().exists) return posixError(FileAction::Copy, to, EEXIST);
  if (Status failed = copyTree(*this, from, to, source.value()); !failed.ok()) return failed;
  return syncDirectory(std::string(parentOf(to)));
}

}  // namespace quorin
