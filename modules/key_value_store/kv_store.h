#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "platform/files/file_system.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/notification_hub.h"
#include "base/task_queue.h"
#include "modules/key_value_store/kv_store_format.h"
#include "modules/key_value_store/kv_store_variant.h"
#include "modules/key_value_store/manifest_table.h"
#include "modules/key_value_store/migration.h"
#include "modules/key_value_store/store_error.h"
#include "modules/key_value_store/value_cache.h"

namespace quorin {

// The deep merge of mergeMany: members of `given` whose values are objects
// merge into objects of the same key in `current`, member by member; every
// other member replaces the one of its key or is added.
void mergeJsonObject(boost::json::object& current, const boost::json::object& given);

// What one variant of the store shares among all its store objects in the
// process (an invalidated object and its successor after a reload, say).
class StoreVariantState {
 public:
  // The value cache's total cost limit, in UTF-16 code units.
  static constexpr size_t kValueCacheCostLimit = 2097152;

  // A state whose operations run on `queue` (StoreVariantStates gives each
  // variant a serial queue labelled kStoreQueueLabel), with a cache and flags
  // of its own. The memory warnings posted on `memoryWarnings` empty its
  // cache; it outlives the state. Null: no memory warning reaches it.
  explicit StoreVariantState(std::unique_ptr<TaskQueue> queue, NotificationHub* memoryWarnings = nullptr);
  ~StoreVariantState();
  StoreVariantState(const StoreVariantState&) = delete;
  StoreVariantState& operator=(const StoreVariantState&) = delete;

  // The serial queue the variant's operations run on. Labelled
  // kStoreQueueLabel. Any thread.
  TaskQueue& queue() { return *queue_; }
  // File values by key; emptied on every memory warning. Any thread.
  ValueCache& valueCache() { return valueCache_; }
  // Set once the store directory has been created in this process; cleared
  // by clearAll. Read and written by store operations only (the operation
  // mutex held).
  bool directoryCreated = false;
  // Set once set-up has removed what interrupted writes left behind (the
  // container lock makes this process the only writer, so once is enough).
  // By store operations only.
  bool leftoversRemoved = false;

  // Held by every store operation while it runs: on the queue, and for a
  // read answered on the JavaScript thread (KeyValueStore::
  // tryGetManyAtOnce), which only tries it. Uncontended but for that read.
  Mutex& operationMutex() RETURN_CAPABILITY(operationMutex_) { return operationMutex_; }

  // The calls of the variant's modules (of every generation) posted to the
  // queue whose reply has not yet been handed to the reply channel, and the
  // invalidations not yet run there. Raised on the JavaScript thread before
  // the post, lowered once the reply is handed on (the invalidation done);
  // so when the JavaScript thread reads none, every reply of its earlier
  // calls is on its way ahead of anything it answers now, and every earlier
  // write is applied. Any thread.
  void callQueued() { callsQueued_.fetch_add(1, std::memory_order_relaxed); }
  void callAnswered() { callsQueued_.fetch_sub(1, std::memory_order_release); }
  bool noCallQueued() const { return callsQueued_.load(std::memory_order_acquire) == 0; }

 private:
  // Before the queue: they outlive its last task, which may still answer.
  Mutex operationMutex_;
  std::atomic<int64_t> callsQueued_{0};
  std::unique_ptr<TaskQueue> queue_;
  ValueCache valueCache_{kValueCacheCostLimit};
  NotificationHub* const memoryWarnings_;
  NotificationHub::ObserverId memoryWarningObserver_ = 0;
};

// The states of the two variants in one process: each made on first use,
// with a serial queue labelled kStoreQueueLabel, and shared by every store
// object of the process (an invalidated object and its successor after a
// reload). The app makes one for the process and keeps it beyond every
// module. Any thread.
class StoreVariantStates {
 public:
  // The memory warnings posted on `hub` empty the states' caches; it outlives
  // this object.
  explicit StoreVariantStates(NotificationHub& hub) : hub_(hub) {}
  // Waits for the work already posted to each state's queue (the teardown's
  // last writes), so that a state's queue is not left to end on its own
  // thread.
  ~StoreVariantStates();
  StoreVariantStates(const StoreVariantStates&) = delete;
  StoreVariantStates& operator=(const StoreVariantStates&) = delete;

  std::shared_ptr<StoreVariantState> of(StoreVariant variant);

 private:
  NotificationHub& hub_;
  Mutex mutex_;
  std::shared_ptr<StoreVariantState> primary_ GUARDED_BY(mutex_);
  std::shared_ptr<StoreVariantState> legacy_ GUARDED_BY(mutex_);
};

struct StoreOptions {
  StoreVariant variant = StoreVariant::Primary;
  // The store directory (absolute).
  std::string directory;
  // The primary store's backup-exclusion setting; the legacy store ignores it.
  bool excludedFromBackup = true;
  // Primary store only: the directories the migration of earlier builds'
  // data works on. When given, creating the store object migrates first.
  std::optional<StoreDirectories> migration;
};

// The text of an error in the store's log lines.
using StoreErrorDescriber = std::function<std::string(const StoreError&)>;

// What a read gives: each key asked with its value, and the errors met on
// the way (a key whose value could not be read has null).
struct StoreValues {
  // [key, value or null] for each key asked, in order.
  boost::json::array pairs;
  std::vector<StoreError> errors;
};

// The script's key-value store: text keys to text values, kept in one
// directory as a manifest (short values inline) and one file per long value
// (storage/kv_store_format.h). Each operation returns what it found or did
// and its StoreErrors; the store module (ScriptKeyValueStore in
// kv_store_module.h) makes the replies the script's callbacks receive.
//
// Every method runs on the variant's queue (StoreVariantState::queue()), one
// at a time (checked in debug builds), holding the variant's operation mutex
// while it runs; tryGetManyAtOnce runs on the JavaScript thread. The
// constructor runs on the thread that creates the object.
class KeyValueStore {
 public:
  // Primary store with `options.migration`: runs the migration of earlier
  // directories before returning, so it is done before the first operation.
  // `describeError` gives an error's text in the log lines (the store module
  // gives the form the script sees); not given, the error's code and cause.
  KeyValueStore(StoreOptions options, FileSystem& fs, std::shared_ptr<StoreVariantState> shared,
                StoreErrorDescriber describeError = {});
  KeyValueStore(const KeyValueStore&) = delete;
  KeyValueStore& operator=(const KeyValueStore&) = delete;

