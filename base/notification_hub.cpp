#include "base/notification_hub.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "base/mutex.h"

namespace quorin {
namespace {

struct Observer {
  NotificationHub::ObserverId id;
  std::string name;
  std::function<void()> callback;
  // Set under the hub's mutex by removeObserver; post checks it before each
  // call.
  bool removed = false;
  // The threads calling it right now (one entry per call in progress);
  // guarded by the hub's mutex.
  std::vector<std::thread::id> callers;
};

}  // namespace

struct NotificationHub::State {
  Mutex mutex;
  CondVar callEnded;  // a call of some observer ended
  NotificationHub::ObserverId nextId GUARDED_BY(mutex) = 1;
  std::vector<std::shared_ptr<Observer>> observers GUARDED_BY(mutex);
};

NotificationHub::NotificationHub() : state_(std::make_unique<State>()) {}

NotificationHub::~NotificationHub() = default;

NotificationHub::ObserverId NotificationHub::addObserver(std::string name, std::function<void()> observer) {
  State& state = *state_;
  MutexLock lock(state.mutex);
  ObserverId id = state.nextId++;
  auto entry = std::make_shared<Observer>();
  entry->id = id;
  entry->name = std::move(name);
  entry->callback = std::move(observer);
  state.observers.push_back(std::move(entry));
  return id;
}

void NotificationHub::removeObserver(ObserverId id) {
  State& state = *state_;
  MutexLock lock(state.mutex);
  auto found = std::find_if(state.observers.begin(), state.observers.end(),
                            [id](const std::shared_ptr<Observer>& o) { return o->id == id; });
  if (found == state.observers.end()) return;
  std::shared_ptr<Observer> observer = std::move(*found);
  state.observers.erase(found);
  observer->removed = true;
  const std::thread::id self = std::this_thread::get_id();
  while (!std::all_of(observer->callers.begin(), observer->callers.end(),
                      [self](std::thread::id caller) { return caller == self; })) {
    state.callEnded.wait(state.mutex);
  }
}

void NotificationHub::post(std::string_view name) {
  // Observers run outside the lock, from a snapshot, so that they may add or
  // remove observers; each is checked again just before its call, so one
  // removed meanwhile is passed over.
  State& state = *state_;
  std::vector<std::shared_ptr<Observer>> matching;
  {
    MutexLock lock(state.mutex);
    for (const auto& o : state.observers) {
      if (o->name == name) matching.push_back(o);
    }
  }
  const std::thread::id self = std::this_thread::get_id();
  for (const auto& observer : matching) {
    {
      MutexLock lock(state.mutex);
      if (observer->removed) continue;
      observer->callers.push_back(self);
    }
    observer->callback();
    {
      MutexLock lock(state.mutex);
      observer->callers.erase(std::find(observer->callers.begin(), observer->callers.end(), self));
    }
    state.callEnded.notifyAll();
  }
}

}  // namespace quorin
