#include "modules/key_value_store/migration.h"


#include <cinttypes>
#include <cstdio>
#include <optional>
#include <random>

#include "base/log.h"
#include "base/path.h"
#include "modules/key_value_store/kv_store_format.h"

namespace quorin {
namespace {

using kvformat::kEarlierStoreDirectoryName;
using kvformat::kManifestFileName;
using kvformat::kStoreDirectoryName;

// Earlier builds also used the store directory name without this suffix.
constexpr std::string_view kVersionSuffix = "_V1";
static_assert(kStoreDirectoryName.ends_with(kVersionSuffix));

// Marks a copy in progress. The leading dot and the suffix keep the name from
// ever being taken for a store directory.
constexpr std::string_view kMigratingInfix = ".migrating-";

constexpr std::string_view kRemoveNewWarning =
    "Failed to remove new storage directory during migration";
constexpr std::string_view kCreateDirectoryWarning =
    "Failed to create storage directory during migration.";
constexpr std::string_view kCopyWarning =
    "Failed to copy old storage directory to new storage directory location during migration";
constexpr std::string_view kRemoveOldWarning =
    "Failed to remove old storage directory during migration";

enum class SourceRemoval { Remove, Keep };

std::string joinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// "<reason>: <error description>", the description empty where there is no
// error.
void warn(std::string_view reason, const Status& error) {
  std::string message(reason);
  message += ": ";
  if (!error.ok()) message += error.error().description();
  logMessage(LogLevel::Warning, message);
}

class Migration {
 public:
  Migration(const StoreDirectories& dirs, FileSystem& fs) : dirs_(dirs), fs_(fs) {}

  void run() {
    const std::optional<std::string> source = chooseSource();
    if (source) moveStep(*source, dirs_.legacy, SourceRemoval::Remove);
    moveStep(dirs_.legacy, dirs_.primary, SourceRemoval::Keep);
  }

 private:
  // Of the two earlier directories, keeps the one whose manifest is later
  // (B on a tie) and deletes the other.
  std::optional<std::string> chooseSource() {
    const bool aCounts = counts(dirs_.earlierA);
    const bool bCounts = counts(dirs_.earlierB);
    if (aCounts && bCounts) {
      if (isStrictlyLater(dirs_.earlierA, dirs_.earlierB)) {
        removeOld(dirs_.earlierB);
        return dirs_.earlierA;
      }
      removeOld(dirs_.earlierA);
      return dirs_.earlierB;
    }
    if (aCounts) return dirs_.earlierA;
    if (bCounts) return dirs_.earlierB;
    return std::nullopt;
  }

  void moveStep(const std::string& from, const std::string& to, SourceRemoval removal) {
    if (!counts(from)) return;
    if (!existsAt(to)) {
      copyStep(from, to, removal);
      return;
    }
    if (isStrictlyLater(to, from)) {
      if (removal == SourceRemoval::Remove) removeOld(from);
      return;
    }
    // Only an earlier directory replaces what is there; the legacy directory
    // never replaces an existing primary directory.
    if (removal == SourceRemoval::Keep) return;
    if (Status removed = fs_.removeItem(to); !removed.ok()) {
      warn(kRemoveNewWarning, removed);
      return;
    }
    copyStep(from, to, removal);
  }

  void copyStep(const std::string& from, const std::string& to, SourceRemoval removal) {
    // The destination's parent is created at most once per copy: a second
    // no-such-file failure means something else is missing, and retrying
    // again would not bring it back.
    bool parentCreated = false;
    for (;;) {
      const Status copied = copyWhole(from, to);
      if (copied.ok()) {
        // Until the parent is synced the rename may be lost on a power cut;
        // the source stays then, and the next run finds both and copies
        // again.
        if (Status synced = fs_.syncDirectory(std::string(parentOf(to))); !synced.ok()) {
          warn(kCopyWarning, synced);
          return;
        }
        if (removal == SourceRemoval::Remove) removeOld(from);
        return;
      }
      const bool noSuchFile = copied.error().domain == kCocoaErrorDomain &&
                              copied.error().code == kCocoaFileNoSuchFileError;
      if (noSuchFile && to == dirs_.primary && !parentCreated) {
        if (Status created = fs_.createDirectories(dirs_.primaryParent); !created.ok()) {
          warn(kCreateDirectoryWarning, created);
          return;
        }
        parentCreated = true;
        continue;
      }
      warn(kCopyWarning, copied);
      return;
    }
  }

