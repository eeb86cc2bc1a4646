#include "shell/termination.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "base/run_loop.h"
#include "base/thread_name.h"

namespace quorin {
namespace {

std::atomic<const char*> gWaitingFor{"the launch did not finish"};

// Waits for `signals` until `deadline`; any that arrive meanwhile are taken
// and ignored (the stop is already under way).
void waitUntil(const sigset_t& signals, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec timeout{static_cast<time_t>(seconds.count()),
                     static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count())};
    ::sigtimedwait(&signals, nullptr, &timeout);
  }
}

}  // namespace

void setStopWaitingFor(const char* what) { gWaitingFor.store(what); }

void endOnTerminationSignals(std::chrono::milliseconds grace) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, grace] {
    nameCurrentThread("signals");
    int received = 0;
    while (sigwait(&signals, &received) != 0) {
    }
    MainRunLoop::shared().stop();
    // The message is made now: once the grace has passed another thread may
    // hold the allocator's or stdio's locks, so only write() is used then.
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(grace.count()) / 1000);
    const std::string prefix = "quorin: the stop after " + std::string(received == SIGINT ? "SIGINT" : "SIGTERM") +
                               " did not finish within " + seconds + " s: ";
    const std::string suffix = "; exiting\n";
    waitUntil(signals, std::chrono::steady_clock::now() + grace);
    const char* what = gWaitingFor.load();
    for (std::string_view part : {std::string_view(prefix), std::string_view(what), std::string_view(suffix)}) {
      ssize_t ignored = ::write(STDERR_FILENO, part.data(), part.size());
      (void)ignored;
    }
    ::_exit(1);
  }).detach();
}

}  // namespace quorin