  // The value of each key; the error: set-up failed.
  StoreResult<StoreValues> getMany(const boost::json::array& keys);
  // getMany's reply, from the JavaScript thread, when it can be given at
  // once and in order: set-up has nothing left to do, no call of the
  // variant is queued (StoreVariantState::noCallQueued), no operation holds
  // the operation mutex, and every key's value is inline, cached or absent
  // (a file read stays off the JavaScript thread). Otherwise nothing, and
  // nothing has changed: the call goes to the queue.
  std::optional<StoreResult<StoreValues>> tryGetManyAtOnce(const boost::json::array& keys);
  // The call's errors, in order (none: every entry written); set-up failed:
  // that error alone. Entries are [key, value].
  std::vector<StoreError> setMany(const boost::json::array& entries);
  // As setMany; each value is the text of a JSON object, deep-merged into
  // the stored one.
  std::vector<StoreError> mergeMany(const boost::json::array& entries);
  // As setMany; keys that are not stored are passed over.
  std::vector<StoreError> removeMany(const boost::json::array& keys);
  // Runs no set-up. The directory is first renamed to a hidden name beside
  // it (the parent synced), then deleted: a crash leaves either the whole
  // store or none of it.
  StoreStatus clearAll();
  // The stored keys (texts); the error: set-up failed.
  StoreResult<boost::json::array> listKeys();

  // Group commit: runs several write calls in their order, each applied
  // exactly as it would be alone (its own error records, its own value
  // files), then writes the manifest once for all of them. A failed
  // manifest write adds its record to the reply of every call whose changes
  // it held. Returns the errors of each call, as setMany/mergeMany/
  // removeMany give them; no reply may be sent before this returns.
  enum class WriteKind { Set, Merge, Remove };
  struct WriteCall {
    WriteKind kind;
    const boost::json::array* items;
  };
  std::vector<std::vector<StoreError>> writeGroup(std::span<const WriteCall> calls);

  // Teardown or reload: drops the in-memory manifest; the next operation
  // loads it from disk again. Nothing on disk changes and the variant's
  // value cache keeps its entries.
  void invalidate();

  const std::string& directory() const { return options_.directory; }
  StoreVariant variant() const { return options_.variant; }

 private:
  struct FileRead;
  struct ValueRead;

  StoreResult<StoreValues> getManyLocked(const boost::json::array& keys) REQUIRES(shared_->operationMutex());
  // Logs `prefix` and the error's text (StoreOptions::describeError).
  void logError(LogLevel level, std::string_view prefix, const StoreError& error) const;
  // The error of a rejected item, logged as such.
  StoreError loggedError(StoreError error) const;
  // Whether getMany could answer `keys` without set-up work or a file read.
  bool answerableAtOnceLocked(const boost::json::array& keys) REQUIRES(shared_->operationMutex());
  StoreStatus setUp();
  void removeLeftovers();
  void applyBackupExclusion();
  void checkOnQueue() const;
  FileRead readStorageFile(const std::string& path, const boost::json::value& key);
  ValueRead readValue(const boost::json::value& key);
  // The writes of one item: whether the in-memory manifest changed (so
  // that it must be written), or the item's error.
  StoreResult<bool> writeValue(const boost::json::value& key, std::string_view value);
  StoreResult<bool> writeEntry(const boost::json::value& key, const boost::json::value& value);
  StoreResult<bool> mergeEntry(const boost::json::value& entry);
  StoreResult<bool> applyWrite(WriteKind kind, const boost::json::value& item);
  StoreStatus writeManifest();
  Result<std::string> valuePath(std::string_view key) const;

  const StoreOptions options_;
  const StoreErrorDescriber describeError_;
  const VariantTraits& traits_;
  FileSystem& fs_;
  const std::shared_ptr<StoreVariantState> shared_;
  const std::string manifestPath_;

  ManifestTable manifest_;
  bool setUpDone_ = false;
  // The manifest on disk could not be used (it does not parse, is not an
  // object, is not UTF-8): it is renamed aside before the first manifest
  // write, never replaced.
  bool damagedManifestOnDisk_ = false;
  // Reused by every manifest write, so a write allocates nothing once the
  // buffer has grown to the manifest's size.
  kvformat::JsonText manifestText_;
  // Reused by every merge for the merged object's text.
  kvformat::JsonText mergedText_;
  // Keys whose value file the in-memory manifest no longer uses (the key was
  // removed or its value moved inline): deleted after the next successful
  // manifest write, never before.
  std::set<std::string> obsoleteValueFiles_;
};

}  // namespace quorin
