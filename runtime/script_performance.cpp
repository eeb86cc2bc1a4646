/*
 * Implements the script engine's `performance` global: a clock measured from a start point taken
 * at construction, and a bounded, ordered log of mark and measure entries. install builds the
 * object and binds the static callbacks. Each callback runs inside catchAtEngineBoundary, finds
 * its instance through current(), and returns undefined when there is none. mark and measure work
 * out their times (timeOf resolves mark names, newest first), then makeEntry builds a plain object
 * and stores it protected, with a retained name, evicting the oldest entry at kMaxEntries. list
 * filters and sorts the stored objects into an array, and clear removes entries and releases their
 * names.
 */
#include "runtime/script_performance.h"

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/generation.h"
#include "runtime/script_bytes.h"
#include "runtime/script_errors.h"
#include "runtime/script_value.h"

namespace quorin::script {

namespace {

// A DOMException of `name` (the web globals' own), or an Error where there
// is none to make.
JSValueRef makeDomException(JSContextRef ctx, const std::string& message, const char* name) {
  // The lookup happens on every call. A missing or non-constructible DOMException, or a
  // constructor that throws, all fall back to a plain Error carrying the same message; the
  // constructor's own exception is discarded.
  JSValueRef constructor = property(ctx, JSContextGetGlobalObject(ctx), "DOMException");
  if (constructor && JSValueIsObject(ctx, constructor) &&
      JSObjectIsConstructor(ctx, const_cast<JSObjectRef>(constructor))) {
    // The argument order is message first, then name, as the DOMException constructor takes them.
    JSValueRef arguments[] = {makeString(ctx, message), makeString(ctx, name)};
    JSValueRef thrown = nullptr;
    JSObjectRef made =
        JSObjectCallAsConstructor(ctx, const_cast<JSObjectRef>(constructor), 2, arguments, &thrown);
    if (made && !thrown) return made;
  }
  return makeError(ctx, message);
}

// A member of an options object, with its getter's exception.
JSValueRef member(JSContextRef ctx, JSValueRef object, const char* name, JSValueRef* exception) {
  // The cast is unchecked. Both callers pass only values that isDictionary accepted. A throwing
  // getter leaves its exception in *exception, which every caller tests before going on.
  ScopedJSString key{std::string_view(name)};
  return JSObjectGetProperty(ctx, const_cast<JSObjectRef>(object), key.get(), exception);
}

// Functions are objects too but are excluded here. A function passed as measure's second argument
// is therefore not read as options; it reaches timeOf as a mark name through its string form.
bool isDictionary(JSContextRef ctx, JSValueRef value) {
  return JSValueIsObject(ctx, value) && !JSObjectIsFunction(ctx, const_cast<JSObjectRef>(value));
}

}  // namespace

// origin_ anchors every relative time. timeOrigin_ is wall-clock milliseconds since the epoch,
// captured at the same moment so the two describe one start.
ScriptPerformance::ScriptPerformance(JSGlobalContextRef ctx)
    : ctx_(ctx), origin_(Clock::now()),
      timeOrigin_(std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
                      .count()) {}

ScriptPerformance::~ScriptPerformance() {
  // Each stored name was retained in makeEntry and must be released exactly once, either here or
  // when the entry is evicted or cleared.
  for (Entry& entry : entries_) JSStringRelease(entry.name);
}

// The callbacks are static and carry no instance, so they reach one through the active
// Generation's host. A null result makes each callback return undefined without acting.
ScriptPerformance* ScriptPerformance::current() {
  Generation* generation = Generation::current();
  return generation ? &generation->host().performance() : nullptr;
}

double ScriptPerformance::millisecondsAt(Clock::time_point time) const {
  // Clamped at zero, so a point before origin_ reads as 0 rather than negative. For example,
  // origin_ plus 1.5 ms yields 1.5.
  return std::max(0.0, std::chrono::duration<double, std::milli>(time - origin_).count());
}

void ScriptPerformance::install() {
  JSObjectRef performance = JSObjectMake(ctx_, nullptr, nullptr);
  addFunction(ctx_, performance, "now", &ScriptPerformance::now);
  addFunction(ctx_, performance, "mark", &ScriptPerformance::mark);
  addFunction(ctx_, performance, "measure", &ScriptPerformance::measure);
  addFunction(ctx_, performance, "getEntries", &ScriptPerformance::getEntries);
  addFunction(ctx_, performance, "getEntriesByType", &ScriptPerformance::getEntriesByType);
  addFunction(ctx_, performance, "getEntriesByName", &ScriptPerformance::getEntriesByName);
  addFunction(ctx_, performance, "clearMarks", &ScriptPerformance::clearMarks);
  addFunction(ctx_, performance, "clearMeasures", &ScriptPerformance::clearMeasures);
  addFunction(ctx_, performance, "toJSON", &ScriptPerformance::toJSON);
  // timeOrigin is a read-only, undeletable number, unlike the functions, which use addFunction's
  // attributes.
  ScopedJSString timeOrigin{std::string_view("timeOrigin")};
  JSObjectSetProperty(ctx_, performance, timeOrigin.get(), JSValueMakeNumber(ctx_, timeOrigin_),
                      kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete, nullptr);
  setProperty(ctx_, JSContextGetGlobalObject(ctx_), "performance", performance);
}

// The name is retained for the stored entry. A null or undefined detail is stored as null, so
// entries always carry a detail property.
JSObjectRef ScriptPerformance::makeEntry(JSStringRef name, bool isMark, double startTime, double duration,
                                         JSValueRef detail) {
  JSObjectRef object = JSObjectMake(ctx_, nullptr, nullptr);
  setProperty(ctx_, object, "name", JSValueMakeString(ctx_, name));
  setProperty(ctx_, object, "entryType", makeString(ctx_, isMark ? "mark" : "measure"));
  setProperty(ctx_, object, "startTime", JSValueMakeNumber(ctx_, startTime));
  setProperty(ctx_, object, "duration", JSValueMakeNumber(ctx_, duration));
  setProperty(ctx_, object, "detail", detail && !JSValueIsUndefined(ctx_, detail) ? detail : JSValueMakeNull(ctx_));
  // Entries form a FIFO capped at kMaxEntries. At capacity the oldest-inserted entry, whatever its
  // type, is dropped before appending, so the size never exceeds the cap.
  if (entries_.size() >= kMaxEntries) {
    JSStringRelease(entries_.front().name);
    entries_.pop_front();
  }
  entries_.push_back({JSStringRetain(name), isMark, startTime, ProtectedValue(ctx_, object)});
  return object;
}

// Numbers are used directly as times, and negative ones raise a TypeError. Any other value is
// converted to a string and matched against mark names only.
bool ScriptPerformance::timeOf(JSContextRef ctx, JSValueRef markOrTime, double* time, JSValueRef* exception) const {
  if (JSValueIsNumber(ctx, markOrTime)) {
    *time = JSValueToNumber(ctx, markOrTime, nullptr);
    if (*time < 0) {
      *exception = makeTypeError(ctx, "performance.measure: a time cannot be negative");
      return false;
    }
    return true;
  }
  // The conversion can throw, for example through a throwing toString. It then returns null with
  // *exception set, and the failure is passed up.
  JSStringRef name = JSValueToStringCopy(ctx, markOrTime, exception);
  if (!name) return false;
  ScopedJSString owned(name);
  // Searches newest first, so the latest mark of a name wins: with marks "a" at 5 and at 12, the
  // result is 12.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (it->isMark && JSStringIsEqual(it->name, name)) {
      *time = it->startTime;
      return true;
    }
  }
  *exception = makeDomException(ctx, "performance.measure: there is no mark named \"" +
                                          displayString(ctx, markOrTime) + "\"", "SyntaxError");
  return false;
}

