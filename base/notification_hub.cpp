#include "base/notification_hub.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/mutex.h"

namespace quorin {
namespace {

struct Observer {
  NotificationHub::ObserverId id;
  std::string name;
  std::shared_ptr<std::function<void()>> callback;
};

struct HubState {
  Mutex mutex;
  NotificationHub::ObserverId nextId GUARDED_BY(mutex) = 1;
  std::vector<Observer> observers GUARDED_BY(mutex);
};

HubState& hubState() {
  static HubState* state = new HubState();
  return *state;
}

}  // namespace

NotificationHub& NotificationHub::shared() {
  static NotificationHub* hub = new NotificationHub();
  return *hub;
}

NotificationHub::ObserverId NotificationHub::addObserver(std::string name, std::function<void()> observer) {
  HubState& state = hubState();
  MutexLock lock(state.mutex);
  ObserverId id = state.nextId++;
  state.observers.push_back({id, std::move(name), std::make_shared<std::function<void()>>(std::move(observer))});
  return id;
}

void NotificationHub::removeObserver(ObserverId id) {
  HubState& state = hubState();
  MutexLock lock(state.mutex);
  std::erase_if(state.observers, [id](const Observer& o) { return o.id == id; });
}

void NotificationHub::post(std::string_view name) {
  // Observers run outside the lock, from a snapshot, so that they may add or
  // remove observers; one removed meanwhile is still called this once.
  std::vector<std::shared_ptr<std::function<void()>>> callbacks;
  {
    HubState& state = hubState();
    MutexLock lock(state.mutex);
    for (const Observer& o : state.observers) {
      if (o.name == name) callbacks.push_back(o.callback);
    }
  }
  for (const auto& callback : callbacks) (*callback)();
}

}  // namespace quorin
