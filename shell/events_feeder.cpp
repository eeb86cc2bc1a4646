#include "shell/events_feeder.h"

#include <glib.h>

#include <cstdio>
#include <utility>

#include "base/notification_hub.h"
#include "base/mutex.h"
#include "base/run_loop.h"
#include "base/task_queue.h"
#include "platform/system/application.h"
#include "platform/system/script_root_view.h"
#include "platform/system/user_notification_center.h"
#include "runtime/script_bridge.h"
#include "shell/trace.h"

namespace quorin {

// The feeder's GLib source, scheduled from any thread (the idle observer) and
// dispatched on the main run loop. At most one is pending; it is a source,
// not a posted task, so it does not count as work itself.
struct EventsFeeder::Pump {
  Mutex mutex;
  EventsFeeder* feeder GUARDED_BY(mutex) = nullptr;  // null once the feeder is gone
  unsigned sourceId GUARDED_BY(mutex) = 0;           // the pending source, or 0

  static void schedule(const std::shared_ptr<Pump>& self) {
    MutexLock lock(self->mutex);
    if (self->feeder == nullptr || self->sourceId != 0) return;
    GSource* source = g_idle_source_new();
    // The same priority as the run loop's other sources: a busy input or a
    // stream of tasks never starves it, nor it them.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_name(source, "events feeder");
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          Pump& pump = **static_cast<std::shared_ptr<Pump>*>(data);
          EventsFeeder* feeder = nullptr;
          {
            MutexLock innerLock(pump.mutex);
            pump.sourceId = 0;
            feeder = pump.feeder;
          }
          if (feeder != nullptr) feeder->pumpOnce();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Pump>(self), [](gpointer data) { delete static_cast<std::shared_ptr<Pump>*>(data); });
    self->sourceId = g_source_attach(source, MainRunLoop::shared().context());
    g_source_unref(source);
  }
};

EventsFeeder::EventsFeeder(int fd, std::string inputName, UIApplication& application)
    : pump_(std::make_shared<Pump>()), reader_(fd, inputName), application_(application),
      inputName_(std::move(inputName)) {
  pump_->feeder = this;
}

EventsFeeder::~EventsFeeder() {
  ActivityTracker::shared().setIdleObserver(nullptr);
  MutexLock lock(pump_->mutex);
  pump_->feeder = nullptr;
  if (pump_->sourceId != 0) g_source_remove(pump_->sourceId);
  pump_->sourceId = 0;
}

void EventsFeeder::start() {
  // The observer runs on whichever thread ended the last piece of work; the
  // line itself is always handled on the main thread, outside any task.
  ActivityTracker::shared().setIdleObserver([pump = pump_] { Pump::schedule(pump); });
  reader_.start([pump = pump_] { Pump::schedule(pump); });
  Pump::schedule(pump_);
}

void EventsFeeder::rootComponentStarted() {
  started_ = true;
  Pump::schedule(pump_);
}

void EventsFeeder::stop() {
  stopped_ = true;
  MainRunLoop::shared().stop();
}

void EventsFeeder::pumpOnce() {
  // Not idle: the end of the work in progress calls the observer again.
  if (stopped_ || !ActivityTracker::shared().idle()) return;
  // Lines wait for the root component; the end of an input that has nothing
  // left to deliver stops the app even when none ever starts.
  if (started_) {
    if (std::optional<EventsReader::Line> line = reader_.take()) {
      if (line->tooLong) {
        std::fprintf(stderr, "quorin: %s: line %ld is longer than %zu bytes (skipped)\n", inputName_.c_str(),
                     line->number, kMaxEventLineBytes);
      } else if (EventLine parsed = parseEventLine(line->text); !parsed.event) {
        if (!parsed.errorMessage.empty()) {
          std::fprintf(stderr, "quorin: %s:%ld: %s\n", inputName_.c_str(), line->number,
                       parsed.errorMessage.c_str());
        }
      } else if (!deliver(application_, *parsed.event)) {
        stop();  // quit: timers are dropped with the runtime
        return;
      }
      // Back to the run loop before the next line.
      Pump::schedule(pump_);
      return;
    }
  }
  if (reader_.atEnd()) {
    ScriptBridge* bridge = scriptBridgeOfApplication(application_);
    if (bridge == nullptr || !bridge->hasPendingTimers()) stop();
  }
}

ScriptBridge* scriptBridgeOfApplication(UIApplication& application) {
  UIWindow* window = application.keyWindow();
  if (window == nullptr || window->rootViewController() == nullptr) return nullptr;
  auto* rootView = dynamic_cast<ScriptRootView*>(window->rootViewController()->view());
  return rootView == nullptr ? nullptr : &rootView->bridge();
}

bool EventsFeeder::deliver(UIApplication& application, const SystemEvent& event) {
  UIApplicationDelegate* delegate = application.delegate();
  if (std::holds_alternative<system_event::Quit>(event)) return false;
  if (const auto* registered = std::get_if<system_event::Registered>(&event)) {
    if (delegate) delegate->didRegisterForRemoteNotificationsWithDeviceToken(application, registered->deviceToken);
  } else if (const auto* failed = std::get_if<system_event::RegistrationFailed>(&event)) {
    if (delegate) delegate->didFailToRegisterForRemoteNotificationsWithError(application, failed->error);
  } else if (const auto* remote = std::get_if<system_event::RemoteNotification>(&event)) {
    // The system's side of the handler keeps nothing: the result is the
    // app's answer to a background fetch that the host does not schedule.
    if (delegate) delegate->didReceiveRemoteNotification(application, remote->payload, [](UIBackgroundFetchResult) {});
  } else if (const auto* response = std::get_if<system_event::NotificationResponse>(&event)) {
    application.notificationCenter().deliverNotificationResponse(response->response);
  } else if (const auto* present = std::get_if<system_event::WillPresent>(&event)) {
    application.notificationCenter().presentNotificationInForeground(present->notification);
  } else if (const auto* open = std::get_if<system_event::OpenURL>(&event)) {
    if (delegate) {
      bool result = delegate->openURL(application, open->url, open->options);
      Trace::record({{"op", "openURL.return"}, {"result", result}});
    }
  } else if (std::holds_alternative<system_event::MemoryWarning>(event)) {
    NotificationHub::shared().post(kMemoryWarningNotification);
  } else if (std::holds_alternative<system_event::Reload>(event)) {
    if (ScriptBridge* bridge = scriptBridgeOfApplication(application)) bridge->reload();
  }
  return true;
}

}  // namespace quorin
