#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

namespace quorin {

class FileSystem;

// The app's standard user defaults: one domain of keys to values of any JSON
// type (text, number, boolean, null, array, object), each kept with its type.
// Changes are made in memory and written by synchronize().
//
// All methods may be called from any thread (a mutex guards the domain).
class UserDefaults {
 public:
  UserDefaults() = default;
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;
  virtual ~UserDefaults() = default;

  // The value stored under `key`, of whatever type, or nothing when the key
  // is not set. A stored JSON null is a value (not "nothing").
  virtual std::optional<boost::json::value> objectForKey(const std::string& key) = 0;
  // Stores `value` under `key`, replacing any earlier value.
  virtual void setObjectForKey(boost::json::value value, const std::string& key) = 0;
  // Removes `key`; nothing happens when it is not set.
  virtual void removeObjectForKey(const std::string& key) = 0;
  // Writes the domain to its store. True when the store holds the domain as
  // it is in memory afterwards; false when the write failed (the changes stay
  // in memory and a later synchronize() tries again).
  virtual bool synchronize() = 0;
};

// The defaults domain kept as one JSON object in the file `path` (the
// container's Library/Preferences/<bundleIdentifier>.json). The file is read
// once, at creation; synchronize() rewrites it whole with
// FileSystem::writeFileAtomically (mode 0600) when there are unsaved changes.
// A file that is not a JSON object is treated as an empty domain. A file that
// exists but cannot be read is never overwritten: synchronize() then returns
// false.
std::unique_ptr<UserDefaults> newFileUserDefaults(FileSystem& fs, std::string path);

}  // namespace quorin
