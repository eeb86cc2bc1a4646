#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

namespace quorin {

class FileSystem;
class Keychain;
class UserDefaults;
class DeviceIdentifiers;

// The main bundle: the folder that holds the executable, its resources and
// Info.json. Immutable after creation; may be called from any thread.
class MainBundle {
 public:
  MainBundle() = default;
  MainBundle(const MainBundle&) = delete;
  MainBundle& operator=(const MainBundle&) = delete;
  virtual ~MainBundle() = default;

  // The bundle folder's absolute path.
  virtual const std::string& bundlePath() const = 0;
  // "bundleIdentifier" of Info.json (always present: a bundle without it is
  // refused when it is opened).
  virtual const std::string& bundleIdentifier() const = 0;
  // The Info.json member `key`, or nothing when absent.
  virtual std::optional<boost::json::value> objectForInfoDictionaryKey(const std::string& key) const = 0;
  // The file:// URL of the regular file "<name>.<extension>" at the top level
  // of the bundle, or nothing when there is none. Never any other kind of URL.
  virtual std::optional<std::string> urlForResource(const std::string& name,
                                                    const std::string& extension) const = 0;
};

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

// Everything of the platform that the runtime's modules may reach. Each
// service documents its own threading. The environment outlives every module.
struct HostEnvironment {
  const MainBundle& mainBundle;
  const SearchPaths& searchPaths;
  FileSystem& fileSystem;
  Keychain& keychain;
  UserDefaults& userDefaults;
  DeviceIdentifiers& deviceIdentifiers;
};

}  // namespace quorin
