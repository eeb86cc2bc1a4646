// The Settings, Lifecycle and ColorScheme modules as a script sees them, in
// the built `quorin` executable; the desktop's services are python3-dbusmock
// mocks on the test session's private buses.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/json.hpp>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "platform/files/file_system.h"
#include "testing/child_process.h"
#include "testing/dbus_mock.h"
#include "testing/process_status.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

using boost::json::object;
using boost::json::value;
using testing::DbusMock;
using testing::TestBus;

constexpr const char* kBundleIdentifier = "com.quorin.sysinfo-e2e";

// Prints the modules' constants at the start, then every event of the three modules, as
// "<what> <JSON>" lines; `extra` runs after the listeners are in place.
std::string printerScript(const std::string& extra) {
  return R"JS(
Host.registerComponent('Quorin', function () {
  var m = Host.modules;
  console.log('constants ' + JSON.stringify({settings: m.Settings.values, state: m.Lifecycle.state,
                                              scheme: m.ColorScheme.scheme, device: m.DeviceFacts.deviceIdentifier}));
  [['Settings', 'changed'], ['Lifecycle', 'stateChanged'], ['ColorScheme', 'changed']].forEach(function (e) {
    Host.addListener(e[0], e[1], function (p) { console.log(e[0] + '.' + e[1] + ' ' + JSON.stringify(p)); });
  });
  function fail(e) { console.log('rejected ' + JSON.stringify(e.code)); }
)JS" + extra + R"JS(
  console.log('started {}');
});
)JS";
}

class SystemInfoRunTest : public ::testing::Test {
 protected:
  SystemInfoRunTest() {
    std::filesystem::create_directories(folder_ / "Test.app");
    std::ofstream(folder_ / "Test.app/Info.json") << R"({"bundleIdentifier":")" << kBundleIdentifier << R"("})";
  }
  ~SystemInfoRunTest() override { stop(); }

  std::string preferencesPath() const {
    return folder_ / ("container/Library/Preferences/" + std::string(kBundleIdentifier) + ".json");
  }

  void start(const std::string& extra, std::vector<std::string> options = {}) {
    stop();
    std::ofstream(folder_ / "Test.app/main.jsbundle") << printerScript(extra);
    std::vector<std::string> arguments = {testing::quorinExecutablePath(), "--main-bundle", folder_ / "Test.app",
                                          "--container", folder_ / "container", "--vendor-id", "none",
                                          "--trace", folder_ / "trace.jsonl"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    // No line of the run before may be taken for this run's.
    std::filesystem::remove(folder_ / "out.txt");
    std::filesystem::remove(folder_ / "trace.jsonl");
    app_ = std::make_unique<testing::ChildProcess>(arguments, folder_ / "out.txt", folder_ / "err.txt");
    ASSERT_TRUE(waitForLine("started", object{})) << app_->err();
  }
  void stop() {
    if (!app_) return;
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait(), 0) << app_->err();
    app_.reset();
  }

  // The JSON after "<prefix> " on each output line that starts so.
  std::vector<value> printed(const std::string& prefix) const {
    std::vector<value> values;
    std::istringstream lines(app_->out());
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind(prefix + " ", 0) == 0) values.push_back(boost::json::parse(line.substr(prefix.size() + 1)));
    }
    return values;
  }
  bool waitForLine(const std::string& prefix, const value& payload) {
    return testing::waitUntil([&] {
      for (const value& v : printed(prefix)) {
        if (v == payload) return true;
      }
      return !app_->running();
    }) && app_->running();
  }
  object constants() const { return printed("constants").at(0).as_object(); }
  std::string traceBackground() const {
    std::ifstream trace(folder_ / "trace.jsonl");
    std::string line;
    while (std::getline(trace, line)) {
      value record = boost::json::parse(line);
      if (record.at("op") == "rootView.background") return std::string(record.at("color").as_string());
    }
    return "";
  }

  // A mock settings portal whose `method` (ReadOne or Read) runs `code`.
  static std::unique_ptr<DbusMock> startPortal(const char* method, const char* code) {
    Result<std::unique_ptr<DbusMock>> started = DbusMock::startObject(
        TestBus::kSession, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings");
    EXPECT_TRUE(started) << (started ? "" : started.error().localizedDescription);
    std::unique_ptr<DbusMock> portal = started ? std::move(started).value() : nullptr;
    if (portal) callPortal(*portal, "AddMethod", g_variant_new("(sssss)", "org.freedesktop.portal.Settings", method,
                                                               "ss", "v", code));
    return portal;
  }
  static void callPortal(DbusMock& portal, const char* method, GVariant* args) {
    std::string error;
    g_autoptr(GVariant) reply = portal.callMock("/org/freedesktop/portal/desktop", method, args, &error);
    (void)reply;  // kept for its release at the end of the scope
    EXPECT_TRUE(error.empty()) << method << ": " << error;
  }

  testing::TemporaryDirectory folder_;
  std::unique_ptr<testing::ChildProcess> app_;
};

