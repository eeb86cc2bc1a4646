// The standard user defaults kept as one JSON object in a file.


#include <cmath>
#include <filesystem>
#include <map>
#include <optional>

#include <boost/json.hpp>

#include "base/json.h"
#include "base/log.h"
#include "base/mutex.h"
#include "platform/device/user_defaults.h"
#include "platform/files/damaged_file.h"
#include "platform/files/file_system.h"

namespace quorin {
namespace {

// The domain as JSON text. A number beyond the double's range (read from a
// file as an infinity) is written as null: the library would write
// "Infinity", which is not JSON, and the next read would find the whole
// file damaged.
void nullNonFiniteNumbers(boost::json::value& value) {
  if (value.is_double() && !std::isfinite(value.get_double())) {
    value = nullptr;
  } else if (value.is_array()) {
    for (boost::json::value& element : value.get_array()) nullNonFiniteNumbers(element);
  } else if (value.is_object()) {
    for (auto& member : value.get_object()) nullNonFiniteNumbers(member.value());
  }
}

std::string domainText(const boost::json::object& domain) {
  boost::json::value copy = domain;
  nullNonFiniteNumbers(copy);
  return boost::json::serialize(copy);
}

class FileUserDefaults final : public UserDefaults {
 public:
  FileUserDefaults(FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {
    MutexLock lock(mutex_);  // not shared yet, but the analysis cannot know it
    (void)readStoreLocked();
  }

  std::optional<boost::json::value> objectForKey(const std::string& key) override {
    MutexLock lock(mutex_);
    const boost::json::value* value = domain_.if_contains(key);
    if (value == nullptr) return std::nullopt;
    return *value;
  }

  void setObjectForKey(boost::json::value value, const std::string& key) override {
    MutexLock lock(mutex_);
    domain_[key] = value;
    changes_[key] = std::move(value);
  }

  void removeObjectForKey(const std::string& key) override {
    MutexLock lock(mutex_);
    if (domain_.erase(key) > 0) changes_[key] = std::nullopt;
  }

  boost::json::object dictionaryRepresentation() override {
    MutexLock lock(mutex_);
    return domain_;
  }

  bool synchronize() override {
    MutexLock lock(mutex_);
    if (!readStoreLocked()) return false;
    return changes_.empty() || writeLocked();
  }

  bool reload() override {
    MutexLock lock(mutex_);
    return readStoreLocked();
  }

  std::string lastFailure() override {
    MutexLock lock(mutex_);
    return lastFailure_;
  }

  bool setValuesAndSynchronize(const boost::json::object& changes) override {
    MutexLock lock(mutex_);
    if (!readStoreLocked()) return false;
    boost::json::object domainBefore = domain_;
    Changes changesBefore = changes_;
    for (const auto& [key, value] : changes) {
      const std::string name(key);
      if (value.is_null()) {
        domain_.erase(name);
        changes_[name] = std::nullopt;
      } else {
        domain_[name] = value;
        changes_[name] = value;
      }
    }
    if (writeLocked()) return true;
    domain_ = std::move(domainBefore);
    changes_ = std::move(changesBefore);
    return false;
  }

 private:
  // Keys changed here since the last write: the value, or none for a removal.
  using Changes = std::map<std::string, std::optional<boost::json::value>, std::less<>>;

  // Records why a read or write failed; a reason not logged last is logged
  // (a file that stays too large is one line, not one per watch event).
  void failLocked(std::string reason, bool log) REQUIRES(mutex_) {
    if (log && reason != loggedFailure_) {
      logMessage(LogLevel::Error, reason);
      loggedFailure_ = reason;
    }
    lastFailure_ = std::move(reason);
  }

  // Takes the file's domain with this side's unwritten changes on top. False
  // when the file exists but cannot be read, or is too large (nothing
  // changes then, and the file is left as it is).
  bool readStoreLocked() REQUIRES(mutex_) {
    Result<std::optional<std::string>> text = fs_.readFile(path_, ReadOptions{kMaxPreferencesFileBytes});
    if (!text) {
      failLocked("The preferences file " + path_ + " is not used and is kept as it is: " +
                     text.error().localizedDescription,
                 true);
      return false;
    }
    lastFailure_.clear();
    loggedFailure_.clear();
    boost::json::object stored;
    damagedOnDisk_ = false;
    if (text.value()) {
      std::string_view bytes = *text.value();
      if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);  // a UTF-8 byte-order mark
      // Strict JSON in UTF-8, as the file is written; anything else adds
      // nothing and the file is kept aside at the next write.
      boost::system::error_code ec;
      boost::json::value root = parseExternalJson(bytes, ec);
      if (!ec && root.is_object()) {
        stored = std::move(root.get_object());
      } else {
        damagedOnDisk_ = true;
        // What this side holds is all that is left of the domain.
        return true;
      }
    }
    for (const auto& [key, value] : changes_) {
      if (value) {
        stored[key] = *value;
      } else {
        stored.erase(key);
      }
    }
    domain_ = std::move(stored);
    return true;
  }

  // Writes the domain; the changes are then on disk.
  bool writeLocked() REQUIRES(mutex_) {
    const std::string text = domainText(domain_);
    if (text.size() > kMaxPreferencesFileBytes) {
      failLocked("The preferences are not written: they would be " + std::to_string(text.size()) +
                     " bytes, more than the preferences file's limit of " +
                     std::to_string(kMaxPreferencesFileBytes) + " bytes",
                 true);
      return false;
    }
    const std::string folder = std::filesystem::path(path_).parent_path().string();
    if (Status made = fs_.createDirectories(folder, 0700); !made.ok()) {
      failLocked(folder + ": " + made.error().localizedDescription, false);
      return false;
    }
    if (damagedOnDisk_) {
      // Kept for whoever can recover it; only then may a new file take its
      // name.
      Result<std::string> aside = keepDamagedFileAside(fs_, path_);
      if (!aside) {
        Result<FileStatus> info = fs_.stat(path_);
        if (!info || info.value().exists) {
          failLocked("The unusable preferences file " + path_ + " could not be kept aside: " +
                         aside.error().localizedDescription,
                     false);
          return false;
        }
      } else {
        logMessage(LogLevel::Error, "The unusable preferences file was kept as " + aside.value());
      }
      damagedOnDisk_ = false;
    }
    if (Status written = fs_.writeFileAtomically(path_, text, 0600); !written.ok()) {
      failLocked(path_ + ": " + written.error().localizedDescription, false);
      return false;
    }
    lastFailure_.clear();
    changes_.clear();
    return true;
  }

  FileSystem& fs_;
  const std::string path_;
  Mutex mutex_;
  boost::json::object domain_ GUARDED_BY(mutex_);
  Changes changes_ GUARDED_BY(mutex_);  // not yet written
  // The file does not hold a JSON object: renamed aside before the next
  // write.
  bool damagedOnDisk_ GUARDED_BY(mutex_) = false;
  // Why the last read or write failed; empty after a success.
  std::string lastFailure_ GUARDED_BY(mutex_);
  // The failure logged last, so that one that stays is logged once.
  std::string loggedFailure_ GUARDED_BY(mutex_);
};

}  // namespace

std::unique_ptr<UserDefaults> newFileUserDefaults(FileSystem& fs, std::string path) {
  return std::make_unique<FileUserDefaults>(fs, std::move(path));
}

}  // namespace quorin
