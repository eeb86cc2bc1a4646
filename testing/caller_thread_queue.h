#pragma once

#include <string>
#include <thread>

#include "base/task_queue.h"

namespace quorin::testing {

// A TaskQueue whose thread is the one that made it: a test drives the code
// that must run on its queue straight from the test's thread, and that
// code's isCurrent() checks hold. post() runs the task at once, on the
// posting thread.
class CallerThreadQueue final : public TaskQueue {
 public:
  explicit CallerThreadQueue(std::string label = "caller") : label_(std::move(label)) {}

  void post(Task task) override {
    ActivityTracker::shared().begin();
    runPostedTask(std::move(task));
  }
  bool isCurrent() const override { return std::this_thread::get_id() == owner_; }
  const std::string& label() const override { return label_; }

 private:
  const std::string label_;
  const std::thread::id owner_ = std::this_thread::get_id();
};

}  // namespace quorin::testing