// A set is on disk when it resolves: the next run reads it back beside the device identifier's
// entry; a set naming deviceUID rejects and changes nothing.
TEST_F(SystemInfoRunTest, SettingsSurviveARestart) {
  start(R"JS(
  m.Settings.set({theme: 'dark', sizes: [1, 2]}).then(function () {
    return m.Settings.set({deviceUID: 'forged'});
  }).then(function () { console.log('rejected null'); }, fail);
)JS");
  ASSERT_TRUE(waitForLine("rejected", "E_READ_ONLY")) << app_->err();
  const std::string device(constants().at("device").as_string());
  start("");
  EXPECT_EQ(constants().at("settings"), (object{{"deviceUID", device}, {"theme", "dark"}, {"sizes", {1, 2}}}));
}

// Another process that replaces the preferences file (by a rename, as writers do) reaches a
// watching script as `changed` for the watched key only.
TEST_F(SystemInfoRunTest, AnotherWriterReachesAWatchingScript) {
  start(R"JS(
  m.Settings.watch(['theme']).then(function () { console.log('watching {}'); }, fail);
)JS");
  ASSERT_TRUE(waitForLine("watching", object{})) << app_->err();
  // The writer is another process: a shell's write-and-rename.
  const std::string write = "printf '%s' '{\"theme\":\"sepia\",\"other\":1}' > '" + preferencesPath() +
                            ".new' && mv '" + preferencesPath() + ".new' '" + preferencesPath() + "'";
  ASSERT_EQ(std::system(write.c_str()), 0);
  ASSERT_TRUE(waitForLine("Settings.changed", object{{"key", "theme"}, {"value", "sepia"}})) << app_->err();
  EXPECT_EQ(printed("Settings.changed").size(), 1u);
}

// Without a portal the launch is light; --appearance wins over the portal's setting and stays as given.
// A preferences file over the size limit (1 GiB, sparse) stalls nothing: the launch and the
// script run, a watching script's timers fire, set rejects with the reason, another writer's
// replacement by another such file is passed over and a usable one still reaches the script,
// SIGTERM ends the host (exit 0), the refused file is kept as it was, and the host's peak memory stays
// far below the file's size (generous: it never reads the file).
TEST_F(SystemInfoRunTest, PreferencesFileOverTheSizeLimitStallsNothing) {
  const off_t huge = off_t{1} << 30;
  std::filesystem::create_directories(std::filesystem::path(preferencesPath()).parent_path());
  std::ofstream(preferencesPath()) << R"({"theme":"hidden"})";
  ASSERT_EQ(::truncate(preferencesPath().c_str(), huge), 0);
  start(R"JS(
  m.Settings.watch(['theme']).then(function () {
    console.log('watching {}');
    return m.Settings.set({theme: 'mine'});
  }).then(function () { console.log('rejected null'); }, function (e) {
    console.log('rejected ' + JSON.stringify(e.code));
    console.log('reason ' + JSON.stringify(e.message));
  });
  setInterval(function () { console.log('tick {}'); }, 20);
)JS");
  ASSERT_TRUE(waitForLine("rejected", "E_WRITE_FAILED")) << app_->err();
  const std::string reason(printed("reason").at(0).as_string());
  EXPECT_NE(reason.find("larger than 4194304 bytes"), std::string::npos) << reason;
  EXPECT_EQ(constants().at("settings").as_object().if_contains("theme"), nullptr);
  EXPECT_EQ(std::filesystem::file_size(preferencesPath()), static_cast<uintmax_t>(huge));
  EXPECT_NE(app_->err().find("The preferences file " + preferencesPath() + " is not used and is kept as it is"),
            std::string::npos)
      << app_->err();

  const std::string other = preferencesPath() + ".new";
  std::ofstream(other) << R"({"theme":"hidden too"})";
  ASSERT_EQ(::truncate(other.c_str(), huge), 0);
  std::filesystem::rename(other, preferencesPath());
  const size_t ticks = printed("tick").size();
  ASSERT_TRUE(testing::waitUntil([&] { return printed("tick").size() >= ticks + 5 || !app_->running(); }));
  EXPECT_TRUE(app_->running()) << app_->err();
  std::ofstream(other) << R"({"theme":"sepia"})";
  std::filesystem::rename(other, preferencesPath());
  ASSERT_TRUE(waitForLine("Settings.changed", object{{"key", "theme"}, {"value", "sepia"}})) << app_->err();
  EXPECT_EQ(printed("Settings.changed").size(), 1u);

  EXPECT_LT(testing::processStatusKiB(std::to_string(app_->pid()), "VmHWM"), 512 * 1024);
  stop();
}