template <typename Keep>
JSValueRef ScriptPerformance::list(JSContextRef ctx, Keep keep) const {
  std::vector<const Entry*> kept;
  for (const Entry& entry : entries_) {
    if (keep(entry)) kept.push_back(&entry);
  }
  // The stable sort keeps insertion order for equal start times. Sorting matters because a mark's
  // startTime option can place it earlier than entries made before it.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Entry* a, const Entry* b) { return a->startTime < b->startTime; });
  // The entries are protected: a plain vector of them is safe.
  std::vector<JSValueRef> values;
  values.reserve(kept.size());
  // The array holds the very objects that were stored, so scripts see the same objects on every
  // call, and any changes they make persist.
  for (const Entry* entry : kept) values.push_back(entry->object.get());
  return JSObjectMakeArray(ctx, values.size(), values.data(), nullptr);
}

void ScriptPerformance::clear(JSContextRef ctx, bool marks, size_t argc, const JSValueRef argv[]) {
  // A missing or undefined name clears every entry of the chosen kind; otherwise only entries with
  // an equal name are removed.
  ScopedJSString name(argc > 0 && !JSValueIsUndefined(ctx, argv[0]) ? JSValueToStringCopy(ctx, argv[0], nullptr)
                                                                    : nullptr);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->isMark == marks && (!name.get() || JSStringIsEqual(it->name, name.get()))) {
      JSStringRelease(it->name);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- the engine's callbacks ---------------------------------------------------------

JSValueRef ScriptPerformance::now(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                  JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "performance.now", [&]() -> JSValueRef {
    ScriptPerformance* self = current();
    // Returns milliseconds since origin_ as a fractional double.
    return self ? JSValueMakeNumber(ctx, self->millisecondsAt(Clock::now())) : JSValueMakeUndefined(ctx);
  });
}

