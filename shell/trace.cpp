/*
 * Keeps one process-wide JSON-lines trace sink behind a mutex: open() replaces any earlier sink
 * with stdout (for "-") or a new file, record() writes each object as one line and flushes it at
 * once, and close() ends it; with no sink, record() does nothing.
 */
#include "shell/trace.h"

#include <cerrno>
#include <cstdio>

#include <boost/json/serialize.hpp>

#include "base/mutex.h"

namespace quorin {
namespace {

struct TraceState {
  Mutex mutex;
  FILE* file GUARDED_BY(mutex) = nullptr;
  bool ownsFile GUARDED_BY(mutex) = false;
};

TraceState& traceState() {
  // Allocated once and never freed, so the state stays valid for any thread that records late in
  // the process.
  static TraceState* state = new TraceState();
  return *state;
}

void closeLocked(TraceState& state) REQUIRES(state.mutex) {
  if (state.file == nullptr) return;
  // stdout is not ours to close, so it is only flushed.
  if (state.ownsFile) {
    std::fclose(state.file);
  } else {
    std::fflush(state.file);
  }
  state.file = nullptr;
  state.ownsFile = false;
}

}  // namespace

Status Trace::open(const std::string& path) {
  TraceState& state = traceState();
  MutexLock lock(state.mutex);
  closeLocked(state);
  if (path == "-") {
    state.file = stdout;
    return Status();
  }
  // "w" truncates an existing file; "e" is the glibc close-on-exec flag.
  FILE* file = std::fopen(path.c_str(), "we");
  if (file == nullptr) return posixError(FileAction::Write, path, errno);
  state.file = file;
  state.ownsFile = true;
  return Status();
}

void Trace::record(const boost::json::object& record) {
  TraceState& state = traceState();
  MutexLock lock(state.mutex);
  if (state.file == nullptr) return;
  std::string line = boost::json::serialize(record);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), state.file);
  std::fflush(state.file);
}

void Trace::close() {
  TraceState& state = traceState();
  MutexLock lock(state.mutex);
  closeLocked(state);
}

}  // namespace quorin
