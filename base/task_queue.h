#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorin {

using Task = std::function<void()>;

// A queue of tasks run one at a time, in the order they were posted, each to
// its end before the next starts. post() may be called from any thread,
// including from a task of the same queue.
class TaskQueue {
 public:
  TaskQueue() = default;
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;
  virtual ~TaskQueue() = default;

  virtual void post(Task task) = 0;
  // True on the thread that is running this queue's tasks right now.
  virtual bool isCurrent() const = 0;
  virtual const std::string& label() const = 0;
  // Whether tasks posted to the queue wait to run (the one running not
  // counted). A hint for a task that would rather run after what is
  // already queued; false where the queue cannot tell. Any thread.
  virtual bool hasWaitingTasks() const { return false; }
};

// A serial queue with a thread of its own. Destroying it runs the tasks
// already posted, then joins the thread. Every posted task counts as work in
// progress for the ActivityTracker until it has run.
std::unique_ptr<TaskQueue> newSerialQueue(std::string label);

// The process-wide activity count behind the host's idle rule: every task
// posted to any queue of the host (main thread, JavaScript thread, module
// queues) counts from its post until it has run, and so does a reply on its
// way back to the script. Thread-safe.
class ActivityTracker {
 public:
  static ActivityTracker& shared();

  void begin();
  void end();
  // True when no work is in progress.
  bool idle() const;
  // Called (on the thread that ended the last piece of work) each time the
  // count drops to zero. One observer; the shell's event feeder.
  void setIdleObserver(std::function<void()> observer);

 private:
  ActivityTracker() = default;
  struct State;
  State& state() const;
};

// Runs a task taken off a queue, destroys it (its captured state goes before
// the activity ends) and ends the activity its post began. Queue
// implementations call it without holding their lock.
void runPostedTask(Task task);

// RAII form of begin()/end(), movable so it can ride along with a task.
class ActivityToken {
 public:
  ActivityToken();
  ActivityToken(ActivityToken&& other) noexcept;
  ActivityToken& operator=(ActivityToken&&) = delete;
  ActivityToken(const ActivityToken&) = delete;
  ~ActivityToken();

 private:
  bool live_ = true;
};

}  // namespace quorin
