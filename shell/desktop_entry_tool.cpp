#include "shell/desktop_entry_tool.h"

#include <gio/gio.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "platform/files/file_system.h"
#include "platform/system/main_bundle.h"
#include "shell/command_line.h"
#include "shell/desktop_entry.h"

namespace quorin {
namespace {

constexpr std::string_view kInstallCommand = "install-desktop-entry";
constexpr std::string_view kRemoveCommand = "remove-desktop-entry";

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadInvocation = 2;

// The largest mimeapps.list read: a few hundred associations are far less.
constexpr uint64_t kMaxMimeappsBytes = 16 * 1024 * 1024;
// The largest desktop entry read to see whose it is: an entry is a few
// lines.
constexpr uint64_t kMaxEntryBytes = 1024 * 1024;
// Folders made under the XDG base folders: private, as the XDG
// base-directory rules ask of the folders they make.
constexpr unsigned kXdgFolderMode = 0700;

// A file error as one phrase for the user: the path and the system's reason.
std::string fileProblem(const std::string& path, const SystemError& error) {
  return path + ": " + (error.underlying ? error.underlying->localizedDescription : error.localizedDescription);
}

struct ToolOptions {
  bool help = false;
  std::optional<std::string> mainBundlePath;
  std::optional<std::string> containerPath;
};

class Tool {
 public:
  Tool(std::string_view command, std::string defaultMainBundle)
      : command_(command), install_(command == kInstallCommand), defaultMainBundle_(std::move(defaultMainBundle)) {}

  int run(const std::vector<std::string>& arguments) {
    ToolOptions options;
    if (std::optional<std::string> problem = parse(arguments, options)) {
      return complain(kExitBadInvocation, *problem + " (see quorin " + command_ + " --help)");
    }
    if (options.help) {
      std::fputs(usage().c_str(), stdout);
      return kExitDone;
    }
    Result<std::unique_ptr<MainBundle>> bundle =
        openMainBundle(fs_, options.mainBundlePath.value_or(defaultMainBundle_));
    if (!bundle.ok()) return complain(kExitBadInvocation, bundle.error().localizedDescription);
    return install_ ? install(*bundle.value(), options.containerPath) : remove(*bundle.value());
  }

 private:
  // Options may stand in any order, each once, with its value after it or
  // after '='; there are no operands.
  std::optional<std::string> parse(const std::vector<std::string>& arguments, ToolOptions& options) const {
    for (size_t i = 0; i < arguments.size(); ++i) {
      const size_t equals = arguments[i].find('=');
      const std::string name = arguments[i].substr(0, equals);
      if (name == "--help" && equals == std::string::npos) {
        options.help = true;
        continue;
      }
      std::optional<std::string>* target = name == "--main-bundle"             ? &options.mainBundlePath
                                            : name == "--container" && install_ ? &options.containerPath
                                                                                : nullptr;
      if (target == nullptr) {
        return name.starts_with("-") ? "unknown option " + name : "unexpected argument \"" + arguments[i] + "\"";
      }
      if (*target) return name + " is given twice";
      if (equals == std::string::npos && i + 1 == arguments.size()) return name + " needs a value";
      std::string value = equals != std::string::npos ? arguments[i].substr(equals + 1) : arguments[++i];
      if (value.empty()) return "bad value for " + name + ": an empty value";
      *target = std::move(value);
    }
    return std::nullopt;
  }

  std::string usage() const {
    if (install_) {
      return "usage: quorin install-desktop-entry [--main-bundle DIR] [--container DIR]\n"
             "Registers the app with the desktop: writes $XDG_DATA_HOME/applications/<bundleIdentifier>.desktop\n"
             "(its Exec line runs this quorin on the app folder, and on the container when one is given,\n"
             "with --launch-url %u), makes it the default handler of each of the app's URL schemes in\n"
             "$XDG_CONFIG_HOME/mimeapps.list, then prints each scheme and the handler the desktop now\n"
             "reports for it: <scheme><TAB><desktop file id, or none>.\n"
             "\n"
             "  --main-bundle DIR  the app folder (default: the executable's folder)\n"
             "  --container DIR    the container the desktop's launches use (default: the app's default)\n"
             "  --help             this text\n"
             "\n"
             "An entry of that name that quorin did not write for this app (the user's, another\n"
             "program's, or one of the system's with the same id) is never replaced. The schemes of\n"
             "the desktop's own programs (http, https, file, mailto, ...) are refused.\n"
             "\n"
             "Exit status: 0 when the desktop reports the entry for every scheme; 1 when it does not\n"
             "for one, a file could not be written, or another entry has the name; 2 for bad\n"
             "arguments, a bad app folder, or a scheme that is not a URL scheme or is refused.\n";
    }
    return "usage: quorin remove-desktop-entry [--main-bundle DIR]\n"
           "Removes the app's desktop entry and the default handlers in $XDG_CONFIG_HOME/mimeapps.list\n"
           "that name it (other handlers stay). An entry of that name that quorin did not write for\n"
           "this app is left as it is, and so are the defaults naming it.\n"
           "\n"
           "  --main-bundle DIR  the app folder (default: the executable's folder)\n"
           "  --help             this text\n"
           "\n"
           "Exit status: 0, also when nothing was installed; 1 when a file could not be written;\n"
           "2 for bad arguments or a bad app folder.\n";
  }

