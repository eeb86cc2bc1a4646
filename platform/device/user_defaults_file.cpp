// The standard user defaults kept as one JSON object in a file.


#include <filesystem>

#include <boost/json.hpp>

#include "base/json.h"
#include "base/log.h"
#include "base/mutex.h"
#include "platform/device/user_defaults.h"
#include "platform/files/damaged_file.h"
#include "platform/files/file_system.h"

namespace quorin {
namespace {

class FileUserDefaults final : public UserDefaults {
 public:
  FileUserDefaults(FileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) { load(); }

  std::optional<boost::json::value> objectForKey(const std::string& key) override {
    MutexLock lock(mutex_);
    const boost::json::value* value = domain_.if_contains(key);
    if (value == nullptr) return std::nullopt;
    return *value;
  }

  void setObjectForKey(boost::json::value value, const std::string& key) override {
    MutexLock lock(mutex_);
    domain_[key] = std::move(value);
    dirty_ = true;
  }

  void removeObjectForKey(const std::string& key) override {
    MutexLock lock(mutex_);
    if (domain_.erase(key) > 0) dirty_ = true;
  }

  bool synchronize() override {
    MutexLock lock(mutex_);
    // The file that could not be read may hold data; it is not replaced.
    if (unreadable_) return false;
    if (!dirty_) return true;
    if (!fs_.createDirectories(std::filesystem::path(path_).parent_path().string(), 0700).ok()) return false;
    if (damagedOnDisk_) {
      // Kept for whoever can recover it; only then may a new file take its
      // name.
      Result<std::string> aside = keepDamagedFileAside(fs_, path_);
      if (!aside) {
        Result<FileStatus> info = fs_.stat(path_);
        if (!info || info.value().exists) return false;
      } else {
        logMessage(LogLevel::Error, "The unusable preferences file was kept as " + aside.value());
      }
      damagedOnDisk_ = false;
    }
    if (!fs_.writeFileAtomically(path_, boost::json::serialize(domain_), 0600).ok()) return false;
    dirty_ = false;
    return true;
  }

 private:
  // Runs once, from the constructor.
  void load() {
    Result<std::optional<std::string>> text = fs_.readFile(path_);
    if (!text) {
      unreadable_ = true;
      return;
    }
    if (!text.value()) return;
    std::string_view bytes = *text.value();
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);  // a UTF-8 byte-order mark
    // Strict JSON in UTF-8, as the file is written; anything else leaves
    // the domain empty and the file kept aside at the first write.
    boost::system::error_code ec;
    boost::json::value root = parseExternalJson(bytes, ec);
    MutexLock lock(mutex_);  // not shared yet, but the analysis cannot know it
    if (!ec && root.is_object()) {
      domain_ = std::move(root.get_object());
    } else {
      damagedOnDisk_ = true;
    }
  }

  FileSystem& fs_;
  const std::string path_;
  Mutex mutex_;
  boost::json::object domain_ GUARDED_BY(mutex_);
  bool dirty_ GUARDED_BY(mutex_) = false;  // changes not yet written
  bool unreadable_ = false;     // set once, at creation
  // The file does not hold a JSON object: renamed aside before the first
  // write.
  bool damagedOnDisk_ GUARDED_BY(mutex_) = false;
};

}  // namespace

std::unique_ptr<UserDefaults> newFileUserDefaults(FileSystem& fs, std::string path) {
  return std::make_unique<FileUserDefaults>(fs, std::move(path));
}

}  // namespace quorin
