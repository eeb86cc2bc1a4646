#include "storage/kv_store.h"

#include <utility>

#include "base/log.h"
#include "storage/kv_store_errors.h"
#include "storage/kv_store_format.h"

namespace quorin {

using kverrors::describe;
using kverrors::storeError;

// ---- StoreVariantState ------------------------------------------------------

StoreVariantState::StoreVariantState() : queue_(newSerialQueue(std::string(kStoreQueueLabel))) {
  // The cache is thread-safe, so the warning may empty it on whichever
  // thread posts it.
  memoryWarningObserver_ = NotificationHub::shared().addObserver(
      std::string(kMemoryWarningNotification), [this] { valueCache_.clear(); });
}

StoreVariantState::~StoreVariantState() {
  NotificationHub::shared().removeObserver(memoryWarningObserver_);
}

std::shared_ptr<StoreVariantState> StoreVariantState::forProcess(StoreVariant variant) {
  // Never destroyed: the queues' threads must outlive every module, up to
  // the end of the process.
  static auto* const primary = new std::shared_ptr<StoreVariantState>(std::make_shared<StoreVariantState>());
  static auto* const legacy = new std::shared_ptr<StoreVariantState>(std::make_shared<StoreVariantState>());
  return variant == StoreVariant::Primary ? *primary : *legacy;
}

// ---- reading ---------------------------------------------------------------

namespace {

constexpr std::string_view kXdgBackupAttribute = "user.xdg.robots.backup";

boost::json::value replyErrors(boost::json::array& errors) {
  if (errors.empty()) return nullptr;
  return std::move(errors);
}

void logRecord(const boost::json::object& record) {
  logMessage(LogLevel::Error, "\nError: " + kverrors::describeRecord(record));
}

// Step 2 of writing an entry, also run by removeMany: the key must be
// non-empty text. The error is logged as well as returned.
std::optional<boost::json::object> checkKey(const boost::json::value& key) {
  std::optional<boost::json::object> error;
  if (!key.is_string()) {
    error = storeError("Invalid key - must be a string.  Key: ", describe(key), &key);
  } else if (key.get_string().empty()) {
    error = storeError("Invalid key - must be at least one character.  Key: ", describe(key), &key);
  }
  if (error) logRecord(*error);
  return error;
}

// An entry is a list of exactly two elements, [key, value].
std::optional<boost::json::object> checkEntryShape(const boost::json::value& entry) {
  if (entry.is_array() && entry.get_array().size() == 2) return std::nullopt;
  boost::json::object error =
      storeError("Entries must be arrays of the form [key: string, value: string], got: ", describe(entry));
  logRecord(error);
  return error;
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

struct ScriptKeyValueStore::FileRead {
  std::optional<std::string> text;
  std::optional<boost::json::object> error;
  bool exists = false;
};

struct ScriptKeyValueStore::ValueRead {
  std::optional<std::string> value;
  std::optional<boost::json::object> error;
};

ScriptKeyValueStore::ScriptKeyValueStore(StoreOptions options, FileSystem& fs,
                                         std::shared_ptr<StoreVariantState> shared)
    : options_(std::move(options)),
      traits_(traitsOf(options_.variant)),
      fs_(fs),
      shared_(std::move(shared)),
      manifestPath_(options_.directory + "/" + std::string(kvformat::kManifestFileName)) {
  if (traits_.migratesEarlierDirectories && options_.migration) {
    migrateStoreDirectories(*options_.migration, fs_);
  }
}

Result<std::string> ScriptKeyValueStore::valuePath(std::string_view key) const {
  Result<std::string> name = kvformat::valueFileName(key);
  if (!name) return name.error();
  return options_.directory + "/" + name.value();
}

ScriptKeyValueStore::FileRead ScriptKeyValueStore::readStorageFile(const std::string& path,
                                                                   const boost::json::value& key) {
  kvformat::StorageFileRead read = kvformat::readStorageFile(fs_, path);
  if (read.foreignEncoding) {
    return {std::nullopt,
            storeError("Incorrect encoding of storage file: ", std::to_string(*read.foreignEncoding), &key), true};
  }
  if (read.readError) {
    return {std::nullopt, storeError("Failed to read storage file.", read.readError->description(), &key), true};
  }
  return {std::move(read.text), std::nullopt, read.exists};
}

void ScriptKeyValueStore::applyBackupExclusion() {
  Result<FileStatus> info = fs_.stat(options_.directory);
  if (!info || !info.value().exists || !info.value().isDirectory) return;
  const std::string attribute(kXdgBackupAttribute);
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

std::optional<boost::json::object> ScriptKeyValueStore::setUp() {
  if (!shared_->directoryCreated) {
    if (Status failed = fs_.createDirectories(options_.directory); !failed.ok()) {
      return storeError("Failed to create storage directory.", failed.error().description());
    }
    shared_->directoryCreated = true;
  }
  if (setUpDone_) return std::nullopt;

  if (traits_.appliesBackupExclusion) applyBackupExclusion();

  static const boost::json::value kManifestKey(kvformat::kManifestFileName);
  FileRead read = readStorageFile(manifestPath_, kManifestKey);
  if (read.text) {
    Result<boost::json::value> parsed = kvformat::parseManifest(*read.text);
    if (parsed && parsed.value().is_object()) {
      manifest_ = std::move(parsed.value().get_object());
      // Only strings and null are values; the store never writes anything
      // else, and members of other kinds are treated as not stored (the
      // file loses them at its next write).
      for (auto it = manifest_.begin(); it != manifest_.end();) {
        if (it->value().is_string() || it->value().is_null()) {
          ++it;
        } else {
          it = manifest_.erase(it);
        }
      }
    } else {
      SystemError error = parsed ? notAnObjectError() : parsed.error();
      logMessage(traits_.invalidManifestLevel, std::string(traits_.invalidManifestMessage) + error.description());
      manifest_ = boost::json::object();
    }
  } else if (read.exists) {
    // Never replaced: the file may hold data that a later attempt can read.
    logMessage(LogLevel::Error, "Could not open the existing manifest, perhaps data protection is enabled?\n\n" +
                                    kverrors::describeRecord(*read.error));
    return read.error;
  } else {
    manifest_ = boost::json::object();
    if (traits_.missingManifestLevel) {
      logMessage(*traits_.missingManifestLevel, std::string(traits_.missingManifestMessage) + "(null)");
    }
  }
  setUpDone_ = true;
  return std::nullopt;
}

ScriptKeyValueStore::ValueRead ScriptKeyValueStore::readValue(const boost::json::value& key) {
  if (!key.is_string()) return {};
  const boost::json::string_view name = key.get_string();
  auto member = manifest_.find(name);
  if (member == manifest_.end()) return {};
  if (member->value().is_string()) return {std::string(member->value().get_string()), std::nullopt};
  if (std::optional<std::string> cached = shared_->valueCache().get(name)) return {std::move(cached), std::nullopt};
  Result<std::string> path = valuePath(name);
  if (!path) return {std::nullopt, storeError("Failed to read storage file.", path.error().description(), &key)};
  FileRead read = readStorageFile(path.value(), key);
  if (read.text) {
    shared_->valueCache().put(name, *read.text, kvformat::utf16Length(*read.text));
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

std::optional<boost::json::object> ScriptKeyValueStore::writeValue(const boost::json::value& key,
                                                                   std::string_view value,
                                                                   bool& manifestChanged) {
  const boost::json::string_view name = key.get_string();
  const size_t length = kvformat::utf16Length(value);
  auto member = manifest_.find(name);
  if (length > kvformat::kInlineValueLimit) {
    Result<std::string> path = valuePath(name);
    Status failed = path ? fs_.writeFileAtomically(path.value(), value) : Status(path.error());
    // Cached either way: a key that had a file value reads the new value
    // until the cache drops it.
    shared_->valueCache().put(name, std::string(value), length);
    if (!failed.ok()) return storeError("Failed to write value.", failed.error().description(), &key);
    obsoleteValueFiles_.erase(std::string(name));  // the file is the key's value again
    if (member == manifest_.end()) {
      manifest_.emplace(name, nullptr);
      manifestChanged = true;
    } else if (!member->value().is_null()) {
      member->value() = nullptr;
      manifestChanged = true;
    }
    return std::nullopt;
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
  manifestChanged = true;
  return std::nullopt;
}

std::optional<boost::json::object> ScriptKeyValueStore::writeEntry(const boost::json::value& key,
                                                                   const boost::json::value& value,
                                                                   bool& manifestChanged) {
  if (auto error = checkKey(key)) return error;
  if (!value.is_string()) {
    boost::json::object error = storeError("Invalid value - must be a string.  Value: ", describe(value), &key);
    logRecord(error);
    return error;
  }
  return writeValue(key, value.get_string(), manifestChanged);
}

void ScriptKeyValueStore::writeManifest(boost::json::array& errors) {
  kvformat::serializeManifest(manifest_, manifestText_);
  if (Status failed = fs_.writeFileAtomically(manifestPath_, manifestText_.view()); !failed.ok()) {
    errors.push_back(storeError("Failed to write manifest file.", failed.error().description()));
    return;  // the manifest on disk still names the obsolete files: they stay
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
}

std::optional<boost::json::object> ScriptKeyValueStore::mergeEntry(const boost::json::value& entry,
                                                                   bool& manifestChanged) {
  if (auto error = checkEntryShape(entry)) return error;
  const boost::json::value& key = entry.get_array()[0];
  const boost::json::value& given = entry.get_array()[1];
  ValueRead current = readValue(key);
  if (current.error) return current.error;
  // Nothing to merge into: the text is stored as it is, unparsed.
  if (!current.value) return writeEntry(key, given, manifestChanged);
  if (!given.is_string()) return writeEntry(key, given, manifestChanged);  // reports the bad value

  Result<boost::json::value> givenJson = kvformat::parseJson(given.get_string());
  if (!givenJson) return kverrors::scriptError(givenJson.error());
  Result<boost::json::value> currentJson = kvformat::parseJson(*current.value);
  if (!currentJson) return kverrors::scriptError(currentJson.error());
  if (!givenJson.value().is_object()) {
    return storeError("Cannot merge - the value must be the text of a JSON object.  Value: ", describe(given), &key);
  }
  if (!currentJson.value().is_object()) {
    return storeError("Cannot merge - the stored value is not a JSON object.  Value: ", *current.value, &key);
  }
  boost::json::object& merged = currentJson.value().get_object();
  mergeJsonObject(merged, givenJson.value().get_object());
  mergedText_.clear();
  kvformat::appendJson(mergedText_, merged);
  if (auto error = checkKey(key)) return error;
  return writeValue(key, mergedText_.view(), manifestChanged);
}

// ---- the operations --------------------------------------------------------

boost::json::array ScriptKeyValueStore::getMany(const boost::json::array& keys) {
  if (auto error = setUp()) return {boost::json::array{std::move(*error)}, nullptr};
  boost::json::array errors;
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
  return {replyErrors(errors), std::move(pairs)};
}

// The frame of the three writing operations: set-up, one step per item
// (each may add one error; a failed item does not stop the others), then the
// manifest written once when any step changed it.
template <typename Step>
boost::json::array ScriptKeyValueStore::runWrites(const boost::json::array& items, Step step) {
  if (auto error = setUp()) return {boost::json::array{std::move(*error)}};
  boost::json::array errors;
  bool manifestChanged = false;
  for (const boost::json::value& item : items) {
    if (std::optional<boost::json::object> error = step(item, manifestChanged)) errors.push_back(std::move(*error));
  }
  if (manifestChanged) writeManifest(errors);
  return {replyErrors(errors)};
}

boost::json::array ScriptKeyValueStore::setMany(const boost::json::array& entries) {
  return runWrites(entries, [this](const boost::json::value& entry, bool& manifestChanged) {
    std::optional<boost::json::object> error = checkEntryShape(entry);
    if (error) return error;
    return writeEntry(entry.get_array()[0], entry.get_array()[1], manifestChanged);
  });
}

boost::json::array ScriptKeyValueStore::mergeMany(const boost::json::array& entries) {
  return runWrites(entries, [this](const boost::json::value& entry, bool& manifestChanged) {
    return mergeEntry(entry, manifestChanged);
  });
}

boost::json::array ScriptKeyValueStore::removeMany(const boost::json::array& keys) {
  return runWrites(keys, [this](const boost::json::value& key, bool& manifestChanged) {
    std::optional<boost::json::object> error = checkKey(key);
    if (error) return error;
    const boost::json::string_view name = key.get_string();
    auto member = manifest_.find(name);
    if (member == manifest_.end()) return error;  // not stored: passed over
    if (member->value().is_null()) {
      obsoleteValueFiles_.insert(std::string(name));
      shared_->valueCache().remove(name);
    }
    manifest_.erase(member);
    manifestChanged = true;
    return error;
  });
}

boost::json::array ScriptKeyValueStore::clearAll() {
  manifest_.clear();
  obsoleteValueFiles_.clear();
  shared_->valueCache().clear();
  Status failed = fs_.removeItem(options_.directory);
  shared_->directoryCreated = false;
  // The set-up flag stays: the emptied manifest stays in use, and the next
  // operation only creates the directory again.
  if (!failed.ok()) return {storeError("Failed to delete storage directory.", failed.error().description())};
  return {nullptr};
}

boost::json::array ScriptKeyValueStore::listKeys() {
  if (auto error = setUp()) return {std::move(*error), nullptr};
  boost::json::array keys;
  keys.reserve(manifest_.size());
  for (const auto& member : manifest_) keys.emplace_back(member.key());
  return {nullptr, std::move(keys)};
}

void ScriptKeyValueStore::invalidate() {
  manifest_ = boost::json::object();
  // The manifest on disk may still name them.
  obsoleteValueFiles_.clear();
  setUpDone_ = false;
}

}  // namespace quorin
