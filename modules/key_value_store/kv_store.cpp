#include "modules/key_value_store/kv_store.h"

#include <cassert>
#include <future>
#include <utility>

#include "base/log.h"
#include "base/utf8.h"
#include "platform/files/damaged_file.h"
#include "modules/key_value_store/kv_store_format.h"

namespace quorin {


// ---- StoreVariantState ------------------------------------------------------

StoreVariantState::StoreVariantState(std::unique_ptr<TaskQueue> queue, NotificationHub* memoryWarnings)
    : queue_(std::move(queue)), memoryWarnings_(memoryWarnings) {
  // The cache is thread-safe, so the warning may empty it on whichever
  // thread posts it. Removal in the destructor is final: it waits for a
  // call in progress, so none runs on a destroyed state.
  if (memoryWarnings_ != nullptr) {
    memoryWarningObserver_ = memoryWarnings_->addObserver(std::string(kMemoryWarningNotification),
                                                          [this] { valueCache_.clear(); });
  }
}

StoreVariantState::~StoreVariantState() {
  if (memoryWarnings_ != nullptr) memoryWarnings_->removeObserver(memoryWarningObserver_);
}

// ---- StoreVariantStates -----------------------------------------------------

StoreVariantStates::~StoreVariantStates() {
  MutexLock lock(mutex_);
  for (const std::shared_ptr<StoreVariantState>& state : {primary_, legacy_}) {
    if (state == nullptr) continue;
    std::promise<void> drained;
    state->queue().post([&drained] { drained.set_value(); });
    drained.get_future().wait();
  }
}

std::shared_ptr<StoreVariantState> StoreVariantStates::of(StoreVariant variant) {
  MutexLock lock(mutex_);
  std::shared_ptr<StoreVariantState>& state = variant == StoreVariant::Primary ? primary_ : legacy_;
  if (state == nullptr) {
    state = std::make_shared<StoreVariantState>(newSerialQueue(std::string(kStoreQueueLabel)), &hub_);
  }
  return state;
}

// ---- reading ---------------------------------------------------------------

namespace {

// An error's text where no one gave the store a better one.
std::string plainDescription(const StoreError& error) {
  std::string text = "store error " + std::to_string(static_cast<int>(error.code));
  if (error.cause) text += ": " + error.cause->description();
  return text;
}

StoreError keyError(StoreErrorCode code, const boost::json::value& key, boost::json::value subject) {
  return StoreError{code, key, std::move(subject), std::nullopt, {}};
}

StoreError diskError(StoreErrorCode code, SystemError cause, const boost::json::value* key = nullptr) {
  return StoreError{code, key ? std::optional<boost::json::value>(*key) : std::nullopt, nullptr, std::move(cause), {}};
}

// Step 2 of writing an entry, also run by removeMany: the key must be
// non-empty text. (The caller logs the error.)
StoreStatus checkKey(const boost::json::value& key) {
  if (!key.is_string()) return keyError(StoreErrorCode::kKeyNotText, key, key);
  if (key.get_string().empty()) return keyError(StoreErrorCode::kKeyEmpty, key, key);
  return {};
}

// An entry is a list of exactly two elements, [key, value].
StoreStatus checkEntryShape(const boost::json::value& entry) {
  if (entry.is_array() && entry.get_array().size() == 2) return {};
  return StoreError{StoreErrorCode::kEntryNotPair, std::nullopt, entry, std::nullopt, {}};
}

}  // namespace

void mergeJsonObject(boost::json::object& current, const boost::json::object& given) {
  for (const auto& member : given) {
    if (member.value().is_object()) {
      auto found = current.find(member.key());
      if (found != current.end() && found->value().is_object()) {
        mergeJsonObject(found->value().get_object(), member.value().get_object());
        continue;
      }
    }
    current[member.key()] = member.value();
  }
}

namespace {

SystemError notAnObjectError() {
  SystemError error;
  error.domain = std::string(kCocoaErrorDomain);
  error.code = kCocoaPropertyListReadCorruptError;
  error.localizedDescription = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
  error.userInfo["NSDebugDescription"] = "The manifest is not a JSON object.";
  return error;
}

}  // namespace

struct KeyValueStore::FileRead {
  std::optional<std::string> text;
  std::optional<StoreError> error;
  bool exists = false;
  // Read whole, but not text in UTF-8 (another encoding's mark, or bytes
  // that are no UTF-8).
  bool notUtf8 = false;
};

struct KeyValueStore::ValueRead {
  std::optional<std::string> value;
  std::optional<StoreError> error;
};

KeyValueStore::KeyValueStore(StoreOptions options, FileSystem& fs, std::shared_ptr<StoreVariantState> shared,
                             StoreErrorDescriber describeError)
    : options_(std::move(options)),
      describeError_(std::move(describeError)),
      traits_(traitsOf(options_.variant)),
      fs_(fs),
      shared_(std::move(shared)),
      manifestPath_(options_.directory + "/" + std::string(kvformat::kManifestFileName)) {
  if (traits_.migratesEarlierDirectories && options_.migration) {
    migrateStoreDirectories(*options_.migration, fs_);
  }
}

void KeyValueStore::logError(LogLevel level, std::string_view prefix, const StoreError& error) const {
  logMessage(level, std::string(prefix) +
                        (describeError_ ? describeError_(error) : plainDescription(error)));
}

StoreError KeyValueStore::loggedError(StoreError error) const {
  logError(LogLevel::Error, "\nError: ", error);
  return error;
}

Result<std::string> KeyValueStore::valuePath(std::string_view key) const {
  Result<std::string> name = kvformat::valueFileName(key);
  if (!name) return name.error();
  return options_.directory + "/" + name.value();
}

KeyValueStore::FileRead KeyValueStore::readStorageFile(const std::string& path,
                                                                   const boost::json::value& key) {
  kvformat::StorageFileRead read = kvformat::readStorageFile(fs_, path);
  if (read.foreignEncoding) {
    return {std::nullopt,
            keyError(StoreErrorCode::kForeignEncoding, key, boost::json::string(std::to_string(*read.foreignEncoding))),
            true, true};
  }
  if (read.readError) {
    return {std::nullopt, diskError(StoreErrorCode::kReadFailed, *read.readError, &key), true, read.notUtf8};
  }
  return {std::move(read.text), std::nullopt, read.exists, false};
}

void KeyValueStore::applyBackupExclusion() {
  Result<FileStatus> info = fs_.stat(options_.directory);
  if (!info || !info.value().exists || !info.value().isDirectory) return;
  const std::string attribute(kvformat::kBackupExclusionAttribute);
  // The freedesktop attribute says whether backup tools may copy the item;
  // "false" keeps them away. Without exclusion the attribute goes.
  Status failed = options_.excludedFromBackup
                      ? fs_.setExtendedAttribute(options_.directory, attribute, "false")
                      : fs_.removeExtendedAttribute(options_.directory, attribute);
  if (!failed.ok()) {
    systemLog("The key-value store directory could not be excluded from backup: " + options_.directory + ": " +
              failed.error().description());
  }
}

namespace {

// The variant whose read the JavaScript thread answers at once right now
// (tryGetManyAtOnce), holding its operation mutex.
thread_local const StoreVariantState* tAnsweringAtOnce = nullptr;

}  // namespace

void KeyValueStore::checkOnQueue() const {
  assert((shared_->queue().isCurrent() || tAnsweringAtOnce == shared_.get()) &&
         "a store operation runs on its variant's queue, or holds its operation mutex on the JavaScript thread");
}

// What a process that ended in the middle of a write left: temporary files
// of atomic writes in the store directory, and a directory clearAll renamed
// and did not delete. No process owns them (the container lock), so they go;
// a failure only leaves them for the next launch.
void KeyValueStore::removeLeftovers() {
  const std::string cleared = kvformat::clearedDirectoryOf(options_.directory);
  if (Result<FileStatus> info = fs_.stat(cleared); info && info.value().exists) (void)fs_.removeItem(cleared);
  Result<std::vector<std::string>> names = fs_.readDirectory(options_.directory);
  if (!names) return;
  for (const std::string& name : names.value()) {
    if (kvformat::isInterruptedWriteName(name)) (void)fs_.unlink(options_.directory + "/" + name);
  }
}

StoreStatus KeyValueStore::setUp() {
  if (!shared_->directoryCreated) {
    if (Status failed = fs_.createDirectories(options_.directory); !failed.ok()) {
      return diskError(StoreErrorCode::kDirectoryCreateFailed, std::move(failed).error());
    }
    shared_->directoryCreated = true;
  }
  if (!shared_->leftoversRemoved) {
    removeLeftovers();
    shared_->leftoversRemoved = true;
  }
  if (setUpDone_) return {};

  if (traits_.appliesBackupExclusion) applyBackupExclusion();

  static const boost::json::value kManifestKey(kvformat::kManifestFileName);
  FileRead read = readStorageFile(manifestPath_, kManifestKey);
  if (read.text) {
    // The manifest as the store writes it goes straight into the table;
    // any other form goes through the general parser.
    if (std::optional<ManifestTable> table = kvformat::readManifestTableAsWritten(*read.text)) {
      manifest_ = std::move(*table);
    } else if (Result<boost::json::value> parsed = kvformat::parseManifestJson(*read.text);
               parsed && parsed.value().is_object()) {
      boost::json::object& object = parsed.value().get_object();
      // Only strings and null are values; the store never writes anything
      // else, and members of other kinds are treated as not stored (the
      // file loses them at its next write).
      for (auto it = object.begin(); it != object.end();) {
        if (it->value().is_string() || it->value().is_null()) {
          ++it;
        } else {
          it = object.erase(it);
        }
      }
      manifest_ = ManifestTable(object);
    } else {
      SystemError error = parsed ? notAnObjectError() : parsed.error();
      logMessage(traits_.invalidManifestLevel, std::string(traits_.invalidManifestMessage) + error.description());
      manifest_ = ManifestTable();
      damagedManifestOnDisk_ = true;
    }
  } else if (read.notUtf8) {
    // As a manifest that does not parse: the store starts empty, and the
    // file is kept aside at the first write.
    logError(traits_.invalidManifestLevel, traits_.invalidManifestMessage, *read.error);
    manifest_ = ManifestTable();
    damagedManifestOnDisk_ = true;
  } else if (read.exists) {
    // Never replaced: the file may hold data that a later attempt can read.
    logError(LogLevel::Error, "Could not open the existing manifest, perhaps data protection is enabled?\n\n",
             *read.error);
    return std::move(*read.error);
  } else {
    manifest_ = ManifestTable();
    if (traits_.missingManifestLevel) {
      logMessage(*traits_.missingManifestLevel, std::string(traits_.missingManifestMessage) + "(null)");
    }
  }
  setUpDone_ = true;
  return {};
}

KeyValueStore::ValueRead KeyValueStore::readValue(const boost::json::value& key) {
  if (!key.is_string()) return {};
  const boost::json::string_view name = key.get_string();
  auto member = manifest_.find(name);
  if (member == manifest_.end()) return {};
  if (member->value().is_string()) return {std::string(member->value().get_string()), std::nullopt};
  if (std::optional<std::string> cached = shared_->valueCache().get(name)) return {std::move(cached), std::nullopt};
  Result<std::string> path = valuePath(name);
  if (!path) return {std::nullopt, diskError(StoreErrorCode::kReadFailed, path.error(), &key)};
  FileRead read = readStorageFile(path.value(), key);
  if (read.text) {
    shared_->valueCache().put(name, *read.text, utf16Length(*read.text));
    return {std::move(read.text), std::nullopt};
  }
  if (!read.exists) {
    // The value is gone; the manifest file loses the key at its next write.
    manifest_.erase(name);
    return {};
  }
  return {std::nullopt, std::move(read.error)};
}

// ---- writing ---------------------------------------------------------------

StoreResult<bool> KeyValueStore::writeValue(const boost::json::value& key, std::string_view value) {
  const boost::json::string_view name = key.get_string();
  const size_t length = utf16Length(value);
  auto member = manifest_.find(name);
  if (length > kvformat::kInlineValueLimit) {
    // The cache holds only what is on disk: the new value once its file is
    // written; after a failed write, nothing (the file may still hold the
    // old value, or may be gone), so the next read goes to the disk.
    Result<std::string> path = valuePath(name);
    if (Status failed = path ? fs_.writeFileAtomically(path.value(), value) : Status(path.error()); !failed.ok()) {
      shared_->valueCache().remove(name);
      return diskError(StoreErrorCode::kValueWriteFailed, std::move(failed).error(), &key);
    }
    shared_->valueCache().put(name, std::string(value), length);
    obsoleteValueFiles_.erase(std::string(name));  // the file is the key's value again
    if (member == manifest_.end()) {
      manifest_.emplace(name, nullptr);
      return true;
    }
    if (!member->value().is_null()) {
      member->value() = nullptr;
      return true;
    }
    return false;
  }
  if (member == manifest_.end()) {
    manifest_.emplace(name, value);
  } else {
    if (member->value().is_null()) {
      // The file goes once the manifest without it is on disk.
      obsoleteValueFiles_.insert(std::string(name));
      shared_->valueCache().remove(name);
    }
    member->value() = value;
  }
  // Also when the value is unchanged: the manifest is rewritten either way.
  return true;
}

StoreResult<bool> KeyValueStore::writeEntry(const boost::json::value& key, const boost::json::value& value) {
  if (StoreStatus checked = checkKey(key); !checked.ok()) return loggedError(std::move(checked).error());
  if (!value.is_string()) return loggedError(keyError(StoreErrorCode::kValueNotText, key, value));
  return writeValue(key, value.get_string());
}

StoreStatus KeyValueStore::writeManifest() {
  if (damagedManifestOnDisk_) {
    // Kept for whoever can recover it; only then may a new one take its name.
    Result<std::string> aside = keepDamagedFileAside(fs_, manifestPath_);
    if (!aside) {
      if (Result<FileStatus> info = fs_.stat(manifestPath_); !info || info.value().exists) {
        return diskError(StoreErrorCode::kManifestWriteFailed, aside.error());
      }
      // Gone meanwhile: nothing left to keep.
    } else {
      logMessage(LogLevel::Error, "The unusable manifest was kept as " + aside.value());
    }
    damagedManifestOnDisk_ = false;
  }
  kvformat::serializeManifest(manifest_, manifestText_);
  if (Status failed = fs_.writeFileAtomically(manifestPath_, manifestText_.view()); !failed.ok()) {
    // The manifest on disk still names the obsolete files: they stay.
    return diskError(StoreErrorCode::kManifestWriteFailed, std::move(failed).error());
  }
  // Only now: deleted before the new manifest was durable, a file could be
  // gone while a manifest that needs it survives a crash. A failed deletion
  // leaves a file that is never read.
  for (const std::string& name : obsoleteValueFiles_) {
    auto member = manifest_.find(name);
    Result<std::string> path = valuePath(name);
    if (path && (member == manifest_.end() || !member->value().is_null())) (void)fs_.unlink(path.value());
  }
  obsoleteValueFiles_.clear();
  return {};
}

StoreResult<bool> KeyValueStore::mergeEntry(const boost::json::value& entry) {
  if (StoreStatus checked = checkEntryShape(entry); !checked.ok()) return loggedError(std::move(checked).error());
  const boost::json::value& key = entry.get_array()[0];
  const boost::json::value& given = entry.get_array()[1];
  ValueRead current = readValue(key);
  if (current.error) return std::move(*current.error);
  // Nothing to merge into: the text is stored as it is, unparsed.
  if (!current.value) return writeEntry(key, given);
  if (!given.is_string()) return writeEntry(key, given);  // reports the bad value

  Result<boost::json::value> givenJson = kvformat::parseJson(given.get_string());
  if (!givenJson) return StoreError{StoreErrorCode::kMergeNotJson, key, given, givenJson.error(), {}};
  Result<boost::json::value> currentJson = kvformat::parseJson(*current.value);
  if (!currentJson) {
    return StoreError{StoreErrorCode::kMergeNotJson, key, boost::json::string(*current.value), currentJson.error(), {}};
  }
  if (!givenJson.value().is_object()) return keyError(StoreErrorCode::kMergeValueNotObject, key, given);
  if (!currentJson.value().is_object()) {
    return keyError(StoreErrorCode::kMergeStoredNotObject, key, boost::json::string(*current.value));
  }
  boost::json::object& merged = currentJson.value().get_object();
  mergeJsonObject(merged, givenJson.value().get_object());
  mergedText_.clear();
  kvformat::appendJson(mergedText_, merged);
  if (StoreStatus checked = checkKey(key); !checked.ok()) return loggedError(std::move(checked).error());
  return writeValue(key, mergedText_.view());
}

// ---- the operations --------------------------------------------------------

StoreResult<StoreValues> KeyValueStore::getMany(const boost::json::array& keys) {
  MutexLock lock(shared_->operationMutex());
  return getManyLocked(keys);
}

bool KeyValueStore::answerableAtOnceLocked(const boost::json::array& keys) {
  if (!setUpDone_ || !shared_->directoryCreated || !shared_->leftoversRemoved) return false;
  for (const boost::json::value& key : keys) {
    if (!key.is_string()) continue;
    auto member = manifest_.find(key.get_string());
    // A file value read now would be read on the JavaScript thread. (A
    // memory warning may still empty the cache before getMany looks: that
    // one read then happens here, through the same code.)
    if (member != manifest_.end() && member->value().is_null() &&
        !shared_->valueCache().contains(key.get_string())) {
      return false;
    }
  }
  return true;
}

std::optional<StoreResult<StoreValues>> KeyValueStore::tryGetManyAtOnce(const boost::json::array& keys) {
  // The count covers the calls waiting on the queue or for their reply;
  // the mutex also what runs there uncounted (an invalidation, say).
  if (!shared_->operationMutex().tryLock()) return std::nullopt;
  MutexLock lock(shared_->operationMutex(), kAdoptLock);
  if (!shared_->noCallQueued() || !answerableAtOnceLocked(keys)) return std::nullopt;
  tAnsweringAtOnce = shared_.get();
  struct Reset {
    ~Reset() { tAnsweringAtOnce = nullptr; }
  } reset;
  return getManyLocked(keys);
}

StoreResult<StoreValues> KeyValueStore::getManyLocked(const boost::json::array& keys) {
  checkOnQueue();
  if (StoreStatus ready = setUp(); !ready.ok()) return std::move(ready).error();
  std::vector<StoreError> errors;
  boost::json::array pairs;
  pairs.reserve(keys.size());
  for (const boost::json::value& key : keys) {
    // Inline values, the common case, are copied straight from the manifest.
    if (key.is_string()) {
      auto member = manifest_.find(key.get_string());
      if (member != manifest_.end() && member->value().is_string()) {
        pairs.emplace_back(boost::json::array{key, member->value()});
        continue;
      }
    }
    ValueRead read = readValue(key);
    if (read.error) errors.push_back(std::move(*read.error));
    if (read.value) {
      pairs.emplace_back(boost::json::array{key, boost::json::string(*read.value)});
    } else {
      pairs.emplace_back(boost::json::array{key, nullptr});
    }
  }
  return StoreValues{std::move(pairs), std::move(errors)};
}

// One item of a write call (each may give one error; a failed item does not
// stop the others).
StoreResult<bool> KeyValueStore::applyWrite(WriteKind kind, const boost::json::value& item) {
  switch (kind) {
    case WriteKind::Set: {
      if (StoreStatus checked = checkEntryShape(item); !checked.ok()) return loggedError(std::move(checked).error());
      return writeEntry(item.get_array()[0], item.get_array()[1]);
    }
    case WriteKind::Merge:
      return mergeEntry(item);
    case WriteKind::Remove: {
      if (StoreStatus checked = checkKey(item); !checked.ok()) return loggedError(std::move(checked).error());
      const boost::json::string_view name = item.get_string();
      auto member = manifest_.find(name);
      if (member == manifest_.end()) return false;  // not stored: passed over
      if (member->value().is_null()) {
        obsoleteValueFiles_.insert(std::string(name));
        shared_->valueCache().remove(name);
      }
      manifest_.erase(member);
      return true;
    }
  }
  return false;
}

// The frame of the three writing operations: set-up, each call's items in
// order, then the manifest written once when any call changed it.
std::vector<std::vector<StoreError>> KeyValueStore::writeGroup(std::span<const WriteCall> calls) {
  MutexLock lock(shared_->operationMutex());
  checkOnQueue();
  if (StoreStatus ready = setUp(); !ready.ok()) {
    return std::vector<std::vector<StoreError>>(calls.size(), std::vector<StoreError>{ready.error()});
  }
  std::vector<std::vector<StoreError>> errors(calls.size());
  std::vector<bool> changed(calls.size(), false);
  bool anyChanged = false;
  for (size_t i = 0; i < calls.size(); ++i) {
    bool manifestChanged = false;
    for (const boost::json::value& item : *calls[i].items) {
      StoreResult<bool> applied = applyWrite(calls[i].kind, item);
      if (!applied) {
        errors[i].push_back(std::move(applied).error());
      } else if (applied.value()) {
        manifestChanged = true;
      }
    }
    changed[i] = manifestChanged;
    anyChanged = anyChanged || manifestChanged;
  }
  if (anyChanged) {
    if (StoreStatus written = writeManifest(); !written.ok()) {
      for (size_t i = 0; i < calls.size(); ++i) {
        if (changed[i]) errors[i].push_back(written.error());
      }
    }
  }
  return errors;
}

std::vector<StoreError> KeyValueStore::setMany(const boost::json::array& entries) {
  const WriteCall call{WriteKind::Set, &entries};
  return std::move(writeGroup({&call, 1}).front());
}

std::vector<StoreError> KeyValueStore::mergeMany(const boost::json::array& entries) {
  const WriteCall call{WriteKind::Merge, &entries};
  return std::move(writeGroup({&call, 1}).front());
}

std::vector<StoreError> KeyValueStore::removeMany(const boost::json::array& keys) {
  const WriteCall call{WriteKind::Remove, &keys};
  return std::move(writeGroup({&call, 1}).front());
}

StoreStatus KeyValueStore::clearAll() {
  MutexLock lock(shared_->operationMutex());
  checkOnQueue();
  manifest_.clear();
  obsoleteValueFiles_.clear();
  // A damaged manifest goes with the directory, as any file in it would.
  damagedManifestOnDisk_ = false;
  shared_->valueCache().clear();
  shared_->directoryCreated = false;
  // The set-up flag stays: the emptied manifest stays in use, and the next
  // operation only creates the directory again.
  auto failure = [](const SystemError& error) -> StoreStatus {
    return diskError(StoreErrorCode::kDirectoryDeleteFailed, error);
  };
  Result<FileStatus> info = fs_.stat(options_.directory);
  if (!info) return failure(info.error());
  if (!info.value().exists) {
    // Nothing to clear: the reply is the deletion's own error.
    if (Status failed = fs_.removeItem(options_.directory); !failed.ok()) return failure(failed.error());
  } else {
    // First out of its place in one step, made durable; a crash from here
    // on leaves no store (set-up deletes the rest), and before it the whole.
    const std::string cleared = kvformat::clearedDirectoryOf(options_.directory);
    if (Result<FileStatus> old = fs_.stat(cleared); old && old.value().exists) {
      if (Status removed = fs_.removeItem(cleared); !removed.ok()) return failure(removed.error());
    }
    if (Status moved = fs_.rename(options_.directory, cleared); !moved.ok()) return failure(moved.error());
    if (Status synced = fs_.syncDirectory(cleared.substr(0, cleared.find_last_of('/'))); !synced.ok()) {
      return failure(synced.error());
    }
    // The store is cleared from here on; what a failed deletion leaves is
    // the next set-up's to remove.
    (void)fs_.removeItem(cleared);
  }
  return {};
}

StoreResult<boost::json::array> KeyValueStore::listKeys() {
  MutexLock lock(shared_->operationMutex());
  checkOnQueue();
  if (StoreStatus ready = setUp(); !ready.ok()) return std::move(ready).error();
  boost::json::array keys;
  keys.reserve(manifest_.size());
  for (const auto& member : manifest_) keys.emplace_back(member.key());
  return keys;
}

void KeyValueStore::invalidate() {
  MutexLock lock(shared_->operationMutex());
  checkOnQueue();
  manifest_ = ManifestTable();
  // The manifest on disk may still name them.
  obsoleteValueFiles_.clear();
  setUpDone_ = false;
}

}  // namespace quorin
