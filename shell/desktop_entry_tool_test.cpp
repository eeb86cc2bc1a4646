// Runs the built `quorin install-desktop-entry` / `remove-desktop-entry` in
// private XDG folders and checks what a user sees: the files written, the
// lines printed, the exit status, and what another process (GIO's own `gio`
// tool) then reads.

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/files/container_lock.h"
#include "platform/files/file_system.h"
#include "shell/desktop_entry.h"
#include "testing/child_process.h"
#include "testing/dbus_mock.h"
#include "testing/file_contents.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

using testing::slurp;

constexpr const char* kDesktopId = "com.quorin.entrytest.desktop";
constexpr const char* kGio = "/usr/bin/gio";

using ToolRun = testing::ChildRun;
using testing::filesUnder;

// Every group, key and value of a key file's text, in order; its comments
// and blank lines aside.
std::vector<std::string> entriesOf(const std::string& text) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  if (!g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) return {"<not a key file>"};
  std::vector<std::string> entries;
  g_auto(GStrv) groups = g_key_file_get_groups(file, nullptr);
  for (gchar** group = groups; *group != nullptr; ++group) {
    entries.push_back(std::string("[") + *group + "]");
    g_auto(GStrv) keys = g_key_file_get_keys(file, *group, nullptr, nullptr);
    for (gchar** key = keys; *key != nullptr; ++key) {
      g_autofree gchar* value = g_key_file_get_value(file, *group, *key, nullptr);
      entries.push_back(std::string(*key) + "=" + value);
    }
  }
  return entries;
}

std::string keyOf(const std::string& text, const char* group, const char* key) {
  g_autoptr(GKeyFile) file = g_key_file_new();
  if (!g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) return "<not a key file>";
  g_autofree gchar* value = g_key_file_get_value(file, group, key, nullptr);
  return value != nullptr ? value : "<absent>";
}

class DesktopEntryToolTest : public ::testing::Test {
 protected:
  DesktopEntryToolTest() {
    for (const char* name : {"data", "config", "system-data", "system-config"}) {
      std::filesystem::create_directory(folder_ / name);
    }
    writeInfo(R"({"bundleIdentifier":"com.quorin.entrytest","displayName":"Entry Test",
                  "URLSchemes":["quorin-test"],"SocialAppID":"42"})");
  }

  // The app folder: its name holds a space, as a user's folder may.
  std::string app() const { return folder_ / "My App"; }
  std::string data() const { return folder_ / "data"; }
  std::string config() const { return folder_ / "config"; }
  std::string entryPath() const { return data() + "/applications/" + kDesktopId; }
  std::string mimeappsPath() const { return config() + "/mimeapps.list"; }

  void writeInfo(const std::string& info) {
    std::filesystem::create_directories(app());
    std::ofstream(app() + "/Info.json") << info;
  }

  // The private XDG folders; no desktop-specific lists unless a test sets
  // XDG_CURRENT_DESKTOP.
  testing::EnvironmentChanges environment() const {
    return {{"XDG_DATA_HOME", data()},
            {"XDG_CONFIG_HOME", config()},
            {"XDG_DATA_DIRS", folder_ / "system-data"},
            {"XDG_CONFIG_DIRS", folder_ / "system-config"},
            {"XDG_CURRENT_DESKTOP", std::nullopt}};
  }

  ToolRun run(const std::vector<std::string>& arguments, const testing::EnvironmentChanges& changes) {
    return testing::runChild(arguments, folder_ / "out.txt", folder_ / "err.txt", "/dev/null", changes);
  }

  ToolRun quorin(std::vector<std::string> arguments, testing::EnvironmentChanges extra = {}) {
    arguments.insert(arguments.begin(), testing::quorinExecutablePath());
    testing::EnvironmentChanges changes = environment();
    changes.insert(changes.end(), extra.begin(), extra.end());
    return run(arguments, changes);
  }

  ToolRun install(testing::EnvironmentChanges extra = {}) {
    return quorin({"install-desktop-entry", "--main-bundle", app()}, std::move(extra));
  }
  ToolRun remove(testing::EnvironmentChanges extra = {}) {
    return quorin({"remove-desktop-entry", "--main-bundle", app()}, std::move(extra));
  }

  std::map<std::string, std::string> xdgFiles() const {
    std::map<std::string, std::string> files = filesUnder(data());
    files.merge(filesUnder(config()));
    return files;
  }

  testing::TemporaryDirectory folder_;
};

