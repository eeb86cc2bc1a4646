#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/mutex.h"
#include "runtime/script_module.h"
#include "base/system_error.h"
#include "base/task_queue.h"
#include "platform/system/background_fetch.h"
#include "platform/system/user_notifications.h"

namespace quorin {

class DeviceIdentifiers;

// The script's push-notification module, "PushNotifications". It turns what
// the shell relays (registration, remote notifications, responses) into
// events for the script, and answers the script's questions about the launch
// notification and the end of a remote notification's background work.
//
// The runtime makes one instance per runtime generation; the newest one that
// has not been invalidated is the live instance the class-level relays reach.
// Events are published only while the script listens (ScriptModule drops them
// otherwise).
//
// Fetch completion handlers: each delivered remote notification's handler is
// kept under the event's "notificationId" until the script calls
// finishRemoteNotification(notificationId, result). A handler that cannot be
// finished by the script is finished with NoData: at once when no script
// listens (or no module lives) at delivery, and at invalidate (teardown or
// reload) for every one still kept. Each call of a handler writes the trace
// record {"op":"fetchCompletion","notificationId":…,"result":…}.
class PushNotificationModule final : public ScriptModule {
 public:
  // `launchOptions` is kept as a copy. `identifiers` gives the notification
  // ids; it outlives the module. Makes this instance the live one.
  PushNotificationModule(boost::json::value launchOptions, DeviceIdentifiers& identifiers);
  // Finishes the handlers still kept (as invalidate does) and stops being
  // the live instance.
  ~PushNotificationModule() override;

  // ---- class-level relays ---------------------------------------------------
  // Each runs synchronously on the calling thread (the shell's: the main
  // thread), hands its argument to the live instance and returns once the
  // matching event has been handed to the runtime. With no live instance it
  // publishes nothing. A relay in progress holds off the live instance's
  // invalidate until it returns, so the runtime must not invalidate while
  // holding a lock that its event sink takes. May be called from any thread.

  // Publishes "remoteNotificationsRegistered" {"deviceToken": lowercase hex,
  // two digits per byte, no separators}.
  static void didRegisterForRemoteNotificationsWithDeviceToken(std::string_view deviceToken);
  // Publishes "remoteNotificationRegistrationError" {"message": the
  // localized description, "code", "details": the user info}.
  static void didFailToRegisterForRemoteNotificationsWithError(const SystemError& error);
  // Publishes "remoteNotificationReceived": the payload's entries with
  // "notificationId" (a new random UUID) and "remote": true in place of any
  // entries of those names. The module takes over `handler` (see above).
  static void didReceiveRemoteNotification(boost::json::object payload,
                                           FetchCompletionHandler handler);
  // Publishes "localNotificationReceived" with the response record (a tapped
  // remote notification arrives here too).
  static void didReceiveNotificationResponse(const UNNotificationResponse& response);

  // ---- ScriptModule -----------------------------------------------------------
  std::string_view name() const override { return "PushNotifications"; }
  std::vector<MethodSpec> methods() const override;
  TaskQueue& methodQueue() override { return *queue_; }
  // Runs on methodQueue().
  //   getInitialNotification() -> promise: the launch options' remote
  //     notification, else their local notification, else null.
  //   finishRemoteNotification(notificationId, result) -> promise of null:
  //     calls the kept handler once with "newData" | "noData" | "failed".
  //     An unknown (or already finished) id or another result text changes
  //     nothing and logs a warning; arguments that are not text reject.
  void invoke(std::string_view method, boost::json::array arguments, Responder responder) override;
  // JavaScript thread. Stops being the live instance (after any relay in
  // progress has returned), then finishes every kept handler with NoData.
  void invalidate() override;

 private:
  struct PendingFetch {
    std::string notificationId;  // empty when the handler reached no module
    FetchCompletionHandler handler;
  };

  // The instance half of each relay; called with the live-instance lock held.
  // Runs on the relay's thread.
  void publishDeviceToken(std::string_view deviceToken);
  void publishRegistrationError(const SystemError& error);
  // Returns the handler when it must be finished at once (nobody listens).
  std::optional<PendingFetch> publishRemoteNotification(boost::json::object payload,
                                                        FetchCompletionHandler handler);
  void publishResponse(const UNNotificationResponse& response);

  void finishRemoteNotification(const boost::json::array& arguments, Responder responder);
  // Stops being the live instance and finishes every kept handler. Idempotent.
  void shutDown();
  static void finish(PendingFetch fetch, UIBackgroundFetchResult result);

  const boost::json::value launchOptions_;
  DeviceIdentifiers& identifiers_;

  Mutex pendingMutex_;
  // Handlers waiting for the script, by notificationId.
  std::map<std::string, FetchCompletionHandler, std::less<>> pending_ GUARDED_BY(pendingMutex_);

  // Last, so that it is destroyed first: tasks still queued run while the
  // rest of the module lives.
  std::unique_ptr<TaskQueue> queue_;
};

// ModuleFactory: the module for one runtime generation, with the context's
// launch options and identifier sources.
std::unique_ptr<ScriptModule> newPushNotificationModule(const ModuleContext& context);

}  // namespace quorin
