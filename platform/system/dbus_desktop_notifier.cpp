#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <boost/json/object.hpp>

#include "base/log.h"
#include "base/run_loop.h"
#include "base/task_queue.h"
#include "base/utf8.h"
#include "platform/system/desktop_notifier.h"
#include "base/trace.h"

namespace quorin {
namespace {

// The desktop notification service's names (the freedesktop.org
// notification service protocol, version 1.2).
constexpr char kServiceName[] = "org.freedesktop.Notifications";
constexpr char kObjectPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
// The action a click on the notification's body invokes.
constexpr char kDefaultActionKey[] = "default";
// The service's capabilities this notifier looks at.
constexpr char kActionsCapability[] = "actions";
constexpr char kBodyMarkupCapability[] = "body-markup";
// Let the service choose how long the notification stays.
constexpr int32_t kServerDefaultExpiry = -1;
// A service that has not answered a call by then is taken as absent: the idle
// rule waits for the answer, so it must not be the bus's 25 seconds.
constexpr int kCallTimeoutMs = 5000;

// What the notifier knows; the calls in flight and the signal subscriptions
// hold it weakly, so that a reply or a signal that comes after the notifier
// is gone does nothing. Main thread only.
struct NotifierCore {
  enum class Phase { kNotStarted, kStarting, kReady, kUnavailable };
  struct Waiting {
    UNNotification notification;
    ActivityToken activity;  // the show counts as work until it is answered
  };

  NotifierCore(std::string name, std::string entry)
      : appName(std::move(name)), desktopEntry(std::move(entry)), cancellable(g_cancellable_new()) {}
  ~NotifierCore() {
    g_cancellable_cancel(cancellable);
    if (connection != nullptr) {
      if (actionSubscription != 0) g_dbus_connection_signal_unsubscribe(connection, actionSubscription);
      if (closedSubscription != 0) g_dbus_connection_signal_unsubscribe(connection, closedSubscription);
      g_clear_object(&connection);
    }
    g_object_unref(cancellable);
  }

