/*
 * Bridges the system's notification callbacks to the script through a process-wide live-instance
 * holder. A remote notification's fetch handler gets a random id and is stored in pending_ under
 * pendingMutex_ before the event is sent. The handler is completed when the script calls
 * finishRemoteNotification with that id and a result text. shutDown, which runs from both
 * invalidate and the destructor, completes all remaining handlers with NoData. Every completion
 * passes through finish, which records a trace before calling the handler. getInitialNotification
 * reads only the launch options kept at construction.
 */
#include "modules/push_notification/push_notification_module.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>

#include "runtime/live_instance.h"
#include "platform/device/device_identifiers.h"
#include "runtime/host_environment.h"
#include "base/hex.h"
#include "base/log.h"
#include "base/utf8.h"
#include "base/trace.h"
#include "runtime/script_error_codes.h"

namespace quorin {
namespace {

constexpr std::string_view kRemoteNotificationKey = "UIApplicationLaunchOptionsRemoteNotificationKey";
constexpr std::string_view kLocalNotificationKey = "UIApplicationLaunchOptionsLocalNotificationKey";

// Allocated once and never freed, so a module shutting down while the program exits still finds
// the holder.
LiveInstance<PushNotificationModule>& liveModule() {
  static auto* live = new LiveInstance<PushNotificationModule>();
  return *live;
}

// Compares the text with fetchResultText of each of the three results; any other text, including a
// different letter case, gives nothing.
std::optional<UIBackgroundFetchResult> resultFromText(std::string_view text) {
  for (UIBackgroundFetchResult result : {UIBackgroundFetchResult::NewData,
                                         UIBackgroundFetchResult::NoData,
                                         UIBackgroundFetchResult::Failed}) {
    if (fetchResultText(result) == text) return result;
  }
  return std::nullopt;
}

// A copy that the script can receive as it is: infinite and not-a-number
// numbers become 0, texts that are not UTF-8 become null, arrays and objects
// are copied member by member the same way. An object member whose key is
// not UTF-8 has no form the script could see and is left out.
boost::json::value jsonSafe(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::double_:
      // JSON numbers in the script cannot hold infinity or NaN, so these become 0 rather than
      // failing later.
      return std::isfinite(value.get_double()) ? value : boost::json::value(0);
    case boost::json::kind::string:
      return isValidUtf8(value.get_string()) ? value : boost::json::value(nullptr);
    case boost::json::kind::array: {
      boost::json::array copy;
      copy.reserve(value.get_array().size());
      for (const boost::json::value& element : value.get_array()) copy.push_back(jsonSafe(element));
      return copy;
    }
    case boost::json::kind::object: {
      boost::json::object copy;
      for (const auto& member : value.get_object()) {
        if (isValidUtf8(member.key())) copy[member.key()] = jsonSafe(member.value());
      }
      return copy;
    }
    default:
      return value;  // null, booleans and integers are safe as they are
  }
}

// `secondsSince1970` as "yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ" in the process's
// local time zone (TZ honoured): milliseconds cut, not rounded; the offset as
// "+05:30" (with ":ss" when it has seconds), "Z" when it is zero. Nothing
// when the date lies outside what a notification may carry.
std::optional<std::string> formatNotificationDate(double secondsSince1970) {
  // The floor cuts toward the earlier millisecond: 1.2347 s gives 1234, and -0.0005 s gives -1.
  // The negated range test also rejects NaN, since every comparison with NaN is false.
  double millis = std::floor(secondsSince1970 * 1000.0);
  if (!(millis >= kEarliestNotificationDate * 1000.0 && millis <= kLatestNotificationDate * 1000.0)) {
    return std::nullopt;
  }
  auto totalMillis = static_cast<int64_t>(millis);
  int64_t seconds = totalMillis / 1000;
  int64_t fraction = totalMillis % 1000;
  // Integer division truncates toward zero. For -1 ms it first gives second 0 and fraction -1, and
  // this turns them into second -1 and fraction 999.
  if (fraction < 0) {  // dates before 1970: the milliseconds count up from the earlier second
    fraction += 1000;
    seconds -= 1;
  }
  auto time = static_cast<time_t>(seconds);
  struct tm local {};
  tzset();  // localtime_r alone may keep a zone read before TZ changed
  if (localtime_r(&time, &local) == nullptr) return std::nullopt;

  int year = local.tm_year + 1900;
  // Years up to 0 are printed as the year of the era with no era marker: year 0 prints 0001 and
  // year -1 prints 0002.
  int yearOfEra = year > 0 ? year : 1 - year;
  char text[64];
  int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", yearOfEra,
                             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                             local.tm_sec, static_cast<int>(fraction));
  std::string formatted(text, static_cast<size_t>(length));

