/*
 * Connects GIO's default memory monitor to the notification hub, so each low-memory warning is
 * traced and posted as the memory-warning notification. When no portal is in use, start() also
 * fetches the system bus in the background and asks the bus daemon whether the low-memory
 * monitor's name has an owner. It logs one info line when the bus or the owner is missing. A
 * shared GCancellable ties both asynchronous steps to the object's life: the destructor cancels
 * it, and the callbacks stay silent on cancellation.
 */
#include "platform/system/system_memory_warnings.h"

#include <gio/gio.h>

#include <cstdlib>
#include <string>

#include "base/log.h"
#include "base/notification_hub.h"
#include "base/run_loop.h"
#include "base/trace.h"

namespace quorin {
namespace {

// The service GIO's memory monitor listens to outside a sandbox.
constexpr char kLowMemoryMonitorName[] = "org.freedesktop.LowMemoryMonitor";

// GIO takes the portal's monitor inside a Flatpak sandbox or when told to use
// portals; the service's name is then not looked for.
bool portalInUse() {
  const char* usePortal = std::getenv("GTK_USE_PORTAL");
  // True when the sandbox marker file exists or GTK_USE_PORTAL starts with '1'. Only the first
  // character is read, so "1" and "10" both count.
  return g_file_test("/.flatpak-info", G_FILE_TEST_EXISTS) || (usePortal != nullptr && usePortal[0] == '1');
}

void logSilent(const std::string& reason) {
  logMessage(LogLevel::Info, std::string("the system's memory warnings are not heard: ") + reason);
}

void onLowMemoryWarning(GMemoryMonitor*, GMemoryMonitorWarningLevel, gpointer hub) {
  Trace::record({{"op", "memoryWarning"}, {"source", "system"}});
  // The level argument is ignored, so every warning posts the same notification. The hub pointer
  // is the one given to start().
  static_cast<NotificationHub*>(hub)->post(kMemoryWarningNotification);
}

void onNameHasOwner(GObject* source, GAsyncResult* result, gpointer) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    // A cancelled call means the listener was destroyed first, so nothing is logged.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) logSilent(error->message);
    return;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  if (!owned) logSilent(std::string("nothing owns ") + kLowMemoryMonitorName + " on the system bus");
}

void onSystemBus(GObject*, GAsyncResult* result, gpointer data) {
  // Adopting the reference that start() added releases it when this callback returns, on every
  // path, whether the bus was reached or not.
  g_autoptr(GCancellable) cancellable = static_cast<GCancellable*>(data);  // the reference start() gave
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) connection = g_bus_get_finish(result, &error);
  if (connection == nullptr) {
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) logSilent(std::string("no system bus: ") + error->message);
    return;
  }
  // Passing the same cancellable means destroying the listener also cancels this call, which then
  // reaches onNameHasOwner with G_IO_ERROR_CANCELLED and logs nothing.
  g_dbus_connection_call(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", kLowMemoryMonitorName), G_VARIANT_TYPE("(b)"),
                         G_DBUS_CALL_FLAGS_NONE, -1, cancellable, onNameHasOwner, nullptr);
}

}  // namespace

struct SystemMemoryWarnings::State {
  GMemoryMonitor* monitor = nullptr;
  gulong handler = 0;
  GCancellable* cancellable = g_cancellable_new();
};

std::unique_ptr<SystemMemoryWarnings> SystemMemoryWarnings::start(NotificationHub& hub) {
  assertMainThread();
  auto state = std::make_unique<State>();
  // The monitor's signal comes on the main context, where it is made.
  state->monitor = g_memory_monitor_dup_default();
  // &hub is the signal's user data; onLowMemoryWarning casts it back to NotificationHub*.
  state->handler = g_signal_connect(state->monitor, "low-memory-warning", G_CALLBACK(onLowMemoryWarning), &hub);
  if (!portalInUse()) {
    // The callback gets its own reference to the cancellable, so it stays valid even if the
    // destructor has dropped the State's reference before the callback runs.
    g_bus_get(G_BUS_TYPE_SYSTEM, state->cancellable, onSystemBus, g_object_ref(state->cancellable));
  }
  return std::unique_ptr<SystemMemoryWarnings>(new SystemMemoryWarnings(std::move(state)));
}

SystemMemoryWarnings::SystemMemoryWarnings(std::unique_ptr<State> state) : state_(std::move(state)) {}

SystemMemoryWarnings::~SystemMemoryWarnings() {
  // The cancellable is cancelled before its reference is dropped, so pending bus steps end
  // quietly. The handler is disconnected before the monitor is released, so no warning reaches the
  // hub after destruction.
  g_cancellable_cancel(state_->cancellable);
  g_clear_object(&state_->cancellable);
  g_signal_handler_disconnect(state_->monitor, state_->handler);
  g_clear_object(&state_->monitor);
}

}  // namespace quorin
