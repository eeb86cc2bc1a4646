#include "shell/events_feeder.h"

#include <glib.h>

#include <cstdio>
#include <utility>

#include "base/notification_hub.h"
#include "base/mutex.h"
#include "base/run_loop.h"
#include "base/task_queue.h"
#include "frameworks/application.h"
#include "frameworks/script_root_view.h"
#include "frameworks/user_notification_center.h"
#include "runtime/script_bridge.h"
#include "base/trace.h"

namespace quorin {
namespace {

// An answer that is given at most once, from whichever thread calls first.
struct OnceAnswer {
  Mutex mutex;
  EventAnswer answer GUARDED_BY(mutex);

  void give(boost::json::object value) {
    EventAnswer once;
    {
      MutexLock lock(mutex);
      once = std::move(answer);
      answer = nullptr;
    }
    if (once) once(std::move(value));
  }
};

}  // namespace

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
    g_autoptr(GSource) source = g_idle_source_new();
    // The same priority as the run loop's other sources: a busy input or a
    // stream of tasks never starves it, nor it them.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_name(source, "events feeder");
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          Pump& pump = **static_cast<std::shared_ptr<Pump>*>(data);
          EventsFeeder* target = nullptr;
          {
            MutexLock innerLock(pump.mutex);
            pump.sourceId = 0;
            target = pump.feeder;
          }
          if (target != nullptr) target->pumpOnce();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Pump>(self), [](gpointer data) { delete static_cast<std::shared_ptr<Pump>*>(data); });
    self->sourceId = g_source_attach(source, MainRunLoop::shared().context());
  }
};

EventsFeeder::EventsFeeder(int fd, std::string inputName, UIApplication& application)
    : pump_(std::make_shared<Pump>()), application_(application), inputName_(std::move(inputName)) {
  reader_.emplace(fd, inputName_);
  pump_->feeder = this;
}

EventsFeeder::EventsFeeder(UIApplication& application)
    : pump_(std::make_shared<Pump>()), application_(application) {
  pump_->feeder = this;
}

EventsFeeder::~EventsFeeder() {
  ActivityTracker::shared().setIdleObserver(nullptr);
  {
    MutexLock lock(pump_->mutex);
    pump_->feeder = nullptr;
    if (pump_->sourceId != 0) g_source_remove(pump_->sourceId);
    pump_->sourceId = 0;
  }
  for (ForwardedEvent& event : forwarded_) {
    if (event.dropped) event.dropped();
  }
}

void EventsFeeder::start() {
  // The observer runs on whichever thread ended the last piece of work; the
  // line itself is always handled on the main thread, outside any task.
  ActivityTracker::shared().setIdleObserver([pump = pump_] { Pump::schedule(pump); });
  if (reader_) reader_->start([pump = pump_] { Pump::schedule(pump); });
  Pump::schedule(pump_);
}

