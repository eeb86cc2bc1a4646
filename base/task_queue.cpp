#include "base/task_queue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace quorin {

struct ActivityTracker::State {
  mutable std::mutex mutex;
  long count = 0;                   // guarded by mutex
  std::function<void()> observer;  // guarded by mutex
};

ActivityTracker& ActivityTracker::shared() {
  static ActivityTracker* tracker = new ActivityTracker();
  return *tracker;
}

ActivityTracker::State& ActivityTracker::state() const {
  static State* state = new State();
  return *state;
}

void ActivityTracker::begin() {
  std::lock_guard lock(state().mutex);
  ++state().count;
}

void ActivityTracker::end() {
  std::function<void()> observer;
  {
    std::lock_guard lock(state().mutex);
    if (--state().count == 0) observer = state().observer;
  }
  if (observer) observer();
}

bool ActivityTracker::idle() const {
  std::lock_guard lock(state().mutex);
  return state().count == 0;
}

void ActivityTracker::setIdleObserver(std::function<void()> observer) {
  std::lock_guard lock(state().mutex);
  state().observer = std::move(observer);
}

void runPostedTask(Task task) {
  task();
  task = nullptr;
  ActivityTracker::shared().end();
}

ActivityToken::ActivityToken() { ActivityTracker::shared().begin(); }

ActivityToken::ActivityToken(ActivityToken&& other) noexcept : live_(other.live_) {
  other.live_ = false;
}

ActivityToken::~ActivityToken() {
  if (live_) ActivityTracker::shared().end();
}

namespace {

class SerialQueue final : public TaskQueue {
 public:
  explicit SerialQueue(std::string label) : label_(std::move(label)), thread_([this] { runLoop(); }) {}

  ~SerialQueue() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void post(Task task) override {
    ActivityTracker::shared().begin();
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

  bool isCurrent() const override { return std::this_thread::get_id() == thread_.get_id(); }
  const std::string& label() const override { return label_; }

 private:
  void runLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      if (tasks_.empty()) return;  // stopping, and everything posted has run
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      runPostedTask(std::move(task));
      lock.lock();
    }
  }

  const std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;  // guarded by mutex_
  bool stopping_ = false;   // guarded by mutex_
  std::thread thread_;      // last: starts after the fields above exist
};

}  // namespace

std::unique_ptr<TaskQueue> newSerialQueue(std::string label) {
  return std::make_unique<SerialQueue>(std::move(label));
}

}  // namespace quorin
