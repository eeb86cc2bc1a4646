#pragma once

#include <string>
#include <string_view>

#include "platform/files/file_system.h"

namespace quorin {

// The directories that the primary key-value store's migration works on.
// Earlier builds kept the script's data in the documents directory; the
// migration brings it into the primary store's directory under application
// support.
struct StoreDirectories {
  // <documents>/ScriptStorage_V1: the oldest layout.
  std::string earlierA;
  // <documents>/KeyValueStore: the store directory name without "_V1".
  std::string earlierB;
  // <documents>/KeyValueStore_V1: the legacy store's own directory.
  std::string legacy;
  // <application support>/<bundle identifier>/KeyValueStore_V1.
  std::string primary;
  // <application support>/<bundle identifier>: created when missing, so that
  // the copy into `primary` can be made.
  std::string primaryParent;
};

// Derives the four directories from the documents and application-support
// directories (absolute paths, tilde already expanded) and the main bundle's
// identifier, which becomes one path component.
StoreDirectories storeDirectoriesFor(std::string_view documentsDirectory,
                                     std::string_view applicationSupportDirectory,
                                     std::string_view bundleIdentifier);

// Brings data that earlier builds left in the documents directory into the
// primary store's directory:
//   1. of the two earlier directories, the one with the later manifest
//      survives (B on a tie) and the other is deleted;
//   2. the survivor replaces the legacy directory unless the legacy manifest
//      is strictly later (then the survivor is deleted), and is removed once
//      copied;
//   3. the legacy directory is copied to the primary location when nothing is
//      there yet, and stays where it is.
// An existing primary directory is never replaced. A copy is made into a
// hidden temporary directory beside its destination and renamed into place
// only once whole and synced, so a destination is either absent or complete.
// Failures are logged as warnings (log facility) and never stop the
// migration; it returns nothing and keeps no state besides the directories.
//
// Runs on the thread that creates the primary store object, before that
// object serves any operation; nothing else may touch these directories
// meanwhile.
void migrateStoreDirectories(const StoreDirectories& dirs, FileSystem& fs);

}  // namespace quorin
