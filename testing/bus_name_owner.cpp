/*
 * Test helpers that ask the bus daemon whether a name is owned, and poll until the name has no
 * owner.
 */
#include "testing/bus_name_owner.h"

#include <chrono>

#include "base/run_loop.h"
#include "testing/main_loop.h"

namespace quorin::testing {

bool busNameHasOwner(TestBus bus, const std::string& name) {
  g_autoptr(GDBusConnection) connection =
      g_bus_get_sync(bus == TestBus::kSystem ? G_BUS_TYPE_SYSTEM : G_BUS_TYPE_SESSION, nullptr, nullptr);
  // No bus connection counts as not owned.
  if (connection == nullptr) return false;
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  gboolean owned = FALSE;
  // A failed call leaves the answer FALSE.
  if (reply != nullptr) g_variant_get(reply, "(b)", &owned);
  return owned;
}

bool waitUntilBusNameIsFree(TestBus bus, const std::string& name) {
  // Up to 500 checks, each followed by a 20 ms run of the main loop, about 10 seconds in all.
  for (int attempt = 0; attempt < 500; ++attempt) {
    if (!busNameHasOwner(bus, name)) return true;
    testing::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace quorin::testing