JSValueRef ScriptPerformance::mark(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                   JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "performance.mark", [&]() -> JSValueRef {
    ScriptPerformance* self = current();
    if (!self) return JSValueMakeUndefined(ctx);
    if (argc == 0) {
      *exception = makeTypeError(ctx, "performance.mark expects a name");
      return JSValueMakeUndefined(ctx);
    }
    JSStringRef made = JSValueToStringCopy(ctx, argv[0], exception);
    if (!made) return JSValueMakeUndefined(ctx);
    ScopedJSString name(made);
    double startTime = self->millisecondsAt(Clock::now());
    JSValueRef detail = nullptr;
    // Options are read only from a non-function object. A given startTime replaces the current
    // time.
    if (argc > 1 && isDictionary(ctx, argv[1])) {
      JSValueRef given = member(ctx, argv[1], "startTime", exception);
      if (*exception) return JSValueMakeUndefined(ctx);
      if (!JSValueIsUndefined(ctx, given)) {
        startTime = JSValueToNumber(ctx, given, exception);
        if (*exception) return JSValueMakeUndefined(ctx);
        // Written as !(x >= 0) so that NaN is rejected along with negative numbers.
        if (!(startTime >= 0)) {
          *exception = makeTypeError(ctx, "performance.mark: the start time cannot be negative");
          return JSValueMakeUndefined(ctx);
        }
      }
      detail = member(ctx, argv[1], "detail", exception);
      if (*exception) return JSValueMakeUndefined(ctx);
    }
    // Marks always have duration 0.
    return self->makeEntry(name.get(), true, startTime, 0, detail);
  });
}

JSValueRef ScriptPerformance::measure(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                      const JSValueRef argv[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "performance.measure", [&]() -> JSValueRef {
    JSValueRef undefined = JSValueMakeUndefined(ctx);
    ScriptPerformance* self = current();
    if (!self) return undefined;
    if (argc == 0) {
      *exception = makeTypeError(ctx, "performance.measure expects a name");
      return undefined;
    }
    JSStringRef made = JSValueToStringCopy(ctx, argv[0], exception);
    if (!made) return undefined;
    ScopedJSString name(made);
    // Accepts measure(name), measure(name, start, end) with mark names or numbers, and
    // measure(name, options).
    JSValueRef startOrOptions = argc > 1 ? argv[1] : undefined;
    JSValueRef endMark = argc > 2 ? argv[2] : undefined;
    JSValueRef start = undefined, end = undefined, duration = undefined, detail = undefined;
    bool options = false;
    if (isDictionary(ctx, startOrOptions)) {
      // options becomes true only if at least one of the four members is defined. An object with
      // none of them behaves like an absent second argument, and start defaults to 0.
      for (auto [field, key] : {std::pair{&start, "start"}, {&end, "end"}, {&duration, "duration"},
                                {&detail, "detail"}}) {
        *field = member(ctx, startOrOptions, key, exception);
        if (*exception) return undefined;
        options = options || !JSValueIsUndefined(ctx, *field);
      }
    }
    auto given = [&](JSValueRef value) { return !JSValueIsUndefined(ctx, value); };
    if (options) {
      if (given(endMark)) {
        *exception = makeTypeError(ctx, "performance.measure: an end mark cannot follow options");
        return undefined;
      }
      // A duration needs exactly one of start or end; supplying both, or neither, is rejected.
      if (given(duration) && given(start) == given(end)) {
        *exception = makeTypeError(ctx, "performance.measure: a duration goes with a start or an end, not both");
        return undefined;
      }
    }
    double durationTime = 0;
    if (given(duration)) {
      durationTime = JSValueToNumber(ctx, duration, exception);
      if (*exception) return undefined;
    }
    // The end is chosen in this order: a positional end mark, then options.end, then start plus
    // duration, then now.
    double endTime = 0;
    if (given(endMark)) {
      if (!self->timeOf(ctx, endMark, &endTime, exception)) return undefined;
    } else if (given(end)) {
      if (!self->timeOf(ctx, end, &endTime, exception)) return undefined;
    } else if (given(start) && given(duration)) {
      if (!self->timeOf(ctx, start, &endTime, exception)) return undefined;
      // For example, a start mark at 10 with duration 5 gives an end of 15, so the measure spans
      // 10 to 15.
      endTime += durationTime;
    } else {
      endTime = self->millisecondsAt(Clock::now());
    }
    double startTime = 0;
    if (given(start)) {
      if (!self->timeOf(ctx, start, &startTime, exception)) return undefined;
    } else if (given(duration) && given(end)) {
      // For example, an end of 20 with duration 5 gives a start of 15.
      startTime = endTime - durationTime;
    } else if (!options && given(startOrOptions) && !JSValueIsNull(ctx, startOrOptions) &&
               !isDictionary(ctx, startOrOptions)) {
      if (!self->timeOf(ctx, startOrOptions, &startTime, exception)) return undefined;
    }
    // The duration is end minus start and is not clamped; an end mark earlier than the start gives
    // a negative duration.
    return self->makeEntry(name.get(), false, startTime, endTime - startTime, detail);
  });
}