// The entry holds the four keys, with an Exec line that runs this quorin on
// the app folder and the container; each scheme's default is the entry, as
// the tool prints and as a fresh process (gio) reads it.
TEST_F(DesktopEntryToolTest, InstallWritesTheEntryAndTheDesktopReportsIt) {
  const std::string container = folder_ / "the container";
  ToolRun installed =
      quorin({"install-desktop-entry", "--container", container, "--main-bundle=" + app()});
  EXPECT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(installed.out, std::string("quorin-test\t") + kDesktopId + "\nsocial42\t" + kDesktopId + "\n");
  EXPECT_EQ(installed.err, "");

  const std::string entry = slurp(entryPath());
  const std::string executable = std::filesystem::canonical(testing::quorinExecutablePath()).string();
  EXPECT_EQ(keyOf(entry, "Desktop Entry", "Type"), "Application");
  EXPECT_EQ(keyOf(entry, "Desktop Entry", "Name"), "Entry Test");
  EXPECT_EQ(keyOf(entry, "Desktop Entry", "Exec"), desktopExecArgument(executable) + " --main-bundle \"" + app() +
                                                        "\" --container \"" + container + "\" --launch-url %u");
  EXPECT_EQ(keyOf(entry, "Desktop Entry", "MimeType"), "x-scheme-handler/quorin-test;x-scheme-handler/social42;");
  const std::string mimeapps = slurp(mimeappsPath());
  EXPECT_EQ(keyOf(mimeapps, "Default Applications", "x-scheme-handler/quorin-test"), std::string(kDesktopId) + ";");
  EXPECT_EQ(keyOf(mimeapps, "Default Applications", "x-scheme-handler/social42"), std::string(kDesktopId) + ";");

  ASSERT_TRUE(std::filesystem::exists(kGio)) << "gio is missing (libglib2.0-bin, scripts/install-deps.sh)";
  ToolRun asked = run({kGio, "mime", "x-scheme-handler/quorin-test"}, environment());
  EXPECT_EQ(asked.status, 0) << asked.err;
  EXPECT_NE(asked.out.find(std::string(": ") + kDesktopId), std::string::npos) << asked.out;

  // Without --container the launches use the app's default container.
  ToolRun again = install();
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(keyOf(slurp(entryPath()), "Desktop Entry", "Exec"),
            desktopExecArgument(executable) + " --main-bundle \"" + app() + "\" --launch-url %u");
}

// Other entries of mimeapps.list stay, an earlier handler of the scheme is
// kept behind the entry, and remove gives back every entry and comment.
TEST_F(DesktopEntryToolTest, RemoveRestoresWhatWasThere) {
  const std::string before =
      "# mine\n"
      "\n"
      "[Default Applications]\n"
      "text/html=browser.desktop;\n"
      "x-scheme-handler/quorin-test=older.desktop;\n"
      "\n"
      "[Added Associations]\n"
      "text/plain=editor.desktop;\n";
  std::ofstream(mimeappsPath()) << before;

  ToolRun installed = install();
  EXPECT_EQ(installed.status, 0) << installed.err;
  const std::string during = slurp(mimeappsPath());
  EXPECT_EQ(keyOf(during, "Default Applications", "x-scheme-handler/quorin-test"),
            std::string(kDesktopId) + ";older.desktop;");
  EXPECT_EQ(keyOf(during, "Default Applications", "text/html"), "browser.desktop;");
  EXPECT_EQ(keyOf(during, "Added Associations", "text/plain"), "editor.desktop;");

  ToolRun removed = remove();
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(removed.out, "");
  EXPECT_FALSE(std::filesystem::exists(entryPath()));
  // As it was, but for the blank lines GLib's key-file writer puts
  // between groups.
  EXPECT_EQ(entriesOf(slurp(mimeappsPath())), entriesOf(before));
  EXPECT_EQ(slurp(mimeappsPath()).rfind("# mine\n", 0), 0u);

  // Removing what is not installed is no failure and writes nothing.
  std::map<std::string, std::string> after = xdgFiles();
  ToolRun again = remove();
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(xdgFiles(), after);
}

// Nothing installed, no XDG folders at all: remove succeeds and makes none.
TEST_F(DesktopEntryToolTest, RemoveWhenNothingWasInstalled) {
  std::filesystem::remove(data());
  std::filesystem::remove(config());
  ToolRun removed = remove();
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_FALSE(std::filesystem::exists(data()));
  EXPECT_FALSE(std::filesystem::exists(config()));
}

