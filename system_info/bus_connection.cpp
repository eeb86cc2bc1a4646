/*
 * Obtains a message bus connection asynchronously and reports the outcome once, through the stored
 * callback. The raw object pointer is the user data of the GIO call. The destructor cancels any
 * pending attempt, so the completion handler returns early on cancellation and never touches the
 * destroyed object.
 */
#include "system_info/bus_connection.h"

#include <utility>

#include "base/run_loop.h"

namespace quorin {

std::unique_ptr<BusConnection> BusConnection::start(GBusType type, Ready ready) {
  assertMainThread();
  std::unique_ptr<BusConnection> bus(new BusConnection());
  bus->readyCallback_ = std::move(ready);
  bus->cancellable_ = g_cancellable_new();
  g_bus_get(
      type, bus->cancellable_,
      [](GObject*, GAsyncResult* result, gpointer userData) {
        auto* self = static_cast<BusConnection*>(userData);
        GError* error = nullptr;
        // On failure the connection is null and the error holds the reason.
        GDBusConnection* connection = g_bus_get_finish(result, &error);
        if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
          // The object is gone (its destructor cancelled the attempt).
          g_error_free(error);
          return;
        }
        // On success the reason is left empty.
        std::string whyNot = error != nullptr ? error->message : "";
        if (error != nullptr) g_error_free(error);
        self->finish(connection, std::move(whyNot));
      },
      bus.get());
  return bus;
}

BusConnection::~BusConnection() {
  // A pending attempt reports a cancellation, which touches nothing here.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (connection_ != nullptr) g_object_unref(connection_);
}

void BusConnection::finish(GDBusConnection* connection, std::string whyNot) {
  connection_ = connection;
  whyNot_ = std::move(whyNot);
  ready_ = true;
  // The callback is cleared before it is called, so it runs at most once.
  if (readyCallback_) std::exchange(readyCallback_, nullptr)(connection_, whyNot_);
}

GVariant* unwrapVariant(GVariant* value) {
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    // Each outer layer is released once its inner value has been taken, so only the innermost
    // value stays owned.
    g_variant_unref(value);
    value = inner;
  }
  return value;
}

}  // namespace quorin
