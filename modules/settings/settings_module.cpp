/*
 * Gives the script a Settings module: `set` merges an object into the user defaults and writes it,
 * and `watch` and `unwatch` choose keys whose changes are sent as `changed` events. The module
 * holds a shared SettingsCore, which keeps the defaults, the watched keys with their last reported
 * values, the folder watch and a guarded pointer back to the module. The folder-watch callbacks
 * hold the core weakly, so they stop once it is freed. Operations and each reload caused by a save
 * run on one process-wide serial queue, so reportChanges compares values in one order. The folder
 * watch is created and reset only on the main thread.
 */
#include "modules/settings/settings_module.h"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/mutex.h"
#include "base/run_loop.h"
#include "platform/device/user_defaults.h"
#include "platform/files/file_system.h"
#include "platform/files/save_watch.h"
#include "platform/system/main_bundle.h"
#include "platform/system/search_paths.h"
#include "runtime/host_environment.h"
#include "runtime/script_error_codes.h"

namespace quorin {
namespace {

// The key only the device identifier writes.
constexpr std::string_view kReadOnlyKey = "deviceUID";
// Changes of the file closer together than this are looked at once.
constexpr std::chrono::milliseconds kFileQuietPeriod{20};

// The queue of every Settings module of the process; never destroyed.
TaskQueue& settingsQueue() {
  // A function-local static, so it is created once on first use, without a race, and every module
  // instance shares it.
  static TaskQueue* const queue = newSerialQueue("com.quorin.Settings").release();
  return *queue;
}

// What outlives the module for as long as a callback of the folder watch or
// the main thread may still reach it.
struct SettingsCore {
  SettingsCore(UserDefaults& defaultsIn, FileSystem& fsIn, std::string pathIn)
      : defaults(defaultsIn), fs(fsIn), path(std::move(pathIn)) {}

  UserDefaults& defaults;
  FileSystem& fs;
  const std::string path;

  // On settingsQueue(): the watched keys, with the value reported last.
  std::map<std::string, std::optional<boost::json::value>, std::less<>> watched;

  // Main thread only.
  std::unique_ptr<SaveWatch> folderWatch;

  // Cleared at invalidate; held while an event is sent.
  Mutex moduleMutex;
  // Set to null by invalidate under the mutex; reportChanges checks it under the same mutex, so no
  // event is sent to a module being destroyed.
  ScriptModule* module GUARDED_BY(moduleMutex) = nullptr;

  // On settingsQueue(): sends `changed` for each watched key whose value is
  // not the one reported last.
  void reportChanges() {
    // The whole dictionary is read once per call, and a missing key becomes nullopt. For example,
    // if `a` was reported as 2 and is now absent, nullopt differs from 2, so `changed` is sent
    // with value null and nullopt is stored; the next call finds them equal and sends nothing.
    const boost::json::object values = defaults.dictionaryRepresentation();
    for (auto& [key, reported] : watched) {
      const boost::json::value* now = values.if_contains(key);
      std::optional<boost::json::value> value = now != nullptr ? std::optional(*now) : std::nullopt;
      if (value == reported) continue;
      // Updated before the lock is taken, so a value counts as reported even after invalidate has
      // cleared the module.
      reported = value;
      MutexLock lock(moduleMutex);
      if (module != nullptr) {
        module->sendEvent("changed", boost::json::object{{"key", key}, {"value", value ? *value : nullptr}});
      }
    }
  }
};

class SettingsModule final : public ScriptModule {
 public:
  explicit SettingsModule(std::shared_ptr<SettingsCore> core) : core_(std::move(core)) {
    MutexLock lock(core_->moduleMutex);
    core_->module = this;
  }
  // Destruction invalidates, so the core never keeps a pointer to a freed module.
  ~SettingsModule() override { invalidate(); }

  std::string_view name() const override { return "Settings"; }
  std::vector<MethodSpec> methods() const override {
    return {{"set", MethodKind::Promise}, {"watch", MethodKind::Promise}, {"unwatch", MethodKind::Promise}};
  }
  boost::json::object constants() override {
    (void)core_->defaults.reload();  // unreadable: the values read last
    return {{"values", core_->defaults.dictionaryRepresentation()}};
  }
  TaskQueue& methodQueue() override { return settingsQueue(); }

  void invoke(std::string_view method, boost::json::array arguments, Responder responder) override {
    if (method == "set") return set(arguments, std::move(responder));
    if (method == "watch") return watch(arguments, std::move(responder));
    if (method == "unwatch") return unwatch(std::move(responder));
    responder.reject(script_error_codes::kUnknownMethod, "Settings has no operation " + std::string(method));
  }

  // JavaScript thread. The folder watch goes on the main thread.
  void invalidate() override {
    {
      MutexLock lock(core_->moduleMutex);
      // A second call, such as the destructor's after an explicit invalidate, returns here, so the
      // folder watch is reset only once.
      if (core_->module == nullptr) return;
      core_->module = nullptr;
    }
    // The task holds the core strongly, so the reset still runs after the module is gone, and the
    // watch is touched only on the main thread.
    MainRunLoop::shared().post([core = core_] { core->folderWatch.reset(); });
  }

