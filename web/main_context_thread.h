#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/posted_task_source.h"

namespace quorin::web {

// A thread of its own running a GLib main context of its own, pushed as that
// thread's default context, so that GIO and libsoup objects made on it attach
// their sources there. The thread carries a system name (`top -H`, debuggers).
//
// post() may be called from any thread; tasks run on the thread, in the order
// they were posted, each to its end before the next. Tasks posted here do not
// count as work for the host's idle rule: open requests and sockets are not
// work. Destroying the object (from any other thread) runs the tasks already
// posted, then stops the loop and joins the thread.
class MainContextThread {
 public:
  // `name` is the system thread name: at most 15 bytes ("quorin.network").
  explicit MainContextThread(std::string name);
  ~MainContextThread();
  MainContextThread(const MainContextThread&) = delete;
  MainContextThread& operator=(const MainContextThread&) = delete;

  void post(std::function<void()> task);
  // Posts `task` and waits for it to have run. Never from the thread itself.
  void runAndWait(const std::function<void()>& task);
  // True on the thread.
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }
  GMainContext* context() const { return context_; }

 private:
  void run();

  const std::string name_;
  GMainContext* const context_;
  GMainLoop* const loop_;
  // One source for every post, attached for the thread's life. A dispatch
  // runs the tasks queued when it begins; those they post wait for the next
  // round, so other sources of the context are not starved.
  std::unique_ptr<PostedTaskSource> tasks_;
  std::thread thread_;  // last: starts once the fields above exist
};

}  // namespace quorin::web
