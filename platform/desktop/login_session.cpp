/*
 * Follows the logind session's LockedHint over the system bus as a chain of asynchronous steps.
 * follow starts the bus connection, whose ready callback looks the session up by id or by pid; the
 * found object path is then subscribed to for PropertiesChanged and read once. Each step's reply
 * comes back through call, which binds the next member function to this object. The lambdas hold a
 * raw this, so they must not run once the object is gone; bus_ is owned by it and goes with it.
 * Any failure along the chain goes to fail, which ends the subscription and passes the reason to
 * unavailable once.
 */
#include "platform/desktop/login_session.h"

#include <gio/gio.h>

#include <utility>

#include "platform/desktop/bus_connection.h"

namespace quorin {
namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* kLockedHint = "LockedHint";

class LogindSession final : public LoginSession {
 public:
  LogindSession(std::optional<std::string> sessionId, pid_t pid) : sessionId_(std::move(sessionId)), pid_(pid) {}

  void follow(std::function<void(bool)> locked, std::function<void(const std::string&)> unavailable) override {
    // The callbacks are stored before the bus starts, because the connection's callback can lead
    // straight to report or fail.
    locked_ = std::move(locked);
    unavailable_ = std::move(unavailable);
    bus_ = BusConnection::start(G_BUS_TYPE_SYSTEM, [this](GDBusConnection* connection, const std::string& whyNot) {
      // A null connection means the bus could not be reached; whyNot carries the reason.
      if (connection == nullptr) return fail("no system bus (" + whyNot + ")");
      findSession();
    });
  }

 private:
  // A call to logind whose answer comes to `answered` while this object lives.
  void call(const char* path, const char* interface, const char* method, GVariant* arguments,
            const GVariantType* replyType, void (LogindSession::*answered)(GVariant* reply, GError* error)) {
    // Passing a member pointer lets each step name the step that handles its answer.
    bus_->call(kLogindName, path, interface, method, arguments, replyType,
               [this, answered](GVariant* reply, GError* error) { (this->*answered)(reply, error); });
  }

  void findSession() {
    // An empty session id counts as none, so the lookup falls back to the process id.
    if (sessionId_ && !sessionId_->empty()) {
      call(kManagerPath, kManagerInterface, "GetSession", g_variant_new("(s)", sessionId_->c_str()),
           G_VARIANT_TYPE("(o)"), &LogindSession::sessionFound);
    } else {
      call(kManagerPath, kManagerInterface, "GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(pid_)),
           G_VARIANT_TYPE("(o)"), &LogindSession::sessionFound);
    }
  }

  void sessionFound(GVariant* reply, GError* error) {
    // A null reply must come with error set, since its message is read here.
    if (reply == nullptr) return fail(std::string("no login session (") + error->message + ")");
    const char* path = nullptr;
    // "&o" borrows the path from reply, so it is copied into sessionPath_ to outlive it.
    g_variant_get(reply, "(&o)", &path);
    sessionPath_ = path;
    // The subscription is made before the Get, so no change falls between the read and the first
    // signal; a change may then be reported before the initial value is.
    subscription_ = bus_->subscribe(kLogindName, kPropertiesInterface, "PropertiesChanged", sessionPath_.c_str(),
                                    kSessionInterface, [this](GVariant* parameters) { propertiesChanged(parameters); });
    call(sessionPath_.c_str(), kPropertiesInterface, "Get", g_variant_new("(ss)", kSessionInterface, kLockedHint),
         G_VARIANT_TYPE("(v)"), &LogindSession::lockedHintRead);
  }

  void lockedHintRead(GVariant* reply, GError* error) {
    if (reply == nullptr) return fail(std::string("the session's lock cannot be read (") + error->message + ")");
    // Properties.Get answers "(v)"; child 0 is that variant, and its unwrapped content must be a
    // boolean, otherwise nothing is reported.
    g_autoptr(GVariant) value = unwrapVariant(g_variant_get_child_value(reply, 0));
    if (value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) report(g_variant_get_boolean(value));
  }

  void propertiesChanged(GVariant* parameters) {
    // A signal with another signature is dropped.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    g_autoptr(GVariant) changed = g_variant_get_child_value(parameters, 1);
    g_autoptr(GVariant) value = g_variant_lookup_value(changed, kLockedHint, G_VARIANT_TYPE_BOOLEAN);
    if (value == nullptr) return;  // another property; an invalidated one is not re-read
    report(g_variant_get_boolean(value));
  }

  void report(bool locked) {
    if (locked_) locked_(locked);
  }

  void fail(const std::string& whyNot) {
    // std::exchange zeroes subscription_ before unsubscribing, so a later fail does not
    // unsubscribe again.
    if (subscription_ != 0) bus_->unsubscribe(std::exchange(subscription_, 0));
    // Clearing locked_ stops any further reports after a failure.
    locked_ = nullptr;
    // unavailable_ is taken out and cleared before it is called, so it runs at most once even if
    // fail is reached again.
    if (unavailable_) std::exchange(unavailable_, nullptr)(whyNot);
  }

  const std::optional<std::string> sessionId_;
  const pid_t pid_;
  std::function<void(bool)> locked_;
  std::function<void(const std::string&)> unavailable_;
  std::unique_ptr<BusConnection> bus_;
  std::string sessionPath_;
  // 0 means no subscription is held.
  unsigned subscription_ = 0;
};

}  // namespace

std::unique_ptr<LoginSession> newLogindSession(std::optional<std::string> sessionId, pid_t pid) {
  return std::make_unique<LogindSession>(std::move(sessionId), pid);
}

}  // namespace quorin
