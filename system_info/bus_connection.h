#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gio/gio.h>

namespace quorin {

// A connection to a message bus (GIO's shared one for the bus type), made
// asynchronously on the main context. Main thread only.
class BusConnection {
 public:
  // Called once on the main run loop when the connection is made (with it)
  // or has failed (with null and the reason); not after destruction.
  using Ready = std::function<void(GDBusConnection* connection, const std::string& whyNot)>;

  static std::unique_ptr<BusConnection> start(GBusType type, Ready ready);
  ~BusConnection();
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  // True once the attempt is over, either way.
  bool ready() const { return ready_; }
  // The connection, or null (not yet, or failed).
  GDBusConnection* connection() const { return connection_; }
  const std::string& whyNot() const { return whyNot_; }

 private:
  BusConnection() = default;
  void finish(GDBusConnection* connection, std::string whyNot);

  Ready readyCallback_;
  GCancellable* cancellable_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::string whyNot_;
  bool ready_ = false;
};

// The value of a bus answer with any number of variants around it; takes
// ownership of `value` (which may be null) and returns an owned value (or
// null).
GVariant* unwrapVariant(GVariant* value);

}  // namespace quorin
