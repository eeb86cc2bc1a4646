#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "platform/device/device_identifiers.h"
#include "base/result.h"
#include "platform/device/keychain.h"
#include "platform/system/ui_kit.h"

namespace quorin {

class FileSystem;

// What `quorin [options]` was asked to do.
struct CommandLineOptions {
  bool help = false;
  std::optional<std::string> mainBundlePath;
  std::optional<std::string> containerPath;
  std::optional<std::string> launchURL;
  std::optional<std::string> launchWebActivityURL;
  std::optional<std::string> launchNotificationFile;
  std::optional<std::string> launchLocalNotificationFile;
  std::optional<std::string> eventsPath;  // "-" is standard input
  std::optional<std::string> tracePath;   // "-" is standard output
  // Given: fixed for the run; absent: the desktop's colour-scheme setting.
  std::optional<UIUserInterfaceStyle> appearance;
  CGSize screenSize{390, 844};
  VendorIdSetting vendorId;
  KeychainBackend keychain = KeychainBackend::File;
  bool watch = false;  // reload the script at each save of main.jsbundle
  bool headless = false;  // no window: the view tree is kept and laid out at screenSize
};

// The outcome of parsing: the options, or a one-line message for the user.
struct CommandLineParseResult {
  std::optional<CommandLineOptions> options;
  std::string errorMessage;  // set when `options` is absent
};

// Parses the arguments after the program name. Each option takes its value
// as the next argument or after '=' ("--screen=320x480"); an option given
// twice, an unknown option, a missing or bad value and a stray argument are
// errors. Any thread.
CommandLineParseResult parseCommandLine(const std::vector<std::string>& arguments);

// The usage text that --help prints.
std::string usageText();

// The launch options the command line asks for: null when none is given,
// else an object with the phone's launch option keys. The notification files
// are read here; a file that cannot be read, is not a JSON object or (for a
// local notification) is not a notification object is an error with a
// one-line reason. Any thread.
Result<boost::json::value> launchOptionsFromCommandLine(const CommandLineOptions& options, FileSystem& fs);

// The container the run uses: `containerOption` (--container) made absolute,
// else the default container of `bundleIdentifier` (defaultContainerPath);
// no trailing slash. Nothing is created. `environmentVariable` looks a
// variable up (getenv in production). Any thread.
Result<std::string> containerPathFromCommandLine(
    const std::optional<std::string>& containerOption, const std::string& bundleIdentifier,
    const std::function<std::optional<std::string>(const char* name)>& environmentVariable);

// The launch option keys.
inline constexpr const char* kLaunchOptionsURLKey = "UIApplicationLaunchOptionsURLKey";
inline constexpr const char* kLaunchOptionsUserActivityDictionaryKey =
    "UIApplicationLaunchOptionsUserActivityDictionaryKey";
inline constexpr const char* kLaunchOptionsUserActivityTypeKey = "UIApplicationLaunchOptionsUserActivityTypeKey";
inline constexpr const char* kLaunchOptionsUserActivityKey = "UIApplicationLaunchOptionsUserActivityKey";
inline constexpr const char* kLaunchOptionsRemoteNotificationKey = "UIApplicationLaunchOptionsRemoteNotificationKey";
inline constexpr const char* kLaunchOptionsLocalNotificationKey = "UIApplicationLaunchOptionsLocalNotificationKey";
inline constexpr const char* kUserActivityTypeBrowsingWeb = "NSUserActivityTypeBrowsingWeb";

}  // namespace quorin