  // Copies `from` to `to` so that `to` is either absent or whole, also after
  // a crash or a power cut: the tree is copied into a temporary directory
  // beside `to` (copyItem syncs every file and directory it makes) and
  // renamed into place; the caller syncs the rename. On failure the
  // temporary directory is gone and `to` was not created.
  Status copyWhole(const std::string& from, const std::string& to) {
    const std::string parent(parentOf(to));
    removeLeftoverTemporaries(parent, to);
    const std::string temporary = temporaryPathFor(parent, to);
    Status failed = fs_.copyItem(from, temporary);
    if (failed.ok()) failed = fs_.rename(temporary, to);
    if (!failed.ok()) {
      // The copy may have stopped half-way; whatever it made must not stay.
      if (existsAt(temporary)) {
        if (Status removed = fs_.removeItem(temporary); !removed.ok()) warn(kRemoveOldWarning, removed);
      }
    }
    return failed;
  }

  // Temporaries of `to` left by a run that was cut short (a crash or a power
  // cut during the copy) hold partial data and are never used again.
  void removeLeftoverTemporaries(const std::string& parent, const std::string& to) {
    Result<std::vector<std::string>> names = fs_.readDirectory(parent);
    if (!names) return;  // A missing parent holds no leftovers.
    const std::string prefix = temporaryPrefixFor(to);
    for (const std::string& name : names.value()) {
      if (name.compare(0, prefix.size(), prefix) != 0) continue;
      if (Status removed = fs_.removeItem(joinPath(parent, name)); !removed.ok()) warn(kRemoveOldWarning, removed);
    }
  }

  static std::string temporaryPrefixFor(std::string_view to) {
    std::string prefix = ".";
    prefix += lastComponentOf(to);
    prefix += kMigratingInfix;
    return prefix;
  }

  static std::string temporaryPathFor(std::string_view parent, std::string_view to) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016" PRIx64, static_cast<uint64_t>(generator()));
    return joinPath(parent, temporaryPrefixFor(to) + suffix);
  }

  void removeOld(const std::string& path) {
    if (Status removed = fs_.removeItem(path); !removed.ok()) warn(kRemoveOldWarning, removed);
  }

  bool existsAt(const std::string& path) {
    Result<FileStatus> status = fs_.stat(path);
    return status && status.value().exists;
  }

  // A directory counts when something exists at its path and it is a
  // directory.
  bool counts(const std::string& path) {
    Result<FileStatus> status = fs_.stat(path);
    return status && status.value().exists && status.value().isDirectory;
  }

  // The modification time of the manifest in `directory`, or nothing when it
  // has none (or it cannot be examined).
  std::optional<int64_t> ageOf(const std::string& directory) {
    Result<FileStatus> status = fs_.stat(joinPath(directory, kManifestFileName));
    if (!status || !status.value().exists) return std::nullopt;
    return status.value().modificationTimeNs;
  }

  // Whether `first`'s manifest is strictly later than `second`'s. A directory
  // without a manifest is never later; one with a manifest is later than one
  // without.
  bool isStrictlyLater(const std::string& first, const std::string& second) {
    const std::optional<int64_t> firstAge = ageOf(first);
    if (!firstAge) return false;
    const std::optional<int64_t> secondAge = ageOf(second);
    if (!secondAge) return true;
    return *firstAge > *secondAge;
  }

  const StoreDirectories& dirs_;
  FileSystem& fs_;
};

}  // namespace

StoreDirectories storeDirectoriesFor(std::string_view documentsDirectory,
                                     std::string_view applicationSupportDirectory,
                                     std::string_view bundleIdentifier) {
  std::string_view unversioned = kStoreDirectoryName;
  unversioned.remove_suffix(kVersionSuffix.size());
  StoreDirectories dirs;
  dirs.earlierA = joinPath(documentsDirectory, kEarlierStoreDirectoryName);
  dirs.earlierB = joinPath(documentsDirectory, unversioned);
  dirs.legacy = joinPath(documentsDirectory, kStoreDirectoryName);
  dirs.primaryParent = joinPath(applicationSupportDirectory, bundleIdentifier);
  dirs.primary = joinPath(dirs.primaryParent, kStoreDirectoryName);
  return dirs;
}

void migrateStoreDirectories(const StoreDirectories& dirs, FileSystem& fs) {
  Migration(dirs, fs).run();
}

}  // namespace quorin
