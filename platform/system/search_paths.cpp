/*
 * Lays out an app's container and the paths inside it. defaultContainerPath picks the container
 * from XDG_DATA_HOME or HOME; createContainer makes it, or narrows an existing one to owner-only
 * access; ContainerSearchPaths maps each SearchPathDirectory to a fixed folder under it. The path
 * helpers only join strings and never touch the disk.
 */
#include "platform/system/search_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/files/file_system.h"

namespace quorin {
namespace {

// Read, write and search for the owner alone, and nothing for group or others.
constexpr unsigned kContainerMode = 0700;

// The path of each directory below the container.
std::string relativePath(SearchPathDirectory directory) {
  switch (directory) {
    case SearchPathDirectory::Documents: return "Documents";
    case SearchPathDirectory::ApplicationSupport: return "Library/Application Support";
    case SearchPathDirectory::Caches: return "Library/Caches";
    case SearchPathDirectory::Library: return "Library";
  }
  // Reached only for a value outside the enumerators, which leaves the joined path ending in "/".
  return "";
}

class ContainerSearchPaths final : public SearchPaths {
 public:
  explicit ContainerSearchPaths(std::string containerPath) : containerPath_(std::move(containerPath)) {}

  std::vector<std::string> directories(SearchPathDirectory directory, bool expandTilde) const override {
    // For Caches, expandTilde false gives "~/Library/Caches", while true gives
    // "<container>/Library/Caches".
    return {(expandTilde ? containerPath_ : std::string("~")) + "/" + relativePath(directory)};
  }

  const std::string& containerPath() const override { return containerPath_; }

 private:
  const std::string containerPath_;
};

bool isAbsoluteFolder(const std::optional<std::string>& value) {
  // Unset, empty and relative values such as "home/me" are all refused.
  return value && !value->empty() && value->front() == '/';
}

}  // namespace

std::unique_ptr<SearchPaths> newContainerSearchPaths(std::string containerPath) {
  return std::make_unique<ContainerSearchPaths>(std::move(containerPath));
}

std::string preferencesFilePath(const std::string& containerPath, const std::string& bundleIdentifier) {
  // "/c" with "com.example.app" gives "/c/Library/Preferences/com.example.app.json".
  return containerPath + "/Library/Preferences/" + bundleIdentifier + ".json";
}

std::string keychainFilePath(const std::string& containerPath) {
  return containerPath + "/Library/Keychains/keychain.json";
}

std::string temporaryDirectoryPath(const std::string& containerPath) { return containerPath + "/tmp"; }

Result<std::string> defaultContainerPath(
    const std::string& bundleIdentifier,
    const std::function<std::optional<std::string>(const char* name)>& environmentVariable) {
  std::optional<std::string> dataHome = environmentVariable("XDG_DATA_HOME");
  // An XDG_DATA_HOME that is unset, empty or relative is ignored as if it were absent.
  if (!isAbsoluteFolder(dataHome)) {
    std::optional<std::string> home = environmentVariable("HOME");
    if (!isAbsoluteFolder(home)) {
      SystemError error;
      error.domain = std::string(kCocoaErrorDomain);
      error.code = kCocoaFileNoSuchFileError;
      error.localizedDescription =
          "no default container: neither XDG_DATA_HOME nor HOME names a folder (use --container DIR)";
      return error;
    }
    // HOME=/home/me gives /home/me/.local/share, so the container becomes
    // /home/me/.local/share/quorin/<bundleIdentifier>.
    dataHome = *home + "/.local/share";
  }
  return *dataHome + "/quorin/" + bundleIdentifier;
}

Result<std::optional<std::string>> createContainer(FileSystem& fs, const std::string& containerPath) {
  Result<FileStatus> status = fs.stat(containerPath);
  // A stat failure other than absence is passed through unchanged.
  if (!status.ok()) return status.error();
  if (!status.value().exists) {
    // Missing parents are created too, and a newly made container returns no warning.
    if (Status created = fs.createDirectories(containerPath, kContainerMode); !created.ok()) return created.error();
    return std::optional<std::string>();
  }
  // The container may be a symbolic link to a folder: its target is looked
  // at and made private.
  struct stat target {};
  // ::stat follows a link to its target; a dangling link fails here with the errno it sets.
  if (::stat(containerPath.c_str(), &target) != 0) return posixError(FileAction::Read, containerPath, errno);
  if (!S_ISDIR(target.st_mode)) {
    SystemError error = posixError(FileAction::CreateDirectory, containerPath, ENOTDIR);
    // The message is replaced by the short reason given in the header.
    error.localizedDescription = "not a directory";
    return error;
  }
  const unsigned mode = target.st_mode & 07777;
  // No group or other bits means nothing to do: 0700 and 0500 are left alone, while 0755 has 055
  // set and is changed.
  if ((mode & 077) == 0) return std::optional<std::string>();
  // chmod also follows a link, so the target folder is the one made private.
  if (::chmod(containerPath.c_str(), kContainerMode) != 0) {
    return posixError(FileAction::Write, containerPath, errno);
  }
  char octal[8];
  // Prints the old mode as at least four octal digits, e.g. 0755 as "0755"; eight bytes hold any
  // value up to 07777 plus the terminating NUL.
  std::snprintf(octal, sizeof octal, "%04o", mode);
  return std::optional<std::string>("container " + containerPath + " was open to other users (mode " + octal +
                                    "); made private (0700)");
}

}  // namespace quorin
