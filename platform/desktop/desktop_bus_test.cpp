// The bus services against python3-dbusmock on the test session's private
// buses: logind's template on the system bus, a mock of the settings
// portal's Settings interface on the session bus.

#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "base/run_loop.h"
#include "platform/desktop/color_scheme_portal.h"
#include "platform/desktop/login_session.h"
#include "testing/dbus_mock.h"
#include "testing/main_loop.h"

namespace quorin {
namespace {

using testing::DbusMock;
using testing::TestBus;

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/c1";

bool runUntil(const std::function<bool()>& done) { return testing::runMainLoopUntil(done); }

// Calls the mock and fails the test on an error; the reply is dropped.
void callMock(DbusMock& mock, const std::string& path, const std::string& method, GVariant* args,
              const std::string& interface = "org.freedesktop.DBus.Mock") {
  std::string error;
  g_autoptr(GVariant) reply = mock.callMock(path, method, args, &error, interface);
  (void)reply;
  EXPECT_TRUE(error.empty()) << method << ": " << error;
}

std::unique_ptr<DbusMock> startLogind() {
  Result<std::unique_ptr<DbusMock>> started = DbusMock::start(TestBus::kSystem, "logind", kLogind, "");
  EXPECT_TRUE(started) << (started ? "" : started.error().localizedDescription);
  if (!started) return nullptr;
  std::unique_ptr<DbusMock> mock = std::move(started).value();
  callMock(*mock, "/org/freedesktop/login1", "AddSession", g_variant_new("(ssusb)", "c1", "seat0", 1000u, "user", TRUE));
  return mock;
}

void setLockedHint(DbusMock& logind, bool locked) {
  callMock(logind, kSessionPath, "SetLockedHint", g_variant_new("(b)", locked), "org.freedesktop.login1.Session");
}

// The session is found by XDG_SESSION_ID, else by the process; its LockedHint is read at the
// start and followed through PropertiesChanged.
TEST(DesktopBusTest, LogindSessionFollowsTheLockedHint) {
  QUORIN_REQUIRE_BUS(TestBus::kSystem);
  const std::optional<std::string> sessionIds[] = {"c1", std::nullopt};
  for (const std::optional<std::string>& sessionId : sessionIds) {
    SCOPED_TRACE(sessionId.value_or("by process"));
    std::unique_ptr<DbusMock> logind = startLogind();
    ASSERT_TRUE(logind);
    // The template has no GetSessionByPID; this one knows the test's process only.
    const std::string byPid = "ret = '" + std::string(kSessionPath) + "' if args[0] == " +
                              std::to_string(::getpid()) + " else None";
    callMock(*logind, "/org/freedesktop/login1", "AddMethod",
             g_variant_new("(sssss)", "org.freedesktop.login1.Manager", "GetSessionByPID", "u", "o", byPid.c_str()));
    setLockedHint(*logind, true);

    std::vector<bool> seen;
    std::string whyNot;
    std::unique_ptr<LoginSession> session = newLogindSession(sessionId, ::getpid());
    session->follow([&seen](bool locked) { seen.push_back(locked); }, [&whyNot](const std::string& w) { whyNot = w; });
    ASSERT_TRUE(runUntil([&] { return !seen.empty() || !whyNot.empty(); })) << "no answer";
    ASSERT_EQ(seen, std::vector<bool>{true}) << whyNot;
    setLockedHint(*logind, false);
    ASSERT_TRUE(runUntil([&] { return seen.size() == 2; }));
    setLockedHint(*logind, true);
    ASSERT_TRUE(runUntil([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
  }
}

// Without logind on the system bus the session is unavailable, with the reason.
TEST(DesktopBusTest, WithoutLogindTheSessionIsUnavailable) {
  QUORIN_REQUIRE_BUS(TestBus::kSystem);
  bool locked = false;
  std::string whyNot;
  std::unique_ptr<LoginSession> session = newLogindSession("c1", ::getpid());
  session->follow([&locked](bool) { locked = true; }, [&whyNot](const std::string& w) { whyNot = w; });
  ASSERT_TRUE(runUntil([&] { return !whyNot.empty(); }));
  EXPECT_FALSE(locked);
  EXPECT_NE(whyNot.find("login session"), std::string::npos) << whyNot;
}

std::unique_ptr<DbusMock> startPortal() {
  Result<std::unique_ptr<DbusMock>> started = DbusMock::startObject(TestBus::kSession, kPortalName, kPortalPath, kSettings);
  EXPECT_TRUE(started) << (started ? "" : started.error().localizedDescription);
  if (!started) return nullptr;
  return std::move(started).value();
}

void addPortalMethod(DbusMock& portal, const char* method, const std::string& code) {
  callMock(portal, kPortalPath, "AddMethod", g_variant_new("(sssss)", kSettings, method, "ss", "v", code.c_str()));
}

// The portal's answer: the scheme, or an error whose description says why
// there is none.
Result<ColorScheme> readOnce(ColorSchemePortal& portal) {
  bool done = false;
  std::optional<ColorScheme> answer;
  std::string whyNot;
  portal.read([&](std::optional<ColorScheme> scheme, const std::string& reason) {
    done = true;
    answer = scheme;
    whyNot = reason;
  });
  EXPECT_TRUE(runUntil([&] { return done; }));
  if (answer) return *answer;
  SystemError none;
  none.localizedDescription = whyNot;
  return none;
}

std::optional<ColorScheme> schemeOf(const Result<ColorScheme>& answer) {
  return answer ? std::optional<ColorScheme>(answer.value()) : std::nullopt;
}

// ReadOne's answer where the portal has it, else Read's (a variant in a variant); 1 is dark,
// anything else light; a portal with neither, or no portal, gives nothing.
TEST(DesktopBusTest, PortalReadsTheColorScheme) {
  QUORIN_REQUIRE_BUS(TestBus::kSession);
  const struct {
    const char* readOne;  // null: the portal lacks it
    const char* read;
    std::optional<ColorScheme> expected;
  } cases[] = {
      {"ret = dbus.UInt32(1)", "ret = dbus.UInt32(0, variant_level=1)", ColorScheme::Dark},
      {"ret = dbus.UInt32(2)", nullptr, ColorScheme::Light},
      {nullptr, "ret = dbus.UInt32(1, variant_level=1)", ColorScheme::Dark},
      {nullptr, "ret = dbus.UInt32(0, variant_level=1)", ColorScheme::Light},
      {nullptr, "ret = dbus.String('dark', variant_level=1)", ColorScheme::Light},
      {nullptr, nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.readOne ? c.readOne : "-") + " / " + (c.read ? c.read : "-"));
    std::unique_ptr<DbusMock> mock = startPortal();
    ASSERT_TRUE(mock);
    if (c.readOne) addPortalMethod(*mock, "ReadOne", c.readOne);
    if (c.read) addPortalMethod(*mock, "Read", c.read);
    std::unique_ptr<ColorSchemePortal> portal = newDesktopColorSchemePortal();
    Result<ColorScheme> answer = readOnce(*portal);
    EXPECT_EQ(schemeOf(answer), c.expected);
    if (!c.expected && !answer) {
      EXPECT_FALSE(answer.error().localizedDescription.empty());
    }
  }
  std::unique_ptr<ColorSchemePortal> none = newDesktopColorSchemePortal();
  Result<ColorScheme> answer = readOnce(*none);
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().localizedDescription.empty());
}

// Each SettingChanged of the colour scheme is reported with its value; other settings are not.
TEST(DesktopBusTest, PortalReportsSettingChanged) {
  QUORIN_REQUIRE_BUS(TestBus::kSession);
  std::unique_ptr<DbusMock> mock = startPortal();
  ASSERT_TRUE(mock);
  addPortalMethod(*mock, "ReadOne", "ret = dbus.UInt32(0)");
  std::unique_ptr<ColorSchemePortal> portal = newDesktopColorSchemePortal();
  std::vector<ColorScheme> seen;
  portal->watch([&seen](ColorScheme scheme) { seen.push_back(scheme); });
  ASSERT_EQ(schemeOf(readOnce(*portal)), ColorScheme::Light);  // the subscription is in force by now
  auto emit = [&](const char* nameSpace, const char* key, uint32_t value) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_string(nameSpace));
    g_variant_builder_add(&args, "v", g_variant_new_string(key));
    g_variant_builder_add(&args, "v", g_variant_new_uint32(value));
    callMock(*mock, kPortalPath, "EmitSignal", g_variant_new("(sssav)", kSettings, "SettingChanged", "ssv", &args));
  };
  emit("org.freedesktop.appearance", "accent-color", 1);
  emit("org.gnome.desktop.interface", "color-scheme", 1);
  emit("org.freedesktop.appearance", "color-scheme", 1);
  emit("org.freedesktop.appearance", "color-scheme", 0);
  ASSERT_TRUE(runUntil([&] { return seen.size() >= 2; }));
  EXPECT_EQ(seen, (std::vector<ColorScheme>{ColorScheme::Dark, ColorScheme::Light}));
}

}  // namespace
}  // namespace quorin