  int complain(int status, const std::string& message) const {
    std::fflush(stdout);
    std::fprintf(stderr, "quorin %s: %s\n", command_.c_str(), message.c_str());
    return status;
  }

  static std::string applicationsFolder() { return std::string(g_get_user_data_dir()) + "/applications"; }
  static std::string configFolder() { return g_get_user_config_dir(); }
  static std::string mimeappsPath() { return configFolder() + "/mimeapps.list"; }

  // The text of mimeapps.list; empty when there is none.
  Result<std::string> readMimeapps() {
    Result<std::optional<std::string>> text = fs_.readFile(mimeappsPath(), ReadOptions{kMaxMimeappsBytes});
    if (!text.ok()) return fileError(mimeappsPath(), text.error());
    return text.value().value_or(std::string());
  }

  Status writeMimeapps(const std::string& text) {
    if (Status made = fs_.createDirectories(configFolder(), kXdgFolderMode); !made.ok()) {
      return fileError(configFolder(), made.error());
    }
    if (Status written = fs_.writeFileAtomically(mimeappsPath(), text); !written.ok()) {
      return fileError(mimeappsPath(), written.error());
    }
    return Status();
  }

  // Whose the entry file at `entryPath` is: none there, this app's (written
  // by this host for `bundleIdentifier`), or another's (the user's, another
  // program's: never replaced or removed). Fails when the file cannot be
  // read (nor is it replaced or removed then).
  enum class EntryOwner { None, ThisApp, Other };
  Result<EntryOwner> ownerOfEntry(const std::string& entryPath, const std::string& bundleIdentifier) {
    Result<std::optional<std::string>> text = fs_.readFile(entryPath, ReadOptions{kMaxEntryBytes});
    if (!text.ok()) {
      // A folder on the way is a file: no entry can be there (the write
      // says why it cannot be made).
      const SystemError& error = text.error();
      if (error.underlying && error.underlying->domain == kPosixErrorDomain && error.underlying->code == ENOTDIR) {
        return EntryOwner::None;
      }
      return fileError(entryPath, error);
    }
    if (!text.value()) return EntryOwner::None;
    return isEntryOfBundle(*text.value(), bundleIdentifier) ? EntryOwner::ThisApp : EntryOwner::Other;
  }

  // An entry with the desktop file id `desktopId` in one of the system's
  // data folders (XDG_DATA_DIRS, as GIO reads them), which an entry of the
  // user's folder would hide; none when there is none.
  static std::optional<std::string> systemEntryWithId(const std::string& desktopId) {
    for (const gchar* const* folder = g_get_system_data_dirs(); *folder != nullptr; ++folder) {
      const std::string path = std::string(*folder) + "/applications/" + desktopId;
      if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) return path;
    }
    return std::nullopt;
  }

  static std::string notOursMessage(const std::string& path) {
    return path + " is a desktop entry that quorin install-desktop-entry did not write for this app (it has no " +
           std::string(kEntryMarkKey) + " of this bundle identifier)";
  }

  // `error` with the path and the system's reason as its description.
  static SystemError fileError(const std::string& path, SystemError error) {
    error.localizedDescription = fileProblem(path, error);
    return error;
  }

  int install(const MainBundle& bundle, const std::optional<std::string>& containerOption) {
    std::optional<std::string> containerPath;
    if (containerOption) {
      // Made absolute as the run does it; the run resolves it again.
      Result<std::string> absolute =
          containerPathFromCommandLine(containerOption, bundle.bundleIdentifier(), [](const char*) {
            return std::optional<std::string>();
          });
      if (!absolute.ok()) return complain(kExitBadInvocation, absolute.error().localizedDescription);
      containerPath = absolute.value();
    }
    std::error_code error;
    const std::string executable = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) return complain(kExitFailed, "the executable's path is not known: " + error.message());
    Result<DesktopEntry> described = desktopEntryForBundle(bundle, executable, containerPath);
    if (!described.ok()) {
      return complain(kExitBadInvocation, described.error().localizedDescription + "; nothing written");
    }
    const DesktopEntry& entry = described.value();
    const std::string entryPath = applicationsFolder() + "/" + entry.desktopId;
    // Another program's or the user's entry of this id is never replaced,
    // nor hidden by one in the user's folder.
    Result<EntryOwner> owner = ownerOfEntry(entryPath, bundle.bundleIdentifier());
    if (!owner.ok()) return complain(kExitFailed, owner.error().localizedDescription + "; nothing written");
    if (owner.value() == EntryOwner::Other) {
      return complain(kExitFailed, notOursMessage(entryPath) + "; nothing written");
    }
    if (std::optional<std::string> system = systemEntryWithId(entry.desktopId)) {
      return complain(kExitFailed, *system + " has the desktop file id " + entry.desktopId +
                                       ", which the app's entry would hide; nothing written");
    }

