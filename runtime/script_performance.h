#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <chrono>
#include <cstddef>
#include <deque>

#include "runtime/protected_value.h"

namespace quorin::script {

// The `performance` global of one generation: now() (milliseconds since the
// generation began, from the monotonic clock, to the nanosecond), timeOrigin
// (that beginning, in milliseconds of the Unix epoch), toJSON(), and the
// User Timing entries: mark(name, {startTime, detail}), measure(name,
// startMarkOrOptions, endMark), getEntries(), getEntriesByType(type),
// getEntriesByName(name, type), clearMarks(name), clearMeasures(name).
//
// Entries are plain objects {name, entryType, startTime, duration, detail};
// the lists give each entry as the object mark() or measure() returned, in
// the order of their startTime. A measure that names a mark takes that name's
// latest mark; an unknown mark is a SyntaxError DOMException, a negative time
// a TypeError, as on the web. `detail` is kept as given (not copied). At most
// kMaxEntries marks and measures are kept: beyond, the oldest goes (the web
// keeps them all; a script that marks in a loop and never clears would
// otherwise grow without bound). JavaScript thread only.
class ScriptPerformance {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxEntries = 10'000;

  explicit ScriptPerformance(JSGlobalContextRef ctx);
  ~ScriptPerformance();
  ScriptPerformance(const ScriptPerformance&) = delete;
  ScriptPerformance& operator=(const ScriptPerformance&) = delete;

  // Defines `performance` on the global object.
  void install();

  // What performance.now() says of `time`.
  double millisecondsAt(Clock::time_point time) const;

 private:
  struct Entry {
    JSStringRef name;  // retained
    bool isMark;
    double startTime;
    ProtectedValue object;
  };

  static ScriptPerformance* current();
  JSObjectRef makeEntry(JSStringRef name, bool isMark, double startTime, double duration, JSValueRef detail);
  // A mark's name or a time (DOMHighResTimeStamp) as a time; false with
  // `exception` set when it is neither.
  bool timeOf(JSContextRef ctx, JSValueRef markOrTime, double* time, JSValueRef* exception) const;
  // The entries that pass `keep`, ordered by startTime.
  template <typename Keep>
  JSValueRef list(JSContextRef ctx, Keep keep) const;
  void clear(JSContextRef ctx, bool marks, size_t argc, const JSValueRef argv[]);

  static JSValueRef now(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
  static JSValueRef mark(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
  static JSValueRef measure(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
  static JSValueRef getEntries(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
  static JSValueRef getEntriesByType(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                     JSValueRef*);
  static JSValueRef getEntriesByName(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                     JSValueRef*);
  static JSValueRef clearMarks(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
  static JSValueRef clearMeasures(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
  static JSValueRef toJSON(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);

  JSGlobalContextRef ctx_;
  const Clock::time_point origin_;
  const double timeOrigin_;  // origin_ on the wall clock, in ms of the Unix epoch
  std::deque<Entry> entries_;  // in the order they were made
};

}  // namespace quorin::script
