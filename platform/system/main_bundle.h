#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/result.h"

namespace quorin {

class FileSystem;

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
  // The file:// URL of the entry "<name>.<extension>" at the top level of the
  // bundle (a file, or anything else that is there: its reader refuses what
  // is not a regular file, with the reason), or nothing when there is none.
  // Never any other kind of URL.
  virtual std::optional<std::string> urlForResource(const std::string& name,
                                                    const std::string& extension) const = 0;
};

// The information dictionary's file name inside the app folder.
inline constexpr std::string_view kInfoDictionaryFileName = "Info.json";
// The largest Info.json read: a few keys, far less than this.
inline constexpr uint64_t kMaxInfoDictionaryBytes = 1024 * 1024;

// The app's name as people see it (desktop entry, notifications): the
// Info.json text "displayName" when it is a non-empty text, else the bundle
// identifier. Any thread.
std::string bundleDisplayName(const MainBundle& bundle);

// Opens the app folder at `bundlePath` (made absolute) and reads its
// Info.json once. On failure the error's localizedDescription is a one-line
// reason for the user, e.g. "Info.json: bundleIdentifier is missing"; a
// missing folder, a missing or unreadable Info.json, one that is not a JSON
// object and a bundleIdentifier that is not usable as a folder name are all
// such errors. The bundle keeps `fs`, which must outlive it, for its resource
// lookups. Any thread.
Result<std::unique_ptr<MainBundle>> openMainBundle(FileSystem& fs, std::string bundlePath);

}  // namespace quorin