    // Everything is checked before the first write: a mimeapps.list that
    // cannot be read or parsed is left as it is, and so is the entry.
    Result<std::string> mimeapps = readMimeapps();
    if (!mimeapps.ok()) return complain(kExitFailed, mimeapps.error().localizedDescription + "; nothing written");
    Result<std::string> withDefaults = mimeappsWithDefaults(mimeapps.value(), entry);
    if (!withDefaults.ok()) {
      return complain(kExitFailed, mimeappsPath() + ": " + withDefaults.error().localizedDescription +
                                       "; nothing written");
    }

    if (Status made = fs_.createDirectories(applicationsFolder(), kXdgFolderMode); !made.ok()) {
      return complain(kExitFailed, fileProblem(applicationsFolder(), made.error()));
    }
    if (Status written = fs_.writeFileAtomically(entryPath, desktopEntryText(entry)); !written.ok()) {
      return complain(kExitFailed, fileProblem(entryPath, written.error()));
    }
    if (Status written = writeMimeapps(withDefaults.value()); !written.ok()) {
      return complain(kExitFailed, written.error().localizedDescription + " (the entry " + entryPath +
                                       " is written; its schemes have no default)");
    }
    return reportHandlers(entry);
  }

  // Asks GIO for each scheme's default handler. This is the process's first
  // look into GIO's application index, so it reads the files as they were
  // just written (GIO caches the index and refreshes it from file monitors,
  // which a longer-lived process would have to wait for).
  int reportHandlers(const DesktopEntry& entry) {
    int status = kExitDone;
    for (const std::string& scheme : entry.schemes) {
      g_autoptr(GAppInfo) handler = g_app_info_get_default_for_uri_scheme(scheme.c_str());
      const char* id = handler != nullptr ? g_app_info_get_id(handler) : nullptr;
      const std::string reported = id != nullptr ? id : "none";
      std::printf("%s\t%s\n", scheme.c_str(), reported.c_str());
      if (reported != entry.desktopId) {
        status = complain(kExitFailed, "the desktop reports " + reported + " as the handler of " + scheme +
                                           ", not " + entry.desktopId +
                                           " (a desktop-specific list, such as <desktop>-mimeapps.list, or a "
                                           "system one may take precedence, or the entry was not accepted)");
      }
    }
    std::fflush(stdout);
    return status;
  }

  int remove(const MainBundle& bundle) {
    const std::string desktopId = desktopIdForBundleIdentifier(bundle.bundleIdentifier());
    const std::string entryPath = applicationsFolder() + "/" + desktopId;
    // Only this app's entry goes, with the defaults that name it. Without
    // one, defaults naming the id go only when no entry of the system has
    // it (they name nothing then); with another's, nothing changes.
    Result<EntryOwner> found = ownerOfEntry(entryPath, bundle.bundleIdentifier());
    if (!found.ok()) return complain(kExitFailed, found.error().localizedDescription);
    const EntryOwner owner = found.value();
    if (owner == EntryOwner::Other) {
      std::fprintf(stderr, "quorin %s: %s; it and the defaults naming it are left as they are\n", command_.c_str(),
                   notOursMessage(entryPath).c_str());
      return kExitDone;
    }
    if (owner == EntryOwner::None && systemEntryWithId(desktopId)) return kExitDone;
    Result<std::string> mimeapps = readMimeapps();
    if (!mimeapps.ok()) return complain(kExitFailed, mimeapps.error().localizedDescription);
    Result<std::optional<std::string>> withoutDefaults = mimeappsWithoutDefaults(mimeapps.value(), desktopId);
    if (!withoutDefaults.ok()) {
      return complain(kExitFailed, mimeappsPath() + ": " + withoutDefaults.error().localizedDescription);
    }
    if (withoutDefaults.value()) {
      if (Status written = writeMimeapps(*withoutDefaults.value()); !written.ok()) {
        return complain(kExitFailed, written.error().localizedDescription);
      }
    }
    Result<FileStatus> existing = fs_.stat(entryPath);
    if (!existing.ok()) return complain(kExitFailed, fileProblem(entryPath, existing.error()));
    if (!existing.value().exists) return kExitDone;
    if (Status removed = fs_.unlink(entryPath); !removed.ok()) {
      return complain(kExitFailed, fileProblem(entryPath, removed.error()));
    }
    if (Status synced = fs_.syncDirectory(applicationsFolder()); !synced.ok()) {
      return complain(kExitFailed, fileProblem(applicationsFolder(), synced.error()));
    }
    return kExitDone;
  }

  const std::string command_;
  const bool install_;
  const std::string defaultMainBundle_;
  FileSystem& fs_ = defaultFileSystem();
};

}  // namespace

bool isDesktopEntryCommand(std::string_view argument) {
  return argument == kInstallCommand || argument == kRemoveCommand;
}

int runDesktopEntryTool(std::string_view command, const std::vector<std::string>& arguments,
                        const std::string& defaultMainBundle) {
  return Tool(command, defaultMainBundle).run(arguments);
}

}  // namespace quorin
