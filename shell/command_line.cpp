#include "shell/command_line.h"

#include <charconv>
#include <filesystem>
#include <functional>
#include <set>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "base/json.h"
#include "platform/files/file_system.h"
#include "platform/system/search_paths.h"
#include "platform/system/user_notifications.h"

namespace quorin {
namespace {

// The largest screen side accepted, in points.
constexpr long kMaxScreenSide = 100000;

// Parses a screen side: a whole number of points from 1 to kMaxScreenSide.
std::optional<long> parseSide(std::string_view text) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > kMaxScreenSide) {
    return std::nullopt;
  }
  return value;
}

std::optional<CGSize> parseScreen(std::string_view text) {
  size_t x = text.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  std::optional<long> width = parseSide(text.substr(0, x));
  std::optional<long> height = parseSide(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return CGSize{static_cast<double>(*width), static_cast<double>(*height)};
}

// Each option's handler stores its value, or returns an error message.
using Handler = std::function<std::optional<std::string>(CommandLineOptions&, const std::string& value)>;

struct OptionSpec {
  std::string_view name;
  bool takesValue;
  Handler handler;
};

Handler storeText(std::optional<std::string> CommandLineOptions::*member) {
  return [member](CommandLineOptions& options, const std::string& value) -> std::optional<std::string> {
    if (value.empty()) return std::string("an empty value");
    options.*member = value;
    return std::nullopt;
  };
}

const std::vector<OptionSpec>& optionSpecs() {
  static const std::vector<OptionSpec> specs = {
      {"--help", false,
       [](CommandLineOptions& options, const std::string&) -> std::optional<std::string> {
         options.help = true;
         return std::nullopt;
       }},
      {"--watch", false,
       [](CommandLineOptions& options, const std::string&) -> std::optional<std::string> {
         options.watch = true;
         return std::nullopt;
       }},
      {"--headless", false,
       [](CommandLineOptions& options, const std::string&) -> std::optional<std::string> {
         options.headless = true;
         return std::nullopt;
       }},
      {"--main-bundle", true, storeText(&CommandLineOptions::mainBundlePath)},
      {"--container", true, storeText(&CommandLineOptions::containerPath)},
      {"--launch-url", true, storeText(&CommandLineOptions::launchURL)},
      {"--launch-web-activity", true, storeText(&CommandLineOptions::launchWebActivityURL)},
      {"--launch-notification", true, storeText(&CommandLineOptions::launchNotificationFile)},
      {"--launch-local-notification", true, storeText(&CommandLineOptions::launchLocalNotificationFile)},
      {"--events", true, storeText(&CommandLineOptions::eventsPath)},
      {"--trace", true, storeText(&CommandLineOptions::tracePath)},
      {"--appearance", true,
       [](CommandLineOptions& options, const std::string& value) -> std::optional<std::string> {
         if (value == "light") {
           options.appearance = UIUserInterfaceStyle::Light;
         } else if (value == "dark") {
           options.appearance = UIUserInterfaceStyle::Dark;
         } else {
           return "\"" + value + "\" (expected light or dark)";
         }
         return std::nullopt;
       }},
      {"--screen", true,
       [](CommandLineOptions& options, const std::string& value) -> std::optional<std::string> {
         std::optional<CGSize> size = parseScreen(value);
         if (!size) return "\"" + value + "\" (expected WxH in whole points, e.g. 390x844)";
         options.screenSize = *size;
         return std::nullopt;
       }},
      {"--vendor-id", true,
       [](CommandLineOptions& options, const std::string& value) -> std::optional<std::string> {
         VendorIdParseResult parsed = parseVendorIdSetting(value);
         if (!parsed.setting) return parsed.errorMessage;
         options.vendorId = *parsed.setting;
         return std::nullopt;
       }},
      {"--keychain", true,
       [](CommandLineOptions& options, const std::string& value) -> std::optional<std::string> {
         if (value == "file") {
           options.keychain = KeychainBackend::File;
         } else if (value == "secret-service") {
           options.keychain = KeychainBackend::SecretService;
         } else {
           return "\"" + value + "\" (expected file or secret-service)";
         }
         return std::nullopt;
       }},
  };
  return specs;
}

CommandLineParseResult failure(std::string message) { return {std::nullopt, std::move(message)}; }

// A launch file holds one notification: far less than this.
constexpr uint64_t kMaxLaunchFileBytes = 1024 * 1024;

SystemError launchOptionError(std::string message) {
  SystemError error;
  error.domain = std::string(kCocoaErrorDomain);
  error.code = kCocoaPropertyListReadCorruptError;
  error.localizedDescription = std::move(message);
  return error;
}

Result<boost::json::object> readJsonObjectFile(FileSystem& fs, const std::string& option, const std::string& path) {
  Result<std::optional<std::string>> text = fs.readFile(path, ReadOptions{kMaxLaunchFileBytes});
  if (!text.ok()) return launchOptionError(option + " " + path + ": " + text.error().localizedDescription);
  if (!text.value()) return launchOptionError(option + " " + path + ": no such file");
  boost::system::error_code parseError;
  boost::json::value value = parseExternalJson(*text.value(), parseError);
  if (parseError) return launchOptionError(option + " " + path + ": not valid JSON (" + jsonErrorReason(parseError) + ")");
  if (!value.is_object()) return launchOptionError(option + " " + path + ": not a JSON object");
  return std::move(value.as_object());
}

}  // namespace

