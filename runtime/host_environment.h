#pragma once

#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "platform/system/main_bundle.h"
#include "platform/system/search_paths.h"

namespace quorin {

class FileSystem;
class Keychain;
class UserDefaults;
class DeviceIdentifiers;
class DesktopState;
namespace ui {
class UiSurface;
}  // namespace ui

// Everything of the platform that the runtime's modules may reach. Each
// service documents its own threading. The environment outlives every module.
struct HostEnvironment {
  const MainBundle& mainBundle;
  const SearchPaths& searchPaths;
  FileSystem& fileSystem;
  Keychain& keychain;
  UserDefaults& userDefaults;
  DeviceIdentifiers& deviceIdentifiers;
  // What the desktop says of the session (colour scheme, lock); null where
  // nothing follows the desktop (tests of other parts).
  const DesktopState* desktopState = nullptr;
  // The app's screen (the view tree the UIManager module commits to); main
  // thread only. Null where nothing draws (tests of other parts).
  ui::UiSurface* uiSurface = nullptr;
};

}  // namespace quorin
