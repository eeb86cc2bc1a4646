#include "platform/system/search_paths.h"

#include <cerrno>
#include <filesystem>
#include <utility>

#include "platform/files/file_system.h"

namespace quorin {
namespace {

constexpr unsigned kContainerMode = 0700;

// The path of each directory below the container.
std::string relativePath(SearchPathDirectory directory) {
  switch (directory) {
    case SearchPathDirectory::Documents: return "Documents";
    case SearchPathDirectory::ApplicationSupport: return "Library/Application Support";
    case SearchPathDirectory::Caches: return "Library/Caches";
    case SearchPathDirectory::Library: return "Library";
  }
  return "";
}

class ContainerSearchPaths final : public SearchPaths {
 public:
  explicit ContainerSearchPaths(std::string containerPath) : containerPath_(std::move(containerPath)) {}

  std::vector<std::string> directories(SearchPathDirectory directory, bool expandTilde) const override {
    return {(expandTilde ? containerPath_ : std::string("~")) + "/" + relativePath(directory)};
  }

  const std::string& containerPath() const override { return containerPath_; }

 private:
  const std::string containerPath_;
};

bool isAbsoluteFolder(const std::optional<std::string>& value) {
  return value && !value->empty() && value->front() == '/';
}

}  // namespace

std::unique_ptr<SearchPaths> newContainerSearchPaths(std::string containerPath) {
  return std::make_unique<ContainerSearchPaths>(std::move(containerPath));
}

std::string preferencesFilePath(const std::string& containerPath, const std::string& bundleIdentifier) {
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
    dataHome = *home + "/.local/share";
  }
  return *dataHome + "/quorin/" + bundleIdentifier;
}

Status createContainer(FileSystem& fs, const std::string& containerPath) {
  Result<FileStatus> status = fs.stat(containerPath);
  if (!status.ok()) return status.error();
  if (status.value().exists) {
    std::error_code ignored;
    // A symbolic link to a folder serves as well (stat does not follow links).
    if (status.value().isDirectory || std::filesystem::is_directory(containerPath, ignored)) return Status();
    return posixError(FileAction::CreateDirectory, containerPath, ENOTDIR);
  }
  return fs.createDirectories(containerPath, kContainerMode);
}

}  // namespace quorin
