/*
 * Keeps a single process-wide trace sink behind a mutex. open() replaces any open sink with a file
 * or standard output, record() appends one serialized JSON line and flushes it, and close() ends
 * the sink. The atomic open flag mirrors file != nullptr and changes only while the mutex is held,
 * so enabled() can read it without taking the lock.
 */
#include "base/trace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <boost/json/serialize.hpp>

#include "base/mutex.h"

namespace quorin {
namespace {

struct TraceState {
  Mutex mutex;
  FILE* file GUARDED_BY(mutex) = nullptr;
  bool ownsFile GUARDED_BY(mutex) = false;
  std::string name GUARDED_BY(mutex);   // the path as given, for messages
  bool failed GUARDED_BY(mutex) = false;  // a write failed (reported once)
  std::atomic<bool> open{false};          // file != nullptr, read without the lock
};

TraceState& traceState() {
  static TraceState* state = new TraceState();
  return *state;
}

void closeLocked(TraceState& state) REQUIRES(state.mutex) {
  if (state.file == nullptr) return;
  // Standard output, opened with "-", is flushed but not closed, since ownsFile is false for it.
  if (state.ownsFile) {
    std::fclose(state.file);
  } else {
    std::fflush(state.file);
  }
  state.file = nullptr;
  state.open.store(false, std::memory_order_relaxed);
  state.ownsFile = false;
  // Resetting failed lets a reopened trace report its first lost record again.
  state.failed = false;
}

}  // namespace

Status Trace::open(const std::string& path) {
  TraceState& state = traceState();
  MutexLock lock(state.mutex);
  closeLocked(state);
  state.name = path;
  if (path == "-") {
    state.file = stdout;
    state.open.store(true, std::memory_order_relaxed);
    return Status();
  }
  // "w" truncates an existing file. On failure the error comes from posixError with
  // FileAction::Write; a missing directory, for example, gives code 4.
  FILE* file = std::fopen(path.c_str(), "we");
  if (file == nullptr) return posixError(FileAction::Write, path, errno);
  state.file = file;
  state.open.store(true, std::memory_order_relaxed);
  state.ownsFile = true;
  return Status();
}

void Trace::record(const boost::json::object& record) {
  TraceState& state = traceState();
  MutexLock lock(state.mutex);
  if (state.file == nullptr) return;
  std::string line = boost::json::serialize(record);
  line.push_back('\n');
  // Clearing errno first means a failure that sets no errno is reported as EIO rather than as a
  // stale value.
  errno = 0;
  bool written = std::fwrite(line.data(), 1, line.size(), state.file) == line.size();
  // fflush runs even when fwrite fell short, and the record counts as written only if both
  // succeed.
  written = std::fflush(state.file) == 0 && written;
  if (!written && !state.failed) {
    // Once: the trace goes on being written, for a failure that passes.
    state.failed = true;
    std::fprintf(stderr, "quorin: --trace %s: records are lost: %s\n", state.name.c_str(),
                 std::strerror(errno != 0 ? errno : EIO));
    // Clearing the stream's error indicator lets each later record be judged by its own write.
    std::clearerr(state.file);
  } else if (!written) {
    std::clearerr(state.file);
  }
}

// The relaxed load may lag an open() or close() on another thread by one record, which is the race
// the header allows.
bool Trace::enabled() { return traceState().open.load(std::memory_order_relaxed); }

void Trace::close() {
  TraceState& state = traceState();
  MutexLock lock(state.mutex);
  closeLocked(state);
}

}  // namespace quorin
