#pragma once

// Desktop services for tests: the private buses of scripts/with-test-session.sh
// and python3-dbusmock processes standing in for the services a headless
// machine lacks (the notification service, logind, the low-memory monitor,
// the settings portal).

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/result.h"

namespace quorin::testing {

// The session bus, or the stand-in for the system bus that
// scripts/with-test-session.sh exports as DBUS_SYSTEM_BUS_ADDRESS (the
// machine's real system bus is never used: a mock cannot own names there).
enum class TestBus { kSession, kSystem };

// Why `bus` cannot be used by a test, or empty when it can.
std::string busUnavailableReason(TestBus bus);

// True when the tests run in CI, where a missing bus is a failure.
bool inContinuousIntegration();

// Skips the test (or fails it, in CI) when `bus` is unavailable.
#define QUORIN_REQUIRE_BUS(bus)                                              \
  do {                                                                       \
    const std::string quorinWhyNot = ::quorin::testing::busUnavailableReason(bus); \
    if (!quorinWhyNot.empty()) {                                             \
      if (::quorin::testing::inContinuousIntegration()) {                    \
        FAIL() << quorinWhyNot;                                              \
      }                                                                      \
      GTEST_SKIP() << quorinWhyNot;                                          \
    }                                                                        \
  } while (0)

// A python3-dbusmock process, stopped when this object is destroyed.
class DbusMock {
 public:
  // `python3 -m dbusmock [--system] --template NAME [--parameters JSON]`,
  // once `busName` has an owner (at most 10 s). The error, when the mock
  // cannot start, says why in its description.
  static Result<std::unique_ptr<DbusMock>> start(TestBus bus, const std::string& templateName,
                                                 const std::string& busName, const std::string& parametersJson);

  // A bare mock object: `python3 -m dbusmock [--system] NAME PATH INTERFACE`,
  // whose methods and properties the test adds through callMock.
  static Result<std::unique_ptr<DbusMock>> startObject(TestBus bus, const std::string& busName,
                                                       const std::string& objectPath, const std::string& interface);

  ~DbusMock();
  DbusMock(const DbusMock&) = delete;
  DbusMock& operator=(const DbusMock&) = delete;

  // A private connection to the mock's bus, for the test's own calls.
  GDBusConnection* connection() const { return connection_; }
  const std::string& busName() const { return busName_; }

  // Calls `method` of `interface` (by default the mock's control interface,
  // org.freedesktop.DBus.Mock: AddMethod, AddProperty, EmitSignal,
  // GetMethodCalls, ClearCalls, ...) on `objectPath`. Returns the reply
  // (owned by the caller), or nullptr with *error set. `args` may be
  // floating or null.
  GVariant* callMock(const std::string& objectPath, const std::string& method, GVariant* args,
                     std::string* error,
                     const std::string& interface = "org.freedesktop.DBus.Mock") const;

 private:
  DbusMock(GSubprocess* process, GDBusConnection* connection, std::string busName);

  static Result<std::unique_ptr<DbusMock>> spawn(TestBus bus, const std::string& busName,
                                                 const char* const* arguments);

  GSubprocess* process_;
  GDBusConnection* connection_;
  std::string busName_;
};

}  // namespace quorin::testing