// A default that the desktop reads before mimeapps.list (the desktop's own
// list) wins, and the read-back says so instead of reporting success.
TEST_F(DesktopEntryToolTest, ReadBackShowsAHandlerThatWins) {
  std::filesystem::create_directories(data() + "/applications");
  std::ofstream(data() + "/applications/other.desktop")
      << "[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\nMimeType=x-scheme-handler/quorin-test;\n";
  std::ofstream(config() + "/test-mimeapps.list") << "[Default Applications]\nx-scheme-handler/quorin-test=other.desktop;\n";

  ToolRun installed = install({{"XDG_CURRENT_DESKTOP", "Test"}});
  EXPECT_EQ(installed.status, 1);
  EXPECT_EQ(installed.out, std::string("quorin-test\tother.desktop\nsocial42\t") + kDesktopId + "\n");
  EXPECT_NE(installed.err.find(std::string("other.desktop as the handler of quorin-test, not ") + kDesktopId),
            std::string::npos)
      << installed.err;
}

// Bad arguments and what cannot be registered: exit status 2, a reason, and
// nothing written.
TEST_F(DesktopEntryToolTest, RefusalsWriteNothing) {
  struct Case {
    const char* info;  // Info.json, or null for the fixture's
    std::vector<std::string> arguments;
    const char* reason;
  } cases[] = {
      {R"({"bundleIdentifier":"a","URLSchemes":["quorin-test","no_scheme"]})", {}, "\"no_scheme\" is not a URL scheme"},
      {R"({"bundleIdentifier":"a","URLSchemes":["2x"]})", {}, "\"2x\" is not a URL scheme"},
      {R"({"bundleIdentifier":"a","URLSchemes":["quorin-test","http"]})", {}, "\"http\" is a scheme of the desktop"},
      {R"({"bundleIdentifier":"a","URLSchemes":["MailTo"]})", {}, "\"MailTo\" is a scheme of the desktop"},
      {R"({"bundleIdentifier":"a","URLSchemes":["javascript"]})", {}, "\"javascript\" is a scheme of the desktop"},
      {R"({"bundleIdentifier":"../evil"})", {}, "cannot name a folder"},
      {R"({"bundleIdentifier":".."})", {}, "cannot name a folder"},
      {R"({"bundleIdentifier":"a;b"})", {}, "cannot name a desktop entry"},
      {R"({"displayName":"x"})", {}, "bundleIdentifier is missing"},
      {nullptr, {"--unknown"}, "unknown option --unknown"},
      {nullptr, {"stray"}, "unexpected argument \"stray\""},
      {nullptr, {"--container"}, "--container needs a value"},
      {nullptr, {"--container", "a", "--container", "b"}, "--container is given twice"},
      {nullptr, {"--container="}, "an empty value"},
  };
  for (const Case& c : cases) {
    if (c.info != nullptr) writeInfo(c.info);
    std::vector<std::string> arguments = {"install-desktop-entry", "--main-bundle", app()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    ToolRun installed = quorin(arguments);
    EXPECT_EQ(installed.status, 2) << c.reason;
    EXPECT_EQ(installed.out, "") << c.reason;
    EXPECT_NE(installed.err.find(c.reason), std::string::npos) << installed.err;
    EXPECT_TRUE(xdgFiles().empty()) << c.reason;
  }
  // remove takes the app folder only.
  ToolRun removed = quorin({"remove-desktop-entry", "--main-bundle", app(), "--container", "c"});
  EXPECT_EQ(removed.status, 2);
  EXPECT_NE(removed.err.find("unknown option --container"), std::string::npos) << removed.err;
}

// An entry of the app's name that quorin did not write (the user's own, here
// one that handles http, with the user's default for http naming it) is
// never replaced or removed, and neither are the defaults naming it: install
// exits 1 and writes nothing, remove exits 0 and changes nothing.
TEST_F(DesktopEntryToolTest, AnotherEntryOfTheSameNameIsNeverTouched) {
  std::filesystem::create_directories(data() + "/applications");
  const std::string users = "[Desktop Entry]\nType=Application\nName=My Browser\nExec=/usr/bin/browser %u\n"
                            "MimeType=x-scheme-handler/http;x-scheme-handler/quorin-test;\n";
  std::ofstream(entryPath()) << users;
  const std::string defaults = std::string("[Default Applications]\nx-scheme-handler/http=") + kDesktopId +
                               ";\nx-scheme-handler/quorin-test=" + kDesktopId + ";\n";
  std::ofstream(mimeappsPath()) << defaults;
  const std::map<std::string, std::string> before = xdgFiles();

  ToolRun installed = install();
  EXPECT_EQ(installed.status, 1);
  EXPECT_EQ(installed.out, "");
  EXPECT_EQ(installed.err, "quorin install-desktop-entry: " + entryPath() +
                               " is a desktop entry that quorin install-desktop-entry did not write for this app (it "
                               "has no X-Quorin-Bundle-Identifier of this bundle identifier); nothing written\n");
  EXPECT_EQ(xdgFiles(), before);

  ToolRun removed = remove();
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_NE(removed.err.find("it and the defaults naming it are left as they are"), std::string::npos) << removed.err;
  EXPECT_EQ(xdgFiles(), before);

  // The app's own entry (marked) is replaced and removed as usual.
  std::filesystem::remove(entryPath());
  ASSERT_EQ(install().status, 0);
  ASSERT_EQ(install().status, 0);
  EXPECT_EQ(remove().status, 0);
  EXPECT_FALSE(std::filesystem::exists(entryPath()));
  EXPECT_EQ(keyOf(slurp(mimeappsPath()), "Default Applications", "x-scheme-handler/quorin-test"), "<absent>");
}

// An entry of the same desktop file id in a system data folder would be
// hidden by the user's: install refuses; remove, with no entry of the
// user's, leaves the defaults that name that system entry.
TEST_F(DesktopEntryToolTest, AnEntryOfTheSystemWithTheSameIdIsNotHidden) {
  const std::string system = folder_ / "system-data/applications";
  std::filesystem::create_directories(system);
  std::ofstream(system + "/" + kDesktopId) << "[Desktop Entry]\nType=Application\nName=Mail\nExec=/usr/bin/mail %u\n";
  ToolRun installed = install();
  EXPECT_EQ(installed.status, 1);
  EXPECT_NE(installed.err.find(system + "/" + kDesktopId + " has the desktop file id " + kDesktopId +
                               ", which the app's entry would hide; nothing written"),
            std::string::npos)
      << installed.err;
  EXPECT_TRUE(xdgFiles().empty());

  std::ofstream(mimeappsPath()) << "[Default Applications]\nx-scheme-handler/mailto=" << kDesktopId << ";\n";
  const std::map<std::string, std::string> before = xdgFiles();
  ToolRun removed = remove();
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_EQ(xdgFiles(), before);

  // Without that entry, a default naming the id names nothing and goes.
  std::filesystem::remove(system + "/" + kDesktopId);
  EXPECT_EQ(remove().status, 0);
  EXPECT_EQ(keyOf(slurp(mimeappsPath()), "Default Applications", "x-scheme-handler/mailto"), "<absent>");
}

// An XDG folder that cannot hold the files: exit status 1 with the path and
// the reason, and the other file is not written either.
TEST_F(DesktopEntryToolTest, UnwritableXdgFolders) {
  const std::string file = folder_ / "a file";
  std::ofstream(file) << "not a folder";

  ToolRun noData = install({{"XDG_DATA_HOME", file}});
  EXPECT_EQ(noData.status, 1);
  EXPECT_NE(noData.err.find(file + "/applications: "), std::string::npos) << noData.err;
  EXPECT_FALSE(std::filesystem::exists(mimeappsPath()));

  ToolRun noConfig = install({{"XDG_CONFIG_HOME", file}});
  EXPECT_EQ(noConfig.status, 1);
  EXPECT_NE(noConfig.err.find(file + "/mimeapps.list: Not a directory"), std::string::npos) << noConfig.err;
  EXPECT_FALSE(std::filesystem::exists(entryPath()));

  std::ofstream(mimeappsPath()) << "this is not a key file\n";
  ToolRun badList = install();
  EXPECT_EQ(badList.status, 1);
  EXPECT_NE(badList.err.find("not a key file"), std::string::npos) << badList.err;
  EXPECT_FALSE(std::filesystem::exists(entryPath()));
  EXPECT_EQ(slurp(mimeappsPath()), "this is not a key file\n");

  ToolRun removed = remove({{"XDG_CONFIG_HOME", file}});
  EXPECT_EQ(removed.status, 1);
  EXPECT_NE(removed.err.find("Not a directory"), std::string::npos) << removed.err;
}

// --help prints the usage of each command.
TEST_F(DesktopEntryToolTest, Help) {
  ToolRun installHelp = quorin({"install-desktop-entry", "--help"});
  EXPECT_EQ(installHelp.status, 0);
  for (const char* word : {"--main-bundle", "--container", "--launch-url %u", "mimeapps.list"}) {
    EXPECT_NE(installHelp.out.find(word), std::string::npos) << word;
  }
  ToolRun removeHelp = quorin({"remove-desktop-entry", "--help"});
  EXPECT_EQ(removeHelp.status, 0);
  EXPECT_NE(removeHelp.out.find("usage: quorin remove-desktop-entry [--main-bundle DIR]"), std::string::npos);
  EXPECT_TRUE(xdgFiles().empty());
}

// The desktop opens a URL of the app's scheme (`gio open`, as a browser or a
// file manager does) by starting the app from its entry, on the entry's
// container, with the URL as its launch URL; a second URL opened the same way
// reaches the running app, and the launch that carried it prints the app's
// answer and ends. Another handler of the scheme, installed system-wide, is
// passed over for the default the entry set.
TEST_F(DesktopEntryToolTest, GioOpenStartsTheAppThenHandsItTheNextUrl) {
  QUORIN_REQUIRE_BUS(testing::TestBus::kSession);
  ASSERT_TRUE(std::filesystem::exists(kGio)) << "gio is missing (libglib2.0-bin, scripts/install-deps.sh)";
  std::filesystem::copy_file(std::filesystem::path(testing::quorinExecutablePath()).parent_path() / "main.jsbundle",
                             app() + "/main.jsbundle");
  const std::filesystem::path systemApplications = folder_ / "system-data/applications";
  std::filesystem::create_directories(systemApplications);
  std::ofstream(systemApplications / "decoy.desktop")
      << "[Desktop Entry]\nType=Application\nName=Decoy\nExec=/bin/echo decoy %u\n"
         "MimeType=x-scheme-handler/quorin-test;\n";
  const std::string container = folder_ / "the container";
  ToolRun installed = quorin({"install-desktop-entry", "--main-bundle", app(), "--container", container});
  ASSERT_EQ(installed.status, 0) << installed.err;

  // The app inherits the first gio's standard output and error.
  const std::string appOut = folder_ / "app-out.txt";
  const std::string appErr = folder_ / "app-err.txt";
  const std::string url = "quorin-test://note/1";
  testing::ChildProcess opener({kGio, "open", url}, appOut, appErr, "/dev/null", environment());
  EXPECT_EQ(opener.wait(), 0) << slurp(appErr);
  const std::string launchLine = "[sample] launch URL \"" + url + "\"";
  const bool launched = testing::waitUntil([&] { return slurp(appOut).find(launchLine) != std::string::npos; });
  std::optional<int64_t> pid = parseLockHolder(slurp(container + "/" + std::string(kContainerLockFileName)));
  ASSERT_TRUE(pid) << "no app runs on " << container << "\n" << slurp(appOut) << slurp(appErr);

  // Spaces (escaped, as a browser passes them), % escapes and non-ASCII text
  // arrive as written.
  const std::string next = "quorin-test://note/2?q=a%20b&w=\xC3\xBC";
  const std::string nextOut = folder_ / "next-out.txt";
  const std::string nextErr = folder_ / "next-err.txt";
  testing::ChildProcess nextOpener({kGio, "open", next}, nextOut, nextErr, "/dev/null", environment());
  EXPECT_EQ(nextOpener.wait(), 0) << slurp(nextErr);
  EXPECT_TRUE(testing::waitUntil([&] { return slurp(nextOut).find("{\"handled\":true}\n") != std::string::npos; }))
      << slurp(nextOut) << slurp(nextErr);
  EXPECT_TRUE(testing::waitUntil(
      [&] { return slurp(appOut).find("[sample] url: {\"url\":\"" + next + "\"}") != std::string::npos; }))
      << slurp(appOut) << slurp(appErr);
  EXPECT_EQ(slurp(appOut).find("decoy"), std::string::npos);
  EXPECT_EQ(slurp(nextOut).find("decoy"), std::string::npos);

  // The app is not this process's child: it is found by its container's
  // lock, stopped, and waited for until the lock is free.
  ::kill(static_cast<pid_t>(*pid), SIGTERM);
  EXPECT_TRUE(testing::waitUntil([&] {
    Result<ContainerLockAttempt> attempt = lockContainer(defaultFileSystem(), container, LockMode::Shared);
    return attempt.ok() && attempt.value().lock != nullptr;
  })) << "the app did not stop";
  EXPECT_TRUE(launched) << slurp(appOut) << slurp(appErr);
  // The second launch did not start an app of its own.
  EXPECT_EQ(slurp(nextErr).find("started with"), std::string::npos);
  EXPECT_EQ(slurp(nextOut).find("[sample]"), std::string::npos);
}

}  // namespace
}  // namespace quorin