  // tm_gmtoff is in seconds east of UTC. For example, 19800 gives hours 5 and minutes 30, so
  // "+05:30", and -12600 gives "-03:30".
  long offset = local.tm_gmtoff;
  if (offset == 0) return formatted + "Z";
  char sign = offset < 0 ? '-' : '+';
  long magnitude = offset < 0 ? -offset : offset;
  long hours = magnitude / 3600, minutes = magnitude / 60 % 60, secs = magnitude % 60;
  length = secs == 0 ? std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, hours, minutes)
                     : std::snprintf(text, sizeof text, "%c%02ld:%02ld:%02ld", sign, hours, minutes, secs);
  return formatted + std::string(text, static_cast<size_t>(length));
}

template <typename T>
boost::json::value valueOrNull(const std::optional<T>& value) {
  return value ? boost::json::value(*value) : boost::json::value(nullptr);
}

// The date member appears only when the notification has a date, and a date outside the allowed
// range becomes null. userInfo is copied, given the two added members, and then made safe as a
// whole.
boost::json::object responseRecord(const UNNotificationResponse& response) {
  const UNNotification& notification = response.notification;
  const UNNotificationContent& content = notification.content;
  boost::json::object record;
  record["identifier"] = notification.requestIdentifier;
  if (notification.date) record["date"] = valueOrNull(formatNotificationDate(*notification.date));
  record["title"] = valueOrNull(content.title);
  record["subtitle"] = valueOrNull(content.subtitle);
  record["body"] = valueOrNull(content.body);
  record["badge"] = valueOrNull(content.badge);
  record["sound"] = valueOrNull(content.sound);
  record["category"] = valueOrNull(content.categoryIdentifier);
  record["thread-id"] = valueOrNull(content.threadIdentifier);
  boost::json::object userInfo = content.userInfo;
  // These assignments overwrite any members with the same names in the notification's own
  // userInfo.
  userInfo["userInteraction"] = 1;
  userInfo["actionIdentifier"] = response.actionIdentifier;
  record["userInfo"] = jsonSafe(userInfo);
  record["actionIdentifier"] = response.actionIdentifier;
  if (response.isTextInputResponse()) record["userText"] = *response.userText;
  return record;
}

}  // namespace

PushNotificationModule::PushNotificationModule(boost::json::value launchOptions,
                                               DeviceIdentifiers& identifiers)
    : launchOptions_(std::move(launchOptions)),
      identifiers_(identifiers),
      queue_(newSerialQueue("quorin.PushNotifications")) {
  // The newest module becomes live, replacing any older module.
  liveModule().set(this);
}

// Runs the same drain as invalidate, so pending handlers are completed even for a module that was
// never invalidated; a second drain finds pending_ empty.
PushNotificationModule::~PushNotificationModule() { shutDown(); }

std::vector<MethodSpec> PushNotificationModule::methods() const {
  return {{"getInitialNotification", MethodKind::Promise},
          {"finishRemoteNotification", MethodKind::Promise}};
}

void PushNotificationModule::didRegisterForRemoteNotificationsWithDeviceToken(
    std::string_view deviceToken) {
  // The raw token bytes are hex-encoded in publishDeviceToken before they reach the script.
  liveModule().with([&](PushNotificationModule& module) { module.publishDeviceToken(deviceToken); });
}

void PushNotificationModule::didFailToRegisterForRemoteNotificationsWithError(const SystemError& error) {
  liveModule().with([&](PushNotificationModule& module) { module.publishRegistrationError(error); });
}

void PushNotificationModule::didReceiveRemoteNotification(boost::json::object payload,
                                                          FetchCompletionHandler handler) {
  // Three outcomes are possible: the module published the notification and kept the handler
  // (nullopt), the module had no listener and handed the handler back with an id, or no module was
  // live and nothing was relayed.
  std::optional<PendingFetch> unfinished;
  bool relayed = liveModule().with([&](PushNotificationModule& module) {
    unfinished = module.publishRemoteNotification(std::move(payload), std::move(handler));
  });
  // With no module, or no script listening, nobody could ever finish the
  // handler: finish it now (outside the lock, the handler is the system's).
  if (!relayed) unfinished = PendingFetch{"", std::move(handler)};
  // Both unfinished cases are completed as NoData right away.
  if (unfinished) finish(std::move(*unfinished), UIBackgroundFetchResult::NoData);
}

void PushNotificationModule::didReceiveNotificationResponse(const UNNotificationResponse& response) {
  liveModule().with([&](PushNotificationModule& module) { module.publishResponse(response); });
}

void PushNotificationModule::publishDeviceToken(std::string_view deviceToken) {
  sendEvent("remoteNotificationsRegistered", boost::json::object{{"deviceToken", hexEncode(deviceToken)}});
}

void PushNotificationModule::publishRegistrationError(const SystemError& error) {
  sendEvent("remoteNotificationRegistrationError",
            boost::json::object{{"message", error.localizedDescription},
                                {"code", error.code},
                                {"details", error.userInfo}});
}

std::optional<PushNotificationModule::PendingFetch> PushNotificationModule::publishRemoteNotification(
    boost::json::object payload, FetchCompletionHandler handler) {
  // The id is made even when nobody listens, so the trace of the immediate completion still names
  // it.
  std::string notificationId = identifiers_.newRandomUUID();
  if (!isObserved()) return PendingFetch{std::move(notificationId), std::move(handler)};
  {
    // Kept before the event leaves, so that the script's answer always finds it.
    MutexLock lock(pendingMutex_);
    pending_[notificationId] = std::move(handler);
  }
  // These members overwrite any members with the same names in the system's payload.
  payload["notificationId"] = notificationId;
  payload["remote"] = true;
  sendEvent("remoteNotificationReceived", std::move(payload));
  return std::nullopt;
}

