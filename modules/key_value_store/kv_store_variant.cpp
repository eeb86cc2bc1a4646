/*
 * Maps each store variant to its fixed traits and its directory, and reads the backup-exclusion
 * setting from the main bundle's info dictionary. The traits are function-local statics, so the
 * returned reference stays valid for the rest of the program. Directories are taken from the first
 * Documents and Application Support search paths, and the choice between primary and legacy is
 * made only after both are computed.
 */
#include "modules/key_value_store/kv_store_variant.h"

#include "platform/system/main_bundle.h"
#include "platform/system/search_paths.h"
#include "runtime/host_environment.h"

namespace quorin {

const VariantTraits& traitsOf(StoreVariant variant) {
  static const VariantTraits kPrimary{
      .moduleName = "KeyValueStore",
      .migratesEarlierDirectories = true,
      .appliesBackupExclusion = true,
      .invalidManifestLevel = LogLevel::Error,
      .invalidManifestMessage = "Failed to parse manifest - creating a new one.\n\n",
      .missingManifestLevel = LogLevel::Trace,
      .missingManifestMessage = "Manifest does not exist - creating a new one.\n\n",
  };
  static const VariantTraits kLegacy{
      .moduleName = "LegacyKeyValueStore",
      .migratesEarlierDirectories = false,
      .appliesBackupExclusion = false,
      .invalidManifestLevel = LogLevel::Warning,
      .invalidManifestMessage = "Failed to parse manifest - creating new one.\n\n",
      .missingManifestLevel = std::nullopt,
      .missingManifestMessage = "",
  };
  // Any value other than Primary gets the legacy traits.
  return variant == StoreVariant::Primary ? kPrimary : kLegacy;
}

std::string storeDirectoryOf(StoreVariant variant, const SearchPaths& searchPaths,
                             const MainBundle& mainBundle) {
  StoreDirectories dirs = storeDirectoriesOf(searchPaths, mainBundle);
  return variant == StoreVariant::Primary ? dirs.primary : dirs.legacy;
}

StoreDirectories storeDirectoriesOf(const SearchPaths& searchPaths, const MainBundle& mainBundle) {
  // at(0) throws std::out_of_range when a search path yields no directory; only the first
  // directory of each kind is used.
  return storeDirectoriesFor(searchPaths.directories(SearchPathDirectory::Documents, true).at(0),
                             searchPaths.directories(SearchPathDirectory::ApplicationSupport, true).at(0),
                             mainBundle.bundleIdentifier());
}

bool excludedFromBackupSetting(const MainBundle& mainBundle) {
  std::optional<boost::json::value> setting =
      mainBundle.objectForInfoDictionaryKey(std::string(kExcludedFromBackupInfoKey));
  // A present value that is not a boolean falls through to the default, the same as an absent key.
  if (setting && setting->is_bool()) return setting->get_bool();
  return true;
}

}  // namespace quorin
