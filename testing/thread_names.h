#pragma once

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "base/thread_name.h"
#include "testing/file_contents.h"

namespace quorin::testing {

// The kernel's id of the calling thread (its entry under /proc/self/task).
inline pid_t currentKernelThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The name the kernel shows for thread `tid` of this process (what top -H
// prints), without the line's end; empty when there is no such thread.
inline std::string threadNameFromProc(pid_t tid) {
  std::string name = slurp("/proc/self/task/" + std::to_string(tid) + "/comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The calling thread's name as pthread_getname_np() reads it.
inline std::string currentThreadName() {
  char name[kMaxThreadNameLength + 1] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

}  // namespace quorin::testing
