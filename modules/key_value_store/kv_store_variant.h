#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "modules/key_value_store/migration.h"

namespace quorin {

class MainBundle;
class SearchPaths;

// The two variants of the script key-value store. They share the file
// format, the operations and their replies; everything that differs between
// them is in VariantTraits.
enum class StoreVariant { Primary, Legacy };

// What sets one variant apart from the other.
struct VariantTraits {
  // The module name under Host.modules.
  std::string_view moduleName;
  // Whether creating a store object first migrates earlier directories.
  bool migratesEarlierDirectories;
  // Whether set-up applies the backup-exclusion setting to the directory.
  bool appliesBackupExclusion;
  // Logged when manifest.json holds no valid JSON object; the parse error's
  // description follows.
  LogLevel invalidManifestLevel;
  std::string_view invalidManifestMessage;
  // Logged when there is no manifest.json (with "(null)", as there is no
  // error to show); nothing when absent.
  std::optional<LogLevel> missingManifestLevel;
  std::string_view missingManifestMessage;
};

const VariantTraits& traitsOf(StoreVariant variant);

// The label of both variants' operation queues (two distinct queues).
inline constexpr std::string_view kStoreQueueLabel = "quorin.KeyValueStoreQueue";

// The Info.json key of the primary store's backup-exclusion setting (a
// boolean, true when absent).
inline constexpr std::string_view kExcludedFromBackupInfoKey = "KeyValueStoreExcludedFromBackup";

// The store directory of `variant` in the app's container:
//   primary: <application support>/<bundle identifier>/KeyValueStore_V1
//   legacy:  <documents>/KeyValueStore_V1
std::string storeDirectoryOf(StoreVariant variant, const SearchPaths& searchPaths,
                             const MainBundle& mainBundle);

// Every store directory of the app's container, earlier ones included.
StoreDirectories storeDirectoriesOf(const SearchPaths& searchPaths, const MainBundle& mainBundle);

// The backup-exclusion setting of the main bundle: the Info.json boolean
// under kExcludedFromBackupInfoKey, true when absent or not a boolean.
bool excludedFromBackupSetting(const MainBundle& mainBundle);

}  // namespace quorin
