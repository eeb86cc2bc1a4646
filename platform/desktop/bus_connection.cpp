/*
 * Wraps a GDBus connection obtained asynchronously on the main thread. start asks GLib for the
 * bus, and finish stores the connection or the error text and calls the ready callback at most
 * once. call sends a method call whose answer is dropped once alive_ is gone, tested through a
 * weak pointer. subscribe registers signal handlers, and the destructor unsubscribes any left,
 * cancels a pending get and releases the connection. unwrapVariant strips nested variant layers.
 */
#include "platform/desktop/bus_connection.h"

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
        g_autoptr(GError) error = nullptr;
        GDBusConnection* connection = g_bus_get_finish(result, &error);
        // The object is gone (its destructor cancelled the attempt).
        if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        // An empty whyNot together with a connection means success.
        std::string whyNot = error != nullptr ? error->message : "";
        // Reached both on success and on any failure other than cancellation, so the ready
        // callback sees every outcome.
        self->finish(connection, std::move(whyNot));  // takes the connection
      },
      bus.get());
  return bus;
}

BusConnection::~BusConnection() {
  for (unsigned subscription : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_, subscription);
  // A pending attempt reports a cancellation, which touches nothing here.
  g_cancellable_cancel(cancellable_);
  g_clear_object(&cancellable_);
  g_clear_object(&connection_);
}

void BusConnection::finish(GDBusConnection* connection, std::string whyNot) {
  connection_ = connection;
  whyNot_ = std::move(whyNot);
  ready_ = true;
  // std::exchange clears the callback before it runs, so it is called at most once, even if it
  // starts again from inside.
  if (readyCallback_) std::exchange(readyCallback_, nullptr)(connection_, whyNot_);
}

void BusConnection::call(const char* name, const char* path, const char* interface, const char* method,
                         GVariant* arguments, const GVariantType* replyType, Answer answered) {
  struct Call {
    std::weak_ptr<bool> alive;
    Answer answered;
  };
  g_dbus_connection_call(
      connection_, name, path, interface, method, arguments, replyType, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
      nullptr,
      [](GObject* source, GAsyncResult* result, gpointer userData) {
        // The unique_ptr frees the heap Call on every path, whether or not the answer is
        // delivered.
        std::unique_ptr<Call> call(static_cast<Call*>(userData));
        g_autoptr(GError) error = nullptr;
        g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // Once alive_ is destroyed the weak pointer has expired and the answer is dropped rather
        // than delivered to a freed object.
        if (!call->alive.expired()) call->answered(reply, error);
      },
      new Call{alive_, std::move(answered)});
}

unsigned BusConnection::subscribe(const char* sender, const char* interface, const char* member, const char* path,
                                  const char* arg0, std::function<void(GVariant* parameters)> received) {
  using Received = std::function<void(GVariant*)>;
  unsigned subscription = g_dbus_connection_signal_subscribe(
      connection_, sender, interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
         gpointer userData) { (*static_cast<Received*>(userData))(parameters); },
      new Received(std::move(received)), [](gpointer userData) { delete static_cast<Received*>(userData); });
  subscriptions_.insert(subscription);
  return subscription;
}

void BusConnection::unsubscribe(unsigned subscription) {
  // Only ids this object subscribed are passed to GLib; an unknown or repeated id does nothing.
  if (subscriptions_.erase(subscription) != 0) g_dbus_connection_signal_unsubscribe(connection_, subscription);
}

GVariant* unwrapVariant(GVariant* value) {
  while (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    // Takes ownership of the value passed in: each layer is released at the end of its iteration
    // after its inner value is taken. For example, a variant holding a variant holding a string
    // returns the string, owned by the caller.
    g_autoptr(GVariant) outer = value;
    value = g_variant_get_variant(outer);
  }
  return value;
}

}  // namespace quorin