TEST_F(SystemInfoRunTest, ColorSchemeAtLaunch) {
  QUORIN_REQUIRE_BUS(TestBus::kSession);
  start("");
  EXPECT_EQ(constants().at("scheme"), "light");
  EXPECT_EQ(traceBackground(), "#FFFFFF");
  // A portal of the older kind: Read only, its answer a variant in a variant.
  std::unique_ptr<DbusMock> portal = startPortal("Read", "ret = dbus.UInt32(1, variant_level=1)");
  ASSERT_TRUE(portal);
  start("");
  EXPECT_EQ(constants().at("scheme"), "dark");
  EXPECT_EQ(traceBackground(), "#000000");
  start("", {"--appearance", "light"});
  EXPECT_EQ(constants().at("scheme"), "light");
  EXPECT_EQ(traceBackground(), "#FFFFFF");
}

// The portal's SettingChanged reaches the script as ColorScheme `changed`.
TEST_F(SystemInfoRunTest, ColorSchemeChangeReachesTheScript) {
  QUORIN_REQUIRE_BUS(TestBus::kSession);
  std::unique_ptr<DbusMock> portal = startPortal("ReadOne", "ret = dbus.UInt32(0)");
  ASSERT_TRUE(portal);
  start("");
  EXPECT_EQ(constants().at("scheme"), "light");
  for (uint32_t scheme : {1u, 0u}) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_string("org.freedesktop.appearance"));
    g_variant_builder_add(&args, "v", g_variant_new_string("color-scheme"));
    g_variant_builder_add(&args, "v", g_variant_new_uint32(scheme));
    callPortal(*portal, "EmitSignal",
               g_variant_new("(sssav)", "org.freedesktop.portal.Settings", "SettingChanged", "ssv", &args));
    ASSERT_TRUE(waitForLine("ColorScheme.changed", object{{"scheme", scheme == 1 ? "dark" : "light"}})) << app_->err();
  }
}

// The session's lock reaches the script as Lifecycle `stateChanged`: locked is background,
// unlocked active. The session is XDG_SESSION_ID's.
TEST_F(SystemInfoRunTest, SessionLockReachesTheScript) {
  QUORIN_REQUIRE_BUS(TestBus::kSystem);
  Result<std::unique_ptr<DbusMock>> started = DbusMock::start(TestBus::kSystem, "logind", "org.freedesktop.login1", "");
  ASSERT_TRUE(started) << started.error().localizedDescription;
  std::unique_ptr<DbusMock> logind = std::move(started).value();
  std::string error;
  auto call = [&](const char* path, const char* method, GVariant* args, const char* interface) {
    g_autoptr(GVariant) reply = logind->callMock(path, method, args, &error, interface);
    (void)reply;  // kept for its release at the end of the scope
    ASSERT_TRUE(error.empty()) << method << ": " << error;
  };
  call("/org/freedesktop/login1", "AddSession", g_variant_new("(ssusb)", "c7", "seat0", 1000u, "user", TRUE),
       "org.freedesktop.DBus.Mock");
  const char* session = "/org/freedesktop/login1/session/c7";
  // Locked before the launch: the first read reports it, which shows the lock is followed from then on.
  call(session, "SetLockedHint", g_variant_new("(b)", TRUE), "org.freedesktop.login1.Session");
  ::setenv("XDG_SESSION_ID", "c7", 1);
  start(R"JS(
  var last = m.Lifecycle.state;
  setInterval(function () {
    m.Lifecycle.currentState().then(function (s) { if (s !== last) { last = s; console.log('state ' + JSON.stringify(s)); } });
  }, 20);
)JS");
  ::unsetenv("XDG_SESSION_ID");
  // The first read may have come before the script read the module; either way it reaches the
  // script as background.
  if (constants().at("state") != "background") {
    EXPECT_EQ(constants().at("state"), "active");
    ASSERT_TRUE(waitForLine("state", "background")) << app_->err();
  }
  call(session, "SetLockedHint", g_variant_new("(b)", FALSE), "org.freedesktop.login1.Session");
  ASSERT_TRUE(waitForLine("Lifecycle.stateChanged", object{{"state", "active"}})) << app_->err();
  call(session, "SetLockedHint", g_variant_new("(b)", TRUE), "org.freedesktop.login1.Session");
  ASSERT_TRUE(waitForLine("Lifecycle.stateChanged", object{{"state", "background"}})) << app_->err();
}

}  // namespace
}  // namespace quorin
