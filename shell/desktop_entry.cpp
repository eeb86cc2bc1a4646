#include "shell/desktop_entry.h"

#include <glib.h>

#include <algorithm>
#include <utility>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include "base/utf8.h"
#include "platform/system/main_bundle.h"
#include "frameworks/social_sdk.h"

namespace quorin {
namespace {

constexpr const char* kDesktopEntryGroup = "Desktop Entry";
constexpr const char* kDefaultApplicationsGroup = "Default Applications";
constexpr std::string_view kSchemeHandlerPrefix = "x-scheme-handler/";
constexpr std::string_view kDesktopFileSuffix = ".desktop";
// The characters that make an Exec argument need quotes (the desktop-entry
// format, "The Exec key").
constexpr std::string_view kExecReservedCharacters = " \t\n\"'\\><~|&;$*?#()`";
// The characters that stay special inside the quotes and take a backslash.
constexpr std::string_view kExecQuotedEscapes = "\"`$\\";

SystemError refusal(std::string message) {
  SystemError error;
  error.domain = std::string(kCocoaErrorDomain);
  error.code = kCocoaFileReadCorruptFileError;
  error.localizedDescription = std::move(message);
  return error;
}

// `text` as a JSON string: a bad value shown with its control characters
// visible.
std::string shown(std::string_view text) { return boost::json::serialize(boost::json::value(text)); }

bool hasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

std::string lowercase(std::string_view text) {
  g_autofree gchar* lower = g_ascii_strdown(text.data(), static_cast<gssize>(text.size()));
  return lower;
}

// A key file parsed from `text` (comments and translations kept), or the
// parser's reason.
Result<GKeyFile*> loadKeyFile(std::string_view text) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  if (text.empty()) return g_steal_pointer(&file);
  g_autoptr(GError) error = nullptr;
  if (!g_key_file_load_from_data(file, text.data(), text.size(),
                                 static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
                                 &error)) {
    return refusal(std::string("not a key file (") + error->message + ")");
  }
  return g_steal_pointer(&file);
}

std::string keyFileText(GKeyFile* file) {
  gsize length = 0;
  g_autofree gchar* data = g_key_file_to_data(file, &length, nullptr);
  return std::string(data, length);
}

// The desktop file ids of a mimeapps.list value; none when the key is absent.
std::vector<std::string> handlersOf(GKeyFile* file, const std::string& key) {
  std::vector<std::string> handlers;
  g_auto(GStrv) list = g_key_file_get_string_list(file, kDefaultApplicationsGroup, key.c_str(), nullptr, nullptr);
  for (gchar** handler = list; handler != nullptr && *handler != nullptr; ++handler) {
    if (**handler != '\0') handlers.emplace_back(*handler);
  }
  return handlers;
}

void setHandlers(GKeyFile* file, const std::string& key, const std::vector<std::string>& handlers) {
  std::vector<const gchar*> list;
  for (const std::string& handler : handlers) list.push_back(handler.c_str());
  g_key_file_set_string_list(file, kDefaultApplicationsGroup, key.c_str(), list.data(), list.size());
}

Result<std::vector<std::string>> schemesOfBundle(const MainBundle& bundle) {
  std::vector<std::string> schemes;
  auto add = [&schemes](std::string scheme) {
    if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) schemes.push_back(std::move(scheme));
  };
  std::optional<boost::json::value> listed = bundle.objectForInfoDictionaryKey("URLSchemes");
  if (listed && !listed->is_null()) {
    if (!listed->is_array()) return refusal("Info.json: URLSchemes is not a list of texts");
    for (const boost::json::value& scheme : listed->as_array()) {
      if (!scheme.is_string()) return refusal("Info.json: URLSchemes is not a list of texts");
      if (!isUriScheme(scheme.as_string())) {
        return refusal("Info.json: URLSchemes: " + shown(scheme.as_string()) +
                       " is not a URL scheme (a letter, then letters, digits, '+', '-' or '.')");
      }
      if (isReservedUrlScheme(scheme.as_string())) {
        return refusal("Info.json: URLSchemes: " + shown(scheme.as_string()) +
                       " is a scheme of the desktop's own programs (browsers, files, mail, ...), which an app "
                       "may not take (see docs/tools.md for the list)");
      }
      add(lowercase(scheme.as_string()));
    }
  }
  Result<std::optional<std::string>> socialAppId = socialAppIdOfBundle(bundle);
  if (!socialAppId.ok()) return socialAppId.error();
  // The SDK handles no URL without an id (an empty one included).
  if (socialAppId.value() && !socialAppId.value()->empty()) {
    std::string social = std::string(kSocialUrlSchemePrefix) + *socialAppId.value();
    if (!isUriScheme(social)) {
      return refusal("Info.json: SocialAppID " + shown(*socialAppId.value()) + " does not make a URL scheme");
    }
    add(lowercase(social));
  }
  return schemes;
}