void EventsFeeder::enqueue(ForwardedEvent event) {
  forwarded_.push_back(std::move(event));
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

void EventsFeeder::quitWhenIdle() {
  quitRequested_ = true;
  Pump::schedule(pump_);
}

void EventsFeeder::pumpOnce() {
  // Not idle: the end of the work in progress calls the observer again.
  if (stopped_ || !ActivityTracker::shared().idle()) return;
  if (quitRequested_) {
    stop();
    return;
  }
  // Lines wait for the root component; the end of an input that has nothing
  // left to deliver stops the app even when none ever starts.
  if (started_ && !forwarded_.empty()) {
    ForwardedEvent event = std::move(forwarded_.front());
    forwarded_.pop_front();
    if (event.toolAction) {
      event.toolAction();
    } else if (!deliverOne(event.event, std::move(event.answer))) {
      return;
    }
    Pump::schedule(pump_);
    return;
  }
  if (started_ && reader_) {
    if (std::optional<EventsReader::Line> line = reader_->take()) {
      if (line->tooLong) {
        std::fprintf(stderr, "quorin: %s: line %ld is longer than %zu bytes (skipped)\n", inputName_.c_str(),
                     line->number, kMaxEventLineBytes);
      } else if (EventLine parsed = parseEventLine(line->text); !parsed.event) {
        if (!parsed.errorMessage.empty()) {
          std::fprintf(stderr, "quorin: %s:%ld: %s\n", inputName_.c_str(), line->number,
                       parsed.errorMessage.c_str());
        }
      } else if (!deliverOne(*parsed.event, {})) {
        return;
      }
      // Back to the run loop before the next line.
      Pump::schedule(pump_);
      return;
    }
  }
  if (reader_ && reader_->atEnd()) {
    ScriptBridge* bridge = scriptBridgeOfApplication(application_);
    if (bridge == nullptr || !bridge->hasPendingTimers()) stop();
  }
}

bool EventsFeeder::deliverOne(const SystemEvent& event, EventAnswer answer) {
  if (!deliver(application_, event, std::move(answer))) {
    stop();  // quit: timers are dropped with the runtime
    return false;
  }
  // The next event goes to the new generation, once its root component runs.
  if (std::holds_alternative<system_event::Reload>(event)) started_ = false;
  return true;
}

ScriptBridge* scriptBridgeOfApplication(UIApplication& application) {
  UIWindow* window = application.keyWindow();
  if (window == nullptr || window->rootViewController() == nullptr) return nullptr;
  auto* rootView = dynamic_cast<ScriptRootView*>(window->rootViewController()->view());
  return rootView == nullptr ? nullptr : &rootView->bridge();
}

bool EventsFeeder::deliver(UIApplication& application, const SystemEvent& event, EventAnswer answer) {
  UIApplicationDelegate* delegate = application.delegate();
  // Each answer is given at most once, whoever calls the handler and however
  // often.
  auto pending = std::make_shared<OnceAnswer>();
  {
    MutexLock lock(pending->mutex);
    pending->answer = std::move(answer);
  }
  auto reply = [pending](boost::json::object value) { pending->give(std::move(value)); };
  bool answered = false;  // the branch answers by itself
  if (std::holds_alternative<system_event::Quit>(event)) {
    reply({{"delivered", true}});
    return false;
  }
  if (const auto* registered = std::get_if<system_event::Registered>(&event)) {
    if (delegate) delegate->didRegisterForRemoteNotificationsWithDeviceToken(application, registered->deviceToken);
  } else if (const auto* failed = std::get_if<system_event::RegistrationFailed>(&event)) {
    if (delegate) delegate->didFailToRegisterForRemoteNotificationsWithError(application, failed->error);
  } else if (const auto* remote = std::get_if<system_event::RemoteNotification>(&event)) {
    // The result is the app's answer to a background fetch that the host
    // does not schedule; it goes only to whoever forwarded the event.
    if (delegate) {
      answered = true;
      delegate->didReceiveRemoteNotification(application, remote->payload, [reply](UIBackgroundFetchResult result) {
        reply({{"fetchResult", fetchResultText(result)}});
      });
    } else {
      reply({{"fetchResult", fetchResultText(UIBackgroundFetchResult::NoData)}});
      answered = true;
    }
  } else if (const auto* response = std::get_if<system_event::NotificationResponse>(&event)) {
    answered = true;
    if (!application.notificationCenter().deliverNotificationResponse(response->response,
                                                                      [reply] { reply({{"completed", true}}); })) {
      reply({{"completed", false}});
    }
  } else if (const auto* present = std::get_if<system_event::WillPresent>(&event)) {
    answered = true;
    if (!application.notificationCenter().presentNotificationInForeground(
            present->notification,
            [reply](UNNotificationPresentationOptions options) { reply({{"presentationOptions", options}}); })) {
      reply({{"presentationOptions", 0}});
    }
  } else if (const auto* open = std::get_if<system_event::OpenURL>(&event)) {
    bool result = false;
    if (delegate) {
      result = delegate->openURL(application, open->url, open->options);
      Trace::record({{"op", "openURL.return"}, {"result", result}});
    }
    reply({{"handled", result}});
    answered = true;
  } else if (std::holds_alternative<system_event::MemoryWarning>(event)) {
    application.notificationHub().post(kMemoryWarningNotification);
  } else if (std::holds_alternative<system_event::Reload>(event)) {
    if (ScriptBridge* bridge = scriptBridgeOfApplication(application)) bridge->reload();
  }
  if (!answered) reply({{"delivered", true}});
  return true;
}

}  // namespace quorin
