#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorin {

// The desktop integration commands, run instead of the app:
//
// `quorin install-desktop-entry [--main-bundle DIR] [--container DIR]`
// writes the app's desktop entry (shell/desktop_entry.h) into
// $XDG_DATA_HOME/applications, makes it the default handler of each of its
// schemes in $XDG_CONFIG_HOME/mimeapps.list (both written atomically and
// durably), then asks GIO for each scheme's default handler and prints
// `<scheme>\t<desktop file id, or none>` per scheme. Exit status 0 when GIO
// names the entry for every scheme; 1 when it does not for one, or a file
// could not be read or written (the reason on stderr); 2 for bad arguments,
// a bad app folder, a scheme that is not a URI scheme or is reserved
// (kReservedUrlSchemes) or a bundle identifier that cannot name the entry
// (nothing is written then). An entry file of that name that this host did
// not write for the app (no kEntryMarkKey of its bundle identifier), or an
// entry of that desktop file id in a system data folder (which the user's
// would hide), is never replaced: exit status 1, nothing written.
//
// `quorin remove-desktop-entry [--main-bundle DIR]` removes the entry and
// the defaults that name it (other handlers stay), when the entry is this
// app's; another's entry of that name and the defaults naming it stay (a
// line on stderr says so). Without any entry, defaults naming the id go
// unless a system data folder has an entry of that id. 0 also when nothing
// was installed, 1 when a file could not be read or written, 2 for bad
// arguments or a bad app folder.
//
// The XDG folders are GLib's (g_get_user_data_dir, g_get_user_config_dir:
// ~/.local/share and ~/.config when the variables are unset), the ones GIO
// reads. Main thread; the process's only work while it runs.

// True when `argument` (the first after the program name) names one of the
// commands.
bool isDesktopEntryCommand(std::string_view argument);

// Runs the command `command` with the `arguments` after it; the default
// main bundle is `defaultMainBundle`, the folder of the executable. Returns
// the exit status.
int runDesktopEntryTool(std::string_view command, const std::vector<std::string>& arguments,
                        const std::string& defaultMainBundle);

}  // namespace quorin
