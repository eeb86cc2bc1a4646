/*
 * Exercises DbusMock against real buses: a template-backed mock on the session bus and on the
 * system bus, a bare object whose methods the test adds over D-Bus, and a start that has to fail.
 * Each test opens with QUORIN_REQUIRE_BUS for the bus it uses and then unwraps the Result. It then
 * calls the mock through callMock and compares the GVariant text that `printed` makes of the
 * reply.
 */
#include "testing/dbus_mock.h"

#include <gtest/gtest.h>

namespace quorin::testing {
namespace {

// Unwraps a reply, failing the test with `error` when there is none.
std::string printed(GVariant* reply, const std::string& error) {
  // Owning the reply in a g_autoptr releases it on both returns.
  g_autoptr(GVariant) owned = reply;
  if (owned == nullptr) {
    ADD_FAILURE() << error;
    return {};
  }
  // FALSE leaves type annotations out, so a tuple holding a string array prints as "(['body',
  // 'actions'],)", which is the form the tests compare against.
  g_autofree gchar* text = g_variant_print(owned, FALSE);
  // The gchar* is turned into the returned std::string before g_autofree frees it.
  return text;
}

TEST(DbusMock, TemplateOnTheSessionBusAnswersAndRecordsCalls) {
  QUORIN_REQUIRE_BUS(TestBus::kSession);
  Result<std::unique_ptr<DbusMock>> started = DbusMock::start(
      TestBus::kSession, "notification_daemon", "org.freedesktop.Notifications", R"({"capabilities": "body actions"})");
  ASSERT_TRUE(started) << started.error().localizedDescription;
  std::unique_ptr<DbusMock> mock = std::move(started).value();
  std::string error;

  // The template was started with capabilities "body actions", and GetCapabilities replies with
  // them split into a string array. The interface is named here, while the GetMethodCalls call
  // below passes none.
  EXPECT_EQ(printed(mock->callMock("/org/freedesktop/Notifications", "GetCapabilities", nullptr,
                                   &error, "org.freedesktop.Notifications"),
                    error),
            "(['body', 'actions'],)");
  // One recorded call, with no arguments: `([(timestamp, [])],)`.
  const std::string calls = printed(mock->callMock("/org/freedesktop/Notifications",
                                                   "GetMethodCalls",
                                                   g_variant_new("(s)", "GetCapabilities"), &error),
                                    error);
  // The recorded timestamp changes from run to run, so only the text around it is checked: one
  // call in the list, with an empty argument array.
  EXPECT_TRUE(g_str_has_prefix(calls.c_str(), "([(")) << calls;
  EXPECT_TRUE(g_str_has_suffix(calls.c_str(), ", [])],)")) << calls;
}

TEST(DbusMock, TemplateOnTheSystemStandInBus) {
  QUORIN_REQUIRE_BUS(TestBus::kSystem);
  Result<std::unique_ptr<DbusMock>> started =
      DbusMock::start(TestBus::kSystem, "low_memory_monitor", "org.freedesktop.LowMemoryMonitor", "");
  ASSERT_TRUE(started) << started.error().localizedDescription;
  std::unique_ptr<DbusMock> mock = std::move(started).value();
  std::string error;
  // EmitWarning is sent one byte, 255 here, and its reply is the empty tuple.
  EXPECT_EQ(printed(mock->callMock("/org/freedesktop/LowMemoryMonitor", "EmitWarning",
                                   g_variant_new("(y)", 255), &error),
                    error),
            "()");
}

TEST(DbusMock, BareObjectTakesMethodsFromTheTest) {
  QUORIN_REQUIRE_BUS(TestBus::kSession);
  // The bare object is exported at the given path and interface and has no methods until AddMethod
  // adds them.
  Result<std::unique_ptr<DbusMock>> started =
      DbusMock::startObject(TestBus::kSession, "org.quorin.TestObject", "/org/quorin/Test", "org.quorin.Test");
  ASSERT_TRUE(started) << started.error().localizedDescription;
  std::unique_ptr<DbusMock> mock = std::move(started).value();
  std::string error;
  // The five strings are the interface, the method name, an empty input signature (no arguments),
  // the output signature "i" and the code that sets ret. ASSERT stops the test if adding fails,
  // since the next call would then fail too.
  ASSERT_EQ(printed(mock->callMock("/org/quorin/Test", "AddMethod",
                                   g_variant_new("(sssss)", "org.quorin.Test", "Answer", "", "i",
                                                 "ret = 42"),
                                   &error),
                    error),
            "()");
  // Answer replies with the int 42 as a one-element tuple.
  EXPECT_EQ(printed(mock->callMock("/org/quorin/Test", "Answer", nullptr, &error, "org.quorin.Test"),
                    error),
            "(42,)");
}

TEST(DbusMock, AMockThatCannotOwnItsNameIsReported) {
  QUORIN_REQUIRE_BUS(TestBus::kSession);
  // The template name does not exist, so the start fails, and its error text must still name the
  // bus name.
  Result<std::unique_ptr<DbusMock>> started =
      DbusMock::start(TestBus::kSession, "no_such_template_here", "org.quorin.Nobody", "");
  ASSERT_FALSE(started);
  const std::string& error = started.error().localizedDescription;
  EXPECT_NE(error.find("org.quorin.Nobody"), std::string::npos) << error;
}

}  // namespace
}  // namespace quorin::testing