void PushNotificationModule::publishResponse(const UNNotificationResponse& response) {
  sendEvent("localNotificationReceived", responseRecord(response));
}

void PushNotificationModule::invoke(std::string_view method, boost::json::array arguments,
                                    Responder responder) {
  if (method == "getInitialNotification") {
    // The remote key is checked before the local key, and a member that is null is skipped. Launch
    // options that are not an object resolve null.
    if (const boost::json::object* options = launchOptions_.if_object()) {
      for (std::string_view key : {kRemoteNotificationKey, kLocalNotificationKey}) {
        const boost::json::value* notification = options->if_contains(key);
        if (notification != nullptr && !notification->is_null()) {
          // The stored notification is resolved as it is, without passing through jsonSafe.
          responder.resolve(*notification);
          return;
        }
      }
    }
    responder.resolve(nullptr);
  } else if (method == "finishRemoteNotification") {
    finishRemoteNotification(arguments, std::move(responder));
  } else {
    // Every operation of this module is promise-style.
    responder.reject(script_error_codes::kUnknownMethod, "PushNotifications has no operation " + std::string(method) + ".");
  }
}

void PushNotificationModule::finishRemoteNotification(const boost::json::array& arguments,
                                                      Responder responder) {
  // Exactly two text arguments are required, the id and then the result text; anything else is
  // rejected before any lookup.
  if (arguments.size() != 2 || !arguments[0].is_string() || !arguments[1].is_string()) {
    responder.reject(script_error_codes::kInvalidArgument,
                     "finishRemoteNotification expects (notificationId: string, result: string).");
    return;
  }
  std::string_view notificationId = arguments[0].get_string();
  std::string_view text = arguments[1].get_string();
  std::optional<UIBackgroundFetchResult> result = resultFromText(text);
  if (!result) {
    logMessage(LogLevel::Warning, "PushNotifications.finishRemoteNotification: result \"" +
                                      std::string(text) + "\" is not newData, noData or failed");
    // The handler stays in pending_, so a later call with a valid result can still complete it;
    // otherwise shutDown completes it with NoData.
    responder.resolve(nullptr);
    return;
  }
  std::optional<PendingFetch> fetch;
  {
    MutexLock lock(pendingMutex_);
    // A string_view lookup works because pending_ uses the transparent std::less<> comparator.
    auto it = pending_.find(notificationId);
    if (it != pending_.end()) {
      // The handler is moved out and erased under the lock, then completed after the lock is
      // released, so the system's handler never runs while pendingMutex_ is held.
      fetch = PendingFetch{it->first, std::move(it->second)};
      pending_.erase(it);
    }
  }
  // This covers an unknown id and a second finish for the same id; the first finish has already
  // removed the entry.
  if (!fetch) {
    logMessage(LogLevel::Warning, "PushNotifications.finishRemoteNotification: no unfinished notification \"" +
                                      std::string(notificationId) + "\"");
  } else {
    finish(std::move(*fetch), *result);
  }
  // The promise resolves null in every case that passed the argument check, whether or not a
  // handler was found.
  responder.resolve(nullptr);
}

void PushNotificationModule::invalidate() { shutDown(); }

void PushNotificationModule::shutDown() {
  // The module leaves the live slot before draining, so no later relay can add to pending_ after
  // the swap.
  liveModule().clear(this);
  std::map<std::string, FetchCompletionHandler, std::less<>> unfinished;
  {
    MutexLock lock(pendingMutex_);
    // Swapping under the lock takes every pending handler at once, and they are completed outside
    // the lock.
    unfinished.swap(pending_);
  }
  for (auto& [notificationId, handler] : unfinished) {
    // Handlers are completed in key order, each with NoData.
    finish(PendingFetch{notificationId, std::move(handler)}, UIBackgroundFetchResult::NoData);
  }
}

void PushNotificationModule::finish(PendingFetch fetch, UIBackgroundFetchResult result) {
  // A handler that reached no module was never given an id.
  boost::json::value notificationId = fetch.notificationId.empty()
                                          ? boost::json::value(nullptr)
                                          : boost::json::value(fetch.notificationId);
  Trace::record({{"op", "fetchCompletion"},
                 {"notificationId", std::move(notificationId)},
                 {"result", fetchResultText(result)}});
  // An empty handler is traced but not called.
  if (fetch.handler) fetch.handler(result);
}

std::unique_ptr<ScriptModule> newPushNotificationModule(const ModuleContext& context) {
  // The device identifiers come from the runtime environment and supply the random ids for fetch
  // handlers.
  return std::make_unique<PushNotificationModule>(context.launchOptions,
                                                  context.environment.deviceIdentifiers);
}

}  // namespace quorin