CommandLineParseResult parseCommandLine(const std::vector<std::string>& arguments) {
  CommandLineOptions options;
  std::set<std::string_view> seen;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    std::string_view name = argument;
    std::optional<std::string> inlineValue;
    if (size_t equals = argument.find('='); argument.rfind("--", 0) == 0 && equals != std::string::npos) {
      name = std::string_view(argument).substr(0, equals);
      inlineValue = argument.substr(equals + 1);
    }
    const OptionSpec* known = nullptr;
    for (const OptionSpec& candidate : optionSpecs()) {
      if (candidate.name == name) known = &candidate;
    }
    if (known == nullptr) {
      if (argument.rfind("-", 0) == 0) return failure("unknown option " + std::string(name));
      return failure("unexpected argument \"" + argument + "\"");
    }
    if (!seen.insert(known->name).second) return failure(std::string(known->name) + " is given twice");
    std::string value;
    if (known->takesValue) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < arguments.size()) {
        value = arguments[++i];
      } else {
        return failure(std::string(known->name) + " needs a value");
      }
    } else if (inlineValue) {
      return failure(std::string(known->name) + " takes no value");
    }
    if (std::optional<std::string> problem = known->handler(options, value)) {
      return failure("bad value for " + std::string(known->name) + ": " + *problem);
    }
  }
  return {std::move(options), {}};
}

std::string usageText() {
  return "usage: quorin [options]\n"
         "Runs the app: the launch, then the script, then system events, until told to stop.\n"
         "\n"
         "  --main-bundle DIR                 the app folder to run (default: the executable's folder)\n"
         "  --container DIR                   the app's container\n"
         "                                    (default: $XDG_DATA_HOME/quorin/<bundleIdentifier>)\n"
         "  --launch-url URL                  launch with this URL\n"
         "  --launch-web-activity URL         launch with a web-browsing user activity for URL\n"
         "  --launch-notification FILE        launch with this remote-notification payload (JSON object)\n"
         "  --launch-local-notification FILE  launch with this local notification (notification object)\n"
         "  --events FILE                     system events to deliver, JSON lines ('-': standard input)\n"
         "  --trace FILE                      write what crosses into the platform ('-': standard output)\n"
         "  --appearance light|dark           the appearance (default: the desktop's colour-scheme\n"
         "                                    setting where the session has one, else light)\n"
         "  --screen WxH                      the main screen's size in points (default 390x844)\n"
         "  --vendor-id UUID|none             the system's vendor identifier (default: derived from\n"
         "                                    /etc/machine-id and the app's vendor)\n"
         "  --keychain file|secret-service    where the keychain lives (default file, in the container)\n"
         "  --watch                           reload the script each time main.jsbundle is saved\n"
         "  --headless                        show no window (the view tree is kept and laid out at\n"
         "                                    the --screen size); also when no display can be opened\n"
         "  --help                            this text\n"
         "\n"
         "Exit status: 0 after a normal stop, 1 when the script fails fatally, 2 for bad arguments\n"
         "or a bad app folder.\n"
         "\n"
         "A second quorin for the same app and container hands its --launch-url to the running app\n"
         "(or says that it runs) and exits.\n"
         "\n"
         "quorin store list|get|dump|check ...: read the app's key-value store (quorin store --help).\n"
         "quorin send FILE|-, open URL, push FILE|- ...: talk to the running app (quorin send --help).\n"
         "quorin ui tree, tap X Y | --test-id ID ...: the running app's view tree, a press on it.\n"
         "quorin install-desktop-entry, remove-desktop-entry: register the app's URL schemes with the\n"
         "desktop, or remove it (quorin install-desktop-entry --help).\n";
}

Result<std::string> containerPathFromCommandLine(
    const std::optional<std::string>& containerOption, const std::string& bundleIdentifier,
    const std::function<std::optional<std::string>(const char* name)>& environmentVariable) {
  std::string containerPath;
  if (containerOption) {
    std::error_code ignored;
    containerPath = std::filesystem::absolute(*containerOption, ignored).lexically_normal().string();
  } else {
    Result<std::string> defaultPath = defaultContainerPath(bundleIdentifier, environmentVariable);
    if (!defaultPath.ok()) return defaultPath.error();
    containerPath = defaultPath.value();
  }
  while (containerPath.size() > 1 && containerPath.back() == '/') containerPath.pop_back();
  return containerPath;
}

Result<boost::json::value> launchOptionsFromCommandLine(const CommandLineOptions& options, FileSystem& fs) {
  boost::json::object launchOptions;
  if (options.launchURL) launchOptions[kLaunchOptionsURLKey] = *options.launchURL;
  if (options.launchWebActivityURL) {
    launchOptions[kLaunchOptionsUserActivityDictionaryKey] = boost::json::object{
        {kLaunchOptionsUserActivityTypeKey, kUserActivityTypeBrowsingWeb},
        {kLaunchOptionsUserActivityKey,
         boost::json::object{{"activityType", kUserActivityTypeBrowsingWeb},
                             {"webpageURL", *options.launchWebActivityURL}}}};
  }
  if (options.launchNotificationFile) {
    Result<boost::json::object> payload =
        readJsonObjectFile(fs, "--launch-notification", *options.launchNotificationFile);
    if (!payload.ok()) return payload.error();
    launchOptions[kLaunchOptionsRemoteNotificationKey] = std::move(payload).value();
  }
  if (options.launchLocalNotificationFile) {
    Result<boost::json::object> notification =
        readJsonObjectFile(fs, "--launch-local-notification", *options.launchLocalNotificationFile);
    if (!notification.ok()) return notification.error();
    Result<UNNotification> parsed = notificationFromJson(notification.value());
    if (!parsed.ok()) {
      return launchOptionError("--launch-local-notification " + *options.launchLocalNotificationFile + ": " +
                               parsed.error().localizedDescription);
    }
    launchOptions[kLaunchOptionsLocalNotificationKey] = std::move(notification).value();
  }
  if (launchOptions.empty()) return boost::json::value(nullptr);
  return boost::json::value(std::move(launchOptions));
}

}  // namespace quorin
