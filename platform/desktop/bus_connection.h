#pragma once

#include <functional>
#include <memory>
#include <set>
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

  // A service that does not answer a call within this long counts as none.
  static constexpr int kCallTimeoutMs = 5000;

  // The answer to a call: the reply, or null and the error (both freed after
  // the callback returns).
  using Answer = std::function<void(GVariant* reply, GError* error)>;
  // Calls `method` of `interface` on the object at `path` of the service
  // `name`; the connection must be made. `answered` runs once on the main
  // loop with the answer (GIO answers a failure too), unless this object is
  // gone by then.
  void call(const char* name, const char* path, const char* interface, const char* method, GVariant* arguments,
            const GVariantType* replyType, Answer answered);

  // Hands the parameters of each signal `member` of `interface` that
  // `sender` emits from `path` (with first argument `arg0` when not null)
  // to `received`, until unsubscribe() or the end of this object; the
  // connection must be made. Returns the subscription.
  unsigned subscribe(const char* sender, const char* interface, const char* member, const char* path,
                     const char* arg0, std::function<void(GVariant* parameters)> received);
  void unsubscribe(unsigned subscription);

 private:
  BusConnection() = default;
  void finish(GDBusConnection* connection, std::string whyNot);

  // Expires with the object, so that answers after it call nothing.
  const std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::set<unsigned> subscriptions_;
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