 private:
  void set(const boost::json::array& arguments, Responder responder) {
    if (arguments.empty() || !arguments[0].is_object()) {
      return responder.reject(script_error_codes::kInvalidArgument, "Settings.set takes an object of keys to values");
    }
    const boost::json::object& changes = arguments[0].get_object();
    // Checked before anything is written, so a change naming deviceUID, even as null to remove it,
    // writes none of its members.
    if (changes.contains(kReadOnlyKey)) {
      return responder.reject(script_error_codes::kReadOnly, "Settings.set cannot write deviceUID: only the device identifier does");
    }
    // When lastFailure gives an empty text, the rejection uses a fixed message instead.
    if (!core_->defaults.setValuesAndSynchronize(changes)) {
      const std::string reason = core_->defaults.lastFailure();
      return responder.reject(script_error_codes::kWriteFailed, reason.empty() ? "the preferences file could not be read and written"
                                                               : reason);
    }
    // Runs only after a successful write and before the promise resolves, so events for watched
    // keys changed by this set come first.
    core_->reportChanges();
    responder.resolve(nullptr);
  }

  void watch(const boost::json::array& arguments, Responder responder) {
    std::vector<std::string> keys;
    // Needs exactly one argument, an array of strings; a single non-string element rejects the
    // whole call. For example, [["a", 1]] rejects, while [["a", "b"]] watches both keys.
    bool valid = arguments.size() == 1 && arguments[0].is_array();
    if (valid) {
      for (const boost::json::value& key : arguments[0].get_array()) {
        if (!key.is_string()) valid = false;
        else keys.emplace_back(key.get_string());
      }
    }
    if (!valid) return responder.reject(script_error_codes::kInvalidArgument, "Settings.watch takes a list of keys (texts)");
    const std::string folder = std::filesystem::path(core_->path).parent_path().string();
    // The folder is created owner-only (0700), so it exists to be watched even before the file is
    // first written.
    if (Status made = core_->fs.createDirectories(folder, 0700); !made.ok()) {
      return responder.reject(script_error_codes::kWatchFailed, made.error().localizedDescription);
    }
    // The folder watch first, then the values: a change after the values
    // were taken is reported.
    // Tasks are copyable; the answer is shared by them.
    auto answer = std::make_shared<Responder>(std::move(responder));
    // The main-thread task holds the core weakly: if the core is freed before the task runs,
    // nothing is started.
    MainRunLoop::shared().post([weak = std::weak_ptr(core_), folder, keys = std::move(keys), answer] {
      std::shared_ptr<SettingsCore> core = weak.lock();
      if (!core) return;
      // One folder watch serves every watch call; later calls only add keys.
      if (!core->folderWatch) {
        Result<std::unique_ptr<SaveWatch>> started = newSaveWatch(
            folder, std::filesystem::path(core->path).filename().string(), kFileQuietPeriod,
            [weak](SaveOutcome) {
              // Each save moves to the settings queue, so reloads are ordered with set and watch;
              // a failed reload reports nothing.
              settingsQueue().post([weak] {
                std::shared_ptr<SettingsCore> live = weak.lock();
                if (!live || !live->defaults.reload()) return;
                live->reportChanges();
              });
            });
        if (!started.ok()) return answer->reject(script_error_codes::kWatchFailed, started.error().localizedDescription);
        core->folderWatch = std::move(started).value();
      }
      // Posted only after the folder watch exists, so a change that lands before this snapshot
      // still leads to a later reportChanges against these values.
      settingsQueue().post([core, keys, answer] {
        (void)core->defaults.reload();
        const boost::json::object values = core->defaults.dictionaryRepresentation();
        for (const std::string& key : keys) {
          // A key that is already watched keeps its last reported value and is not reset.
          if (core->watched.contains(key)) continue;
          const boost::json::value* now = values.if_contains(key);
          core->watched.emplace(key, now != nullptr ? std::optional(*now) : std::nullopt);
        }
        answer->resolve(nullptr);
      });
    });
  }

  void unwatch(Responder responder) {
    // This already runs on the settings queue, so no later reportChanges sees the old keys.
    core_->watched.clear();
    auto answer = std::make_shared<Responder>(std::move(responder));
    // The promise resolves only after the main thread has dropped the folder watch.
    MainRunLoop::shared().post([core = core_, answer] {
      core->folderWatch.reset();
      answer->resolve(nullptr);
    });
  }

  const std::shared_ptr<SettingsCore> core_;
};

}  // namespace

// The core is shared, so tasks the module posts can outlive the module itself.
std::unique_ptr<ScriptModule> newSettingsModule(const ModuleContext& context) {
  const HostEnvironment& environment = context.environment;
  return std::make_unique<SettingsModule>(std::make_shared<SettingsCore>(
      environment.userDefaults, environment.fileSystem,
      preferencesFilePath(environment.searchPaths.containerPath(), environment.mainBundle.bundleIdentifier())));
}

}  // namespace quorin
