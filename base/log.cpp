#include "base/log.h"

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <glog/logging.h>

#include "base/mutex.h"

namespace quorin {

namespace {

struct Capture {
  Mutex mutex;
  // The active test sink, or null.
  std::shared_ptr<LogCapture::Sink> sink GUARDED_BY(mutex);
};

Capture& capture() {
  static Capture* state = new Capture();
  return *state;
}

std::shared_ptr<LogCapture::Sink> currentSink() {
  Capture& state = capture();
  MutexLock lock(state.mutex);
  return state.sink;
}

bool environmentNames(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace

void initializeLogging(const char* argv0) {
  static std::once_flag once;
  std::call_once(once, [argv0] {
    // glog has already taken its flags' defaults from the GLOG_ variables;
    // only where none chooses a destination do logs go to standard error
    // instead of files in /tmp.
    if (!environmentNames("GLOG_logtostderr") && !environmentNames("GLOG_log_dir") &&
        !environmentNames("GLOG_alsologtostderr")) {
      FLAGS_logtostderr = true;
    }
    google::InitGoogleLogging(argv0 != nullptr ? argv0 : "quorin");
  });
}

void logMessage(LogLevel level, std::string_view message) {
  if (auto sink = currentSink()) {
    (*sink)(level, false, message);
    return;
  }
  switch (level) {
    case LogLevel::Error:
      LOG(ERROR) << message;
      break;
    case LogLevel::Warning:
      LOG(WARNING) << message;
      break;
    case LogLevel::Info:
      LOG(INFO) << message;
      break;
    case LogLevel::Trace:
      if (VLOG_IS_ON(1)) LOG(INFO) << "[trace] " << message;
      break;
  }
}

void systemLog(std::string_view message) {
  if (auto sink = currentSink()) {
    (*sink)(LogLevel::Info, true, message);
    return;
  }
  std::string line = program_invocation_short_name;
  line += ": ";
  line.append(message);
  line += '\n';
  // One write, so that lines of different threads do not interleave.
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere left to report to
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

void LogCapture::set(Sink sink) {
  Capture& state = capture();
  MutexLock lock(state.mutex);
  if (sink) {
    state.sink = std::make_shared<Sink>(std::move(sink));
  } else {
    state.sink.reset();
  }
}

}  // namespace quorin