JSValueRef ScriptPerformance::getEntries(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                         JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "performance.getEntries", [&]() -> JSValueRef {
    ScriptPerformance* self = current();
    // Matches every entry, marks and measures alike.
    return self ? self->list(ctx, [](const Entry&) { return true; }) : JSValueMakeUndefined(ctx);
  });
}

namespace {

// The entry type a list asks for: marks, measures, or (any other name) none.
enum class TypeFilter { kMarks, kMeasures, kAll, kNone };

TypeFilter typeFilter(JSContextRef ctx, size_t argc, const JSValueRef argv[], size_t index, bool required) {
  // With required set, as getEntriesByType uses it, a missing type matches nothing.
  // getEntriesByName's optional type matches everything when absent.
  if (argc <= index || JSValueIsUndefined(ctx, argv[index])) return required ? TypeFilter::kNone : TypeFilter::kAll;
  // Any value other than the exact strings "mark" and "measure" filters out every entry.
  std::string type = displayString(ctx, argv[index]);
  if (type == "mark") return TypeFilter::kMarks;
  if (type == "measure") return TypeFilter::kMeasures;
  return TypeFilter::kNone;
}

bool passes(TypeFilter filter, bool isMark) {
  switch (filter) {
    case TypeFilter::kMarks: return isMark;
    case TypeFilter::kMeasures: return !isMark;
    case TypeFilter::kAll: return true;
    case TypeFilter::kNone: return false;
  }
  // Reached only for a value outside the enum.
  return false;
}

}  // namespace

JSValueRef ScriptPerformance::getEntriesByType(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                               const JSValueRef argv[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "performance.getEntriesByType", [&]() -> JSValueRef {
    ScriptPerformance* self = current();
    if (!self) return JSValueMakeUndefined(ctx);
    TypeFilter filter = typeFilter(ctx, argc, argv, 0, true);
    return self->list(ctx, [filter](const Entry& entry) { return passes(filter, entry.isMark); });
  });
}

JSValueRef ScriptPerformance::getEntriesByName(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                               const JSValueRef argv[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "performance.getEntriesByName", [&]() -> JSValueRef {
    ScriptPerformance* self = current();
    if (!self) return JSValueMakeUndefined(ctx);
    // A missing name converts undefined to the string "undefined", and entries with that name are
    // matched.
    JSStringRef made = JSValueToStringCopy(ctx, argc > 0 ? argv[0] : JSValueMakeUndefined(ctx), exception);
    if (!made) return JSValueMakeUndefined(ctx);
    ScopedJSString name(made);
    TypeFilter filter = typeFilter(ctx, argc, argv, 1, false);
    // Capturing name by reference is sound because list calls the predicate only during this call.
    return self->list(ctx, [&](const Entry& entry) {
      return passes(filter, entry.isMark) && JSStringIsEqual(entry.name, name.get());
    });
  });
}

JSValueRef ScriptPerformance::clearMarks(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                         const JSValueRef argv[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "performance.clearMarks", [&]() -> JSValueRef {
    // Passing true clears marks only; measures are left in place.
    if (ScriptPerformance* self = current()) self->clear(ctx, true, argc, argv);
    return JSValueMakeUndefined(ctx);
  });
}

JSValueRef ScriptPerformance::clearMeasures(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                            const JSValueRef argv[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "performance.clearMeasures", [&]() -> JSValueRef {
    if (ScriptPerformance* self = current()) self->clear(ctx, false, argc, argv);
    return JSValueMakeUndefined(ctx);
  });
}

JSValueRef ScriptPerformance::toJSON(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                     JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "performance.toJSON", [&]() -> JSValueRef {
    ScriptPerformance* self = current();
    if (!self) return JSValueMakeUndefined(ctx);
    JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
    // The JSON form carries timeOrigin alone, not the entries.
    setProperty(ctx, object, "timeOrigin", JSValueMakeNumber(ctx, self->timeOrigin_));
    return object;
  });
}

}  // namespace quorin::script
