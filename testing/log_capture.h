#pragma once

#include <string_view>
#include <utility>

#include "base/log.h"

namespace quorin::testing {

// While an instance lives, every logMessage() and systemLog() call of the
// process is handed to `sink` (system log lines with `isSystemLog`) instead
// of being written. One at a time.
class ScopedLogCapture {
 public:
  using Sink = LogCapture::Sink;
  explicit ScopedLogCapture(Sink sink) { LogCapture::set(std::move(sink)); }
  ~ScopedLogCapture() { LogCapture::set(nullptr); }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
};

}  // namespace quorin::testing