Result<std::string> nameOfBundle(const MainBundle& bundle) {
  std::optional<boost::json::value> name = bundle.objectForInfoDictionaryKey("displayName");
  if (!name || name->is_null()) return bundle.bundleIdentifier();
  if (!name->is_string()) return refusal("Info.json: displayName is not a text");
  if (name->as_string().empty()) return refusal("Info.json: displayName is empty");
  return std::string(name->as_string());
}

// A path of the Exec line: UTF-8 (the file's encoding) and without control
// characters, which no quoting carries through every reader of the line.
std::optional<std::string> execPathProblem(std::string_view what, const std::string& path) {
  if (!isValidUtf8(path, Utf8Nul::kRefused)) return std::string(what) + " " + shown(path) + " is not UTF-8 and cannot stand in a desktop entry";
  if (hasControlCharacter(path)) {
    return std::string(what) + " " + shown(path) + " holds a control character and cannot stand in a desktop entry";
  }
  return std::nullopt;
}

}  // namespace

// Web and the browser's own: what a page, a file or a link opens. Mail,
// news, chat and telephony: a contact's address. Files and network shares
// (the desktop's file manager and its virtual folders): the user's files
// and their passwords. Remote shells and desktops, torrents and maps.
const std::vector<std::string_view> kReservedUrlSchemes = {
    "about", "admin", "afc", "afp", "applications", "archive", "blob", "burn", "callto", "cdda", "computer",
    "data", "dav", "davs", "dns-sd", "feed", "file", "filesystem", "ftp", "ftps", "geo", "gphoto2", "http",
    "https", "im", "irc", "ircs", "javascript", "ldap", "ldaps", "magnet", "mailto", "mms", "mtp", "network",
    "news", "nfs", "nntp", "rdp", "recent", "resource", "rtsp", "sftp", "sip", "sips", "smb", "sms", "snews",
    "ssh", "tel", "telnet", "trash", "view-source", "vnc", "webcal", "ws", "wss", "xmpp",
};

bool isReservedUrlScheme(std::string_view scheme) {
  const std::string lower = lowercase(scheme);
  return std::find(kReservedUrlSchemes.begin(), kReservedUrlSchemes.end(), std::string_view(lower)) !=
         kReservedUrlSchemes.end();
}

bool isEntryOfBundle(std::string_view text, std::string_view bundleIdentifier) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  if (!g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) return false;
  g_autofree gchar* mark =
      g_key_file_get_string(file, kDesktopEntryGroup, std::string(kEntryMarkKey).c_str(), nullptr);
  return mark != nullptr && std::string_view(mark) == bundleIdentifier;
}

bool isUriScheme(std::string_view scheme) {
  if (scheme.empty() || scheme.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos) return false;
  g_autofree gchar* parsed = g_uri_parse_scheme((std::string(scheme) + ":").c_str());
  return parsed != nullptr && std::string_view(parsed).size() == scheme.size();
}

std::string desktopIdForBundleIdentifier(std::string_view bundleIdentifier) {
  return std::string(bundleIdentifier) + std::string(kDesktopFileSuffix);
}

std::string desktopExecArgument(std::string_view argument) {
  const bool quoted = argument.empty() || argument.find_first_of(kExecReservedCharacters) != std::string_view::npos;
  std::string written;
  if (quoted) written += '"';
  for (char c : argument) {
    if (quoted && kExecQuotedEscapes.find(c) != std::string_view::npos) written += '\\';
    written += c;
    if (c == '%') written += '%';
  }
  if (quoted) written += '"';
  return written;
}

