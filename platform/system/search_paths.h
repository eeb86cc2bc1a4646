#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace quorin {

class FileSystem;

// The search-path directories of the app's container.
enum class SearchPathDirectory { Documents, ApplicationSupport, Caches, Library };

class SearchPaths {
 public:
  SearchPaths() = default;
  SearchPaths(const SearchPaths&) = delete;
  SearchPaths& operator=(const SearchPaths&) = delete;
  virtual ~SearchPaths() = default;

  // The user-domain paths of `directory`, first entry first (one entry here).
  // Without tilde expansion they start with "~" (the container). The
  // directories are not created.
  virtual std::vector<std::string> directories(SearchPathDirectory directory,
                                               bool expandTilde) const = 0;
  // The container's absolute path.
  virtual const std::string& containerPath() const = 0;
};

// The search paths of the container at the absolute path `containerPath`,
// laid out as on the phone: Documents, Library, Library/Caches and
// Library/Application Support. Immutable; any thread.
std::unique_ptr<SearchPaths> newContainerSearchPaths(std::string containerPath);

// Fixed places inside a container.
std::string preferencesFilePath(const std::string& containerPath, const std::string& bundleIdentifier);
std::string keychainFilePath(const std::string& containerPath);
std::string temporaryDirectoryPath(const std::string& containerPath);

// The default container of the app `bundleIdentifier`:
// $XDG_DATA_HOME/quorin/<bundleIdentifier>, with ~/.local/share where
// XDG_DATA_HOME is unset, empty or not absolute. `environmentVariable` looks
// a variable up (getenv in production). Fails with a one-line reason when
// neither XDG_DATA_HOME nor HOME gives an absolute folder.
Result<std::string> defaultContainerPath(
    const std::string& bundleIdentifier,
    const std::function<std::optional<std::string>(const char* name)>& environmentVariable);

// Creates the container (and missing parents) with mode 0700 when it does not
// exist. An existing one (or the folder a link there names) with access for
// group or others is made private (0700); the answer is then a one-line
// warning saying so, else nothing. Fails when something that is not a folder
// is there ("not a directory") or the folder cannot be made or made private.
Result<std::optional<std::string>> createContainer(FileSystem& fs, const std::string& containerPath);

}  // namespace quorin
