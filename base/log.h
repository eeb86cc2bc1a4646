#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorin {

// The script runtime's log facility. Levels from the highest down; `Trace` is
// the lowest. Written through glog (flags from GLOG_ environment variables):
// Error -> ERROR, Warning -> WARNING, Info -> INFO, Trace -> INFO with a
// "[trace] " prefix and only when verbose logging (GLOG_v >= 1) is on.
// May be called from any thread.
enum class LogLevel { Error, Warning, Info, Trace };

void logMessage(LogLevel level, std::string_view message);

// Sets up glog for the process, once, at the start of main (main thread):
// logs go to standard error unless a GLOG_ environment variable (e.g.
// GLOG_log_dir, GLOG_logtostderr) says otherwise; GLOG_v, GLOG_minloglevel
// and the other GLOG_ variables are honoured. Later calls do nothing.
void initializeLogging(const char* argv0);

// One line to the system log (standard error, the process name first).
// May be called from any thread.
void systemLog(std::string_view message);

namespace testing {
class ScopedLogCapture;
}  // namespace testing

// Where logMessage() and systemLog() hand their lines instead of writing
// them, while a test captures them: only testing::ScopedLogCapture
// (testing/log_capture.h) can set it.
class LogCapture {
 public:
  using Sink = std::function<void(LogLevel level, bool isSystemLog, std::string_view message)>;

 private:
  friend class testing::ScopedLogCapture;
  // Every line of the process goes to `sink` (system log lines with
  // `isSystemLog`); an empty sink writes them again. Any thread.
  static void set(Sink sink);
};

}  // namespace quorin
