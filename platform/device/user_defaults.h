#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/json/value.hpp>

namespace quorin {

class FileSystem;

// The app's standard user defaults: one domain of keys to values of any JSON
// type (text, number, boolean, null, array, object), each kept with its type.
// Changes are made in memory and written by synchronize(). Another writer
// may change the store too (another process, a person): a write merges with
// what the store holds then, so neither side's other keys are lost.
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
  // Every entry of the domain, as one object.
  virtual boost::json::object dictionaryRepresentation() = 0;
  // Reads the store again, then writes the domain to it when it has changes.
  // Keys changed here since the last write keep their values here; every
  // other key takes the store's value (or goes when the store lost it). True
  // when the store holds the domain as it is in memory afterwards; false when
  // the read or the write failed (the changes stay in memory and a later
  // synchronize() tries again).
  virtual bool synchronize() = 0;
  // Reads the store again, as synchronize() does, without writing. False
  // when the store could not be read (the domain stays as it was).
  virtual bool reload() = 0;
  // Reads the store again, applies `changes` (each member's value stored
  // under its name; a null member removes its key) and writes at once. True
  // when written; on failure the domain is as it was before the call (the
  // changes are not kept for a later write) and the result is false.
  virtual bool setValuesAndSynchronize(const boost::json::object& changes) = 0;
  // Why the last read or write of the store failed, as one phrase for the
  // user (empty when the last one succeeded or nothing says why).
  virtual std::string lastFailure() { return {}; }
};

// The largest preferences file read or written: far more than the keys and
// values of any app's settings, small enough that a read and a parse take
// milliseconds on whichever thread does them (launch, Settings.values, the
// watch, a set's merge). A larger file is not read at all (its size is
// looked at first) and never replaced.
inline constexpr uint64_t kMaxPreferencesFileBytes = 4 * 1024 * 1024;

// The defaults domain kept as one JSON object in the file `path` (the
// container's Library/Preferences/<bundleIdentifier>.json). The file is read
// at creation and again by each synchronize(), reload() and
// setValuesAndSynchronize(); a write rewrites it whole with
// FileSystem::writeFileAtomically (mode 0600), and only when there are
// unsaved changes. A file that is not a JSON object adds nothing to the
// domain and is kept aside (damaged_file.h) before the next write replaces
// it. A file that exists but cannot be read, or is larger than
// kMaxPreferencesFileBytes, is never overwritten: the write then fails, and
// one error line says why (again only when the reason changes). A write
// whose text would be larger than kMaxPreferencesFileBytes fails too, so the
// file stays one that the next read takes.
std::unique_ptr<UserDefaults> newFileUserDefaults(FileSystem& fs, std::string path);

}  // namespace quorin
