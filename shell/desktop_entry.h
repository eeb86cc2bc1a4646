#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorin {

class MainBundle;

// The app's entry in the desktop's application index: what
// `quorin install-desktop-entry` writes as
// $XDG_DATA_HOME/applications/<desktopId> and names as the default handler
// of each scheme in $XDG_CONFIG_HOME/mimeapps.list. The texts follow the
// freedesktop.org Desktop Entry and MIME Applications Associations
// specifications; GLib's key-file parser reads and writes both files, as
// GIO reads them.
struct DesktopEntry {
  // "<bundleIdentifier>.desktop": the entry's file name, and its desktop
  // file id (it lies at the top of the applications folder).
  std::string desktopId;
  // The bundle identifier, also written as the entry's kEntryMarkKey: what
  // tells an entry of this host's from one of another program or the user.
  std::string bundleIdentifier;
  // The Name key: Info.json's displayName, else the bundle identifier.
  std::string name;
  // The Exec key, quoted for the Exec rules (not yet for the key file's).
  std::string exec;
  // The URL schemes handled, lowercase, each once: Info.json's URLSchemes
  // in their order, then the social SDK's.
  std::vector<std::string> schemes;
};

// The key of [Desktop Entry] that marks an entry written by this host; its
// value is the app's bundle identifier. An entry without it (or with
// another app's) is never replaced or removed.
inline constexpr std::string_view kEntryMarkKey = "X-Quorin-Bundle-Identifier";

// The URL schemes an app may not take: the ones the desktop's own programs
// (browsers, file managers, mail, chat, telephony, torrent clients) are the
// handlers of, where the default handler decides which program sees the
// user's links, files and credentials. Lowercase, sorted.
extern const std::vector<std::string_view> kReservedUrlSchemes;

// True when `scheme` (any case) is one of kReservedUrlSchemes.
bool isReservedUrlScheme(std::string_view scheme);

// True when `text` is a desktop entry this host wrote for
// `bundleIdentifier` (its kEntryMarkKey holds that identifier).
bool isEntryOfBundle(std::string_view text, std::string_view bundleIdentifier);

// The entry of the app in `bundle` run by the executable `executablePath`
// (absolute), with `containerPath` (absolute) as its container when given:
// Exec is `quorin --main-bundle DIR [--container DIR] --launch-url %u`.
// Refused with a one-line reason (the localizedDescription) when the bundle
// identifier cannot name a desktop file or stand in mimeapps.list, when
// displayName is not a text or is empty, when URLSchemes is not a list of
// texts, when a scheme is not a URI scheme or is reserved
// (kReservedUrlSchemes), when a path is not UTF-8 or
// holds a control character, or when the executable's path holds a '%'
// (GIO looks the program up before it reads "%%" as "%"). Any thread.
Result<DesktopEntry> desktopEntryForBundle(const MainBundle& bundle, const std::string& executablePath,
                                           const std::optional<std::string>& containerPath);

// "<bundleIdentifier>.desktop".
std::string desktopIdForBundleIdentifier(std::string_view bundleIdentifier);

// True when `scheme` is a URI scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool isUriScheme(std::string_view scheme);

// `argument` as one argument of an Exec value: unchanged when it holds no
// reserved character, else in double quotes with `"`, `` ` ``, `$` and `\`
// escaped by a backslash; every `%` doubled (a single one starts a field
// code). The key file's own escapes come on top of this.
std::string desktopExecArgument(std::string_view argument);

// The desktop entry file's text: [Desktop Entry] with Type=Application,
// Name, Exec, (when there are schemes) MimeType
// "x-scheme-handler/<scheme>;" for each, and the mark kEntryMarkKey.
std::string desktopEntryText(const DesktopEntry& entry);

// `mimeapps` (the text of a mimeapps.list; empty when there is none) with
// the entry first in [Default Applications] for each of its schemes. An
// other handler listed for a scheme stays, after the entry (so it is the
// default again once the entry is removed); every other group, key and
// comment is kept. Fails when the text is not a key file: it is then left
// as it is.
Result<std::string> mimeappsWithDefaults(std::string_view mimeapps, const DesktopEntry& entry);

// `mimeapps` without `desktopId` in the scheme handlers of [Default
// Applications]; a key left without a handler goes. Nothing when the text
// holds no such default (nothing to write). Fails when the text is not a key
// file.
Result<std::optional<std::string>> mimeappsWithoutDefaults(std::string_view mimeapps, const std::string& desktopId);

}  // namespace quorin