  const std::string appName;
  const std::string desktopEntry;
  GCancellable* const cancellable;
  DesktopNotifier::Handlers handlers;
  Phase phase = Phase::kNotStarted;
  GDBusConnection* connection = nullptr;  // owned once the bus is reached
  unsigned actionSubscription = 0;
  unsigned closedSubscription = 0;
  bool serviceHasActions = false;
  bool serviceReadsMarkup = false;
  // Shows asked for before the service's capabilities are known.
  std::deque<Waiting> waiting;
  // The service's id of each shown notification that is still on screen.
  std::map<uint32_t, UNNotification> shown;
};

// The user data of one asynchronous call.
struct CallContext {
  std::weak_ptr<NotifierCore> core;
  ActivityToken activity;
  UNNotification notification;  // the one being shown, for Notify
};

void becomeUnavailable(NotifierCore& core, const std::string& reason) {
  core.phase = NotifierCore::Phase::kUnavailable;
  core.waiting.clear();
  logMessage(LogLevel::Info, "no desktop notification service (" + std::string(kServiceName) +
                                 " on the session bus): notifications are not shown (" + reason + ")");
}

// `text` as D-Bus strings must be: valid UTF-8 and without NUL (the text
// ends at the first). Each byte at which the UTF-8 breaks becomes U+FFFD, as
// GLib's g_utf8_make_valid has it.
std::string busString(const std::string& text) {
  std::string_view rest(text.c_str());
  std::string result;
  result.reserve(rest.size());
  for (;;) {
    const size_t good = validUtf8Prefix(rest);
    result.append(rest.substr(0, good));
    if (good == rest.size()) return result;
    appendUtf8(result, kReplacementCharacter);
    rest.remove_prefix(good + 1);
  }
}

bool cancelled(const GError* error) { return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

void onNotifyReply(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CallContext> call(static_cast<CallContext*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  std::shared_ptr<NotifierCore> core = call->core.lock();
  if (reply == nullptr) {
    if (core != nullptr && !cancelled(error)) {
      logMessage(LogLevel::Warning, "the desktop notification service did not show the notification " +
                                        call->notification.requestIdentifier + ": " + error->message);
    }
    return;
  }
  uint32_t serviceId = 0;
  g_variant_get(reply, "(u)", &serviceId);
  if (core == nullptr) return;
  DesktopNotificationText text = desktopNotificationText(call->notification);
  Trace::record({{"op", "notification.show"},
                 {"identifier", call->notification.requestIdentifier},
                 {"title", busString(text.summary)},
                 {"body", busString(text.body)}});
  core->shown.insert_or_assign(serviceId, std::move(call->notification));
}

// Asks the service to show `notification`; `activity` lasts until it has
// answered.
void sendNotify(const std::shared_ptr<NotifierCore>& core, UNNotification notification, ActivityToken activity) {
  DesktopNotificationText text = desktopNotificationText(notification);
  if (text.empty()) return;
  std::string summary = busString(text.summary);
  std::string body = busString(text.body);
  if (core->serviceReadsMarkup) {
    g_autofree gchar* escaped = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
    body = escaped;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  if (core->serviceHasActions) {
    // The default action's label is not shown by the service.
    g_variant_builder_add(&actions, "s", kDefaultActionKey);
    g_variant_builder_add(&actions, "s", "");
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(busString(core->desktopEntry).c_str()));
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", busString(core->appName).c_str(), 0u, "", summary.c_str(),
                                       body.c_str(), &actions, &hints, kServerDefaultExpiry);
  auto* call = new CallContext{core, std::move(activity), std::move(notification)};
  g_dbus_connection_call(core->connection, kServiceName, kObjectPath, kInterface, "Notify", parameters,
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, core->cancellable,
                         onNotifyReply, call);
}

void onCapabilities(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CallContext> call(static_cast<CallContext*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  std::shared_ptr<NotifierCore> core = call->core.lock();
  if (reply == nullptr) {
    if (core != nullptr && !cancelled(error)) becomeUnavailable(*core, error->message);
    return;
  }
  if (core == nullptr) return;
  g_autoptr(GVariantIter) capabilities = nullptr;
  g_variant_get(reply, "(as)", &capabilities);
  const gchar* capability = nullptr;
  while (g_variant_iter_next(capabilities, "&s", &capability)) {
    if (g_str_equal(capability, kActionsCapability)) core->serviceHasActions = true;
    if (g_str_equal(capability, kBodyMarkupCapability)) core->serviceReadsMarkup = true;
  }
  core->phase = NotifierCore::Phase::kReady;
  std::deque<NotifierCore::Waiting> waiting = std::move(core->waiting);
  core->waiting.clear();
  for (NotifierCore::Waiting& show : waiting) {
    sendNotify(core, std::move(show.notification), std::move(show.activity));
  }
}

// ActionInvoked (u id, s action key) and NotificationClosed (u id, u reason).
void onServiceSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signalName,
                     GVariant* parameters, gpointer data) {
  std::shared_ptr<NotifierCore> core = static_cast<std::weak_ptr<NotifierCore>*>(data)->lock();
  // An app that is ending hears nothing more.
  if (core == nullptr || MainRunLoop::shared().stopping()) return;
  const bool invoked = g_str_equal(signalName, "ActionInvoked");
  if (invoked && !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
  if (!invoked && !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
  uint32_t serviceId = 0;
  g_variant_get_child(parameters, 0, "u", &serviceId);
  auto found = core->shown.find(serviceId);
  if (found == core->shown.end()) return;  // not one of ours, or already answered
  if (invoked) {
    const gchar* actionKey = nullptr;
    g_variant_get_child(parameters, 1, "&s", &actionKey);
    if (!g_str_equal(actionKey, kDefaultActionKey)) return;
  }
  // Forgotten before the handler runs: a second click finds nothing.
  UNNotification notification = std::move(found->second);
  core->shown.erase(found);
  if (invoked) {
    Trace::record({{"op", "notification.activated"}, {"identifier", notification.requestIdentifier}});
    if (core->handlers.activated) core->handlers.activated(notification);
  } else if (core->handlers.closed) {
    core->handlers.closed(notification.requestIdentifier);
  }
}

unsigned subscribe(const std::shared_ptr<NotifierCore>& core, const char* signalName) {
  return g_dbus_connection_signal_subscribe(
      core->connection, kServiceName, kInterface, signalName, kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      onServiceSignal, new std::weak_ptr<NotifierCore>(core),
      [](gpointer data) { delete static_cast<std::weak_ptr<NotifierCore>*>(data); });
}

void onSessionBus(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<CallContext> call(static_cast<CallContext*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) connection = g_bus_get_finish(result, &error);
  std::shared_ptr<NotifierCore> core = call->core.lock();
  if (connection == nullptr) {
    if (core != nullptr && !cancelled(error)) becomeUnavailable(*core, std::string("no session bus: ") + error->message);
    return;
  }
  if (core == nullptr) return;
  core->connection = g_steal_pointer(&connection);
  // Subscribed before the first Notify, so that no click can be missed.
  core->actionSubscription = subscribe(core, "ActionInvoked");
  core->closedSubscription = subscribe(core, "NotificationClosed");
  auto* capabilitiesCall = new CallContext{core, std::move(call->activity), {}};
  g_dbus_connection_call(core->connection, kServiceName, kObjectPath, kInterface, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, core->cancellable,
                         onCapabilities, capabilitiesCall);
}

class DbusDesktopNotifier final : public DesktopNotifier {
 public:
  DbusDesktopNotifier(std::string appName, std::string desktopEntry)
      : core_(std::make_shared<NotifierCore>(std::move(appName), std::move(desktopEntry))) {}

  void show(const UNNotification& notification) override {
    assertMainThread();
    if (desktopNotificationText(notification).empty()) return;
    switch (core_->phase) {
      case NotifierCore::Phase::kUnavailable:
        return;
      case NotifierCore::Phase::kReady:
        sendNotify(core_, notification, ActivityToken());
        return;
      case NotifierCore::Phase::kNotStarted:
        core_->phase = NotifierCore::Phase::kStarting;
        g_bus_get(G_BUS_TYPE_SESSION, core_->cancellable, onSessionBus,
                  new CallContext{core_, ActivityToken(), {}});
        [[fallthrough]];
      case NotifierCore::Phase::kStarting:
        core_->waiting.push_back({notification, ActivityToken()});
        return;
    }
  }

  void setHandlers(Handlers handlers) override { core_->handlers = std::move(handlers); }

 private:
  std::shared_ptr<NotifierCore> core_;
};

}  // namespace

std::unique_ptr<DesktopNotifier> newDbusDesktopNotifier(std::string appName, std::string desktopEntry) {
  return std::make_unique<DbusDesktopNotifier>(std::move(appName), std::move(desktopEntry));
}

}  // namespace quorin