Result<DesktopEntry> desktopEntryForBundle(const MainBundle& bundle, const std::string& executablePath,
                                           const std::optional<std::string>& containerPath) {
  // The main bundle already refuses an identifier that cannot name a folder
  // ("/", "..", NUL); the entry also names a file of a list whose entries
  // end at ';', in a UTF-8 file.
  const std::string& identifier = bundle.bundleIdentifier();
  if (!isValidUtf8(identifier, Utf8Nul::kRefused) || hasControlCharacter(identifier) || identifier.find(';') != std::string::npos) {
    return refusal("Info.json: bundleIdentifier " + shown(identifier) + " cannot name a desktop entry");
  }
  std::vector<std::pair<std::string_view, std::string>> paths = {{"the executable", executablePath},
                                                                 {"the app folder", bundle.bundlePath()}};
  if (containerPath) paths.emplace_back("the container", *containerPath);
  for (const auto& [what, path] : paths) {
    if (std::optional<std::string> problem = execPathProblem(what, path)) return refusal(*problem);
  }
  // GIO looks for the program of an Exec line before it undoes the
  // doubling of '%', so it would not find one whose path holds a '%' (the
  // arguments may hold any).
  if (executablePath.find('%') != std::string::npos) {
    return refusal("the executable " + shown(executablePath) +
                   " holds a '%', which the desktop cannot launch (move it to a folder without one)");
  }
  Result<std::string> name = nameOfBundle(bundle);
  if (!name.ok()) return name.error();
  Result<std::vector<std::string>> schemes = schemesOfBundle(bundle);
  if (!schemes.ok()) return schemes.error();

  DesktopEntry entry;
  entry.desktopId = desktopIdForBundleIdentifier(identifier);
  entry.bundleIdentifier = identifier;
  entry.name = std::move(name).value();
  entry.exec = desktopExecArgument(executablePath) + " --main-bundle " + desktopExecArgument(bundle.bundlePath());
  if (containerPath) entry.exec += " --container " + desktopExecArgument(*containerPath);
  entry.exec += " --launch-url %u";
  entry.schemes = std::move(schemes).value();
  return entry;
}

std::string desktopEntryText(const DesktopEntry& entry) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  g_key_file_set_string(file, kDesktopEntryGroup, "Type", "Application");
  g_key_file_set_string(file, kDesktopEntryGroup, "Name", entry.name.c_str());
  g_key_file_set_string(file, kDesktopEntryGroup, "Exec", entry.exec.c_str());
  if (!entry.schemes.empty()) {
    std::vector<std::string> types;
    for (const std::string& scheme : entry.schemes) types.push_back(std::string(kSchemeHandlerPrefix) + scheme);
    std::vector<const gchar*> list;
    for (const std::string& type : types) list.push_back(type.c_str());
    g_key_file_set_string_list(file, kDesktopEntryGroup, "MimeType", list.data(), list.size());
  }
  g_key_file_set_string(file, kDesktopEntryGroup, std::string(kEntryMarkKey).c_str(), entry.bundleIdentifier.c_str());
  return keyFileText(file);
}

Result<std::string> mimeappsWithDefaults(std::string_view mimeapps, const DesktopEntry& entry) {
  Result<GKeyFile*> loaded = loadKeyFile(mimeapps);
  if (!loaded.ok()) return loaded.error();
  g_autoptr(GKeyFile) file = loaded.value();
  for (const std::string& scheme : entry.schemes) {
    const std::string key = std::string(kSchemeHandlerPrefix) + scheme;
    std::vector<std::string> handlers = handlersOf(file, key);
    handlers.erase(std::remove(handlers.begin(), handlers.end(), entry.desktopId), handlers.end());
    handlers.insert(handlers.begin(), entry.desktopId);
    setHandlers(file, key, handlers);
  }
  return keyFileText(file);
}

Result<std::optional<std::string>> mimeappsWithoutDefaults(std::string_view mimeapps, const std::string& desktopId) {
  Result<GKeyFile*> loaded = loadKeyFile(mimeapps);
  if (!loaded.ok()) return loaded.error();
  g_autoptr(GKeyFile) file = loaded.value();
  g_auto(GStrv) keys = g_key_file_get_keys(file, kDefaultApplicationsGroup, nullptr, nullptr);
  bool changed = false;
  for (gchar** key = keys; key != nullptr && *key != nullptr; ++key) {
    if (!std::string_view(*key).starts_with(kSchemeHandlerPrefix)) continue;
    std::vector<std::string> handlers = handlersOf(file, *key);
    auto ours = std::remove(handlers.begin(), handlers.end(), desktopId);
    if (ours == handlers.end()) continue;
    handlers.erase(ours, handlers.end());
    changed = true;
    if (handlers.empty()) {
      g_key_file_remove_key(file, kDefaultApplicationsGroup, *key, nullptr);
    } else {
      setHandlers(file, *key, handlers);
    }
  }
  if (!changed) return std::optional<std::string>();
  // A group the entry's defaults alone made goes with them.
  gsize left = 0;
  g_strfreev(g_key_file_get_keys(file, kDefaultApplicationsGroup, &left, nullptr));
  if (left == 0) g_key_file_remove_group(file, kDefaultApplicationsGroup, nullptr);
  return std::optional<std::string>(keyFileText(file));
}

}  // namespace quorin
