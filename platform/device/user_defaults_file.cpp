// The standard user defaults kept as one JSON object in a file.


#include <filesystem>

#include <boost/json.hpp>

#include "base/mutex.h"
#include "base/json.h"
#include "platform/device/user_defaults.h"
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
    boost::system::error_code ec;
    boost::json::value root = parseExternalJson(*text.value(), ec);
    MutexLock lock(mutex_);  // not shared yet, but the analysis cannot know it
    if (!ec && root.is_object()) domain_ = std::move(root.get_object());
  }

  FileSystem& fs_;
  const std::string path_;
  Mutex mutex_;
  boost::json::object domain_ GUARDED_BY(mutex_);
  bool dirty_ GUARDED_BY(mutex_) = false;  // changes not yet written
  bool unreadable_ = false;     // set once, at creation
};

}  // namespace

std::unique_ptr<UserDefaults> newFileUserDefaults(FileSystem& fs, std::string path) {
  return std::make_unique<FileUserDefaults>(fs, std::move(path));
}

}  // namespace quorin
