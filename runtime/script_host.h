#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "runtime/animation_frames.h"
#include "runtime/protected_value.h"
#include "runtime/script_network.h"
#include "runtime/script_performance.h"

namespace quorin::script {

class Generation;

// The script's view of the host in one generation: the `Host` global
// (Host.modules, Host.addListener, Host.registerComponent), the listeners and
// components the script registered, the standard globals (console, the
// timers, queueMicrotask, self, performance, the animation frames) and the native hooks the web preludes build
// on. JavaScript thread only.
class ScriptHost {
 public:
  explicit ScriptHost(Generation& generation);
  ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  // The script's network requests (fetch), cancelled when the host goes.
  ScriptNetwork& network() { return *network_; }
  ScriptPerformance& performance() { return *performance_; }
  AnimationFrames& animationFrames() { return *animationFrames_; }

  // Defines the standard globals and `Host`, natively: no script runs
  // before the bundle. The web preludes run on the script's first use of
  // one of their globals (the placeholders below).
  void install();

  // The prototype of every function (call, apply, bind), which operation
  // functions get too.
  JSValueRef functionPrototype() const { return functionPrototype_.get(); }
  // The function registered under `name`, or null.
  JSObjectRef component(const std::string& name) const;
  // Calls the listeners of the event as they are now; one removed by an
  // earlier listener is skipped, one added by a listener waits for the next
  // event.
  void deliverEvent(const std::string& moduleName, const std::string& eventName, const boost::json::value& payload);

 private:
  struct Listener {
    uint64_t id;
    size_t moduleIndex;
    std::string eventName;
    ProtectedValue function;
  };

  static ScriptHost* current();
  // Evaluates `prelude` (a function expression) and calls it with `argument`.
  bool runPrelude(const char* prelude, JSValueRef argument, std::string* failure);
  // self (the global object, as in a worker: libraries written for the web
  // look for their globals there; there is no `window` or `document`, so
  // they see that there is no page), console, setTimeout, setInterval,
  // clearTimeout, clearInterval and queueMicrotask. They are native
  // functions: as a script prelude they were the largest part of what the
  // host did before the bundle's first statement (its parse above all).
  // They use the engine's own String, Number, Error and Promise (taken here,
  // as the context was made) and its own JSON writer, so that a bundle that
  // replaces one of those globals does not change what console prints or
  // when a timer fires. Each global and console member is a writable,
  // configurable value, enumerable but for console and self, as a script's
  // assignments made them.
  void defineStandardGlobals();
  // Appends what console shows of `value` to `line`: a string as it is, an
  // Error as String() gives it, another object as its JSON text where it has
  // one, anything else as String() gives it. False when making the text
  // threw (in `exception`).
  bool appendShown(JSContextRef ctx, JSValueRef value, std::string& line, JSValueRef* exception) const;
  // A console call's line: every argument shown, one space between. False
  // when showing one threw (in `exception`): nothing is written then.
  static bool consoleLine(JSContextRef ctx, size_t argc, const JSValueRef argv[], std::string& line,
                          JSValueRef* exception);
  // setTimeout and setInterval: the callback checked, then the delay read as
  // Number() reads it.
  JSValueRef startTimer(JSContextRef ctx, const char* name, bool repeats, size_t argc, const JSValueRef argv[],
                        JSValueRef* exception);
  void defineHost();
  // The web globals (URL, TextEncoder, Blob, fetch, XMLHttpRequest,
  // WebSocket, ...) come from preludes that are most of the script the host
  // runs, and a bundle's first statements seldom need them: until one of
  // them is first read or written, each is a placeholder, a configurable,
  // non-enumerable accessor (as the real global is a configurable,
  // non-enumerable value). The first read or write of any of them removes
  // every placeholder still in place, runs the preludes (which define the
  // real globals) and then does the read or the write. A global the bundle
  // has redefined in the meantime is left as the bundle made it (the
  // preludes' define() leaves a global that cannot be redefined, such as a
  // top-level function declaration's). DOMException, Event and EventTarget
  // get placeholders only when the engine has none, as the preludes define
  // them only then. The placeholders are made natively, with few engine
  // calls (each takes the engine's lock afresh): one function for a name's
  // getter and setter, one descriptor object for all names. Made by a
  // script they cost twice the instructions, the parse above all.
  void definePlaceholders();
  // Removes the placeholders and runs the web preludes, once; a failure is a
  // TypeError in `exception`.
  void loadWebGlobals(JSValueRef* exception);
  void changeListenerCount(size_t moduleIndex, int delta);

  // The engine's callbacks.
  // console.log, info and debug.
  static JSValueRef consolePrint(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
  static JSValueRef consoleWarn(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
  static JSValueRef consoleError(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
  static JSValueRef setTimeoutCalled(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                     JSValueRef*);
  static JSValueRef setIntervalCalled(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                      JSValueRef*);
  // clearTimeout and clearInterval, one function.
  static JSValueRef clearTimerCalled(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                     JSValueRef*);
  // Calls the script function that queues the microtask (made on the first
  // call, kMicrotaskPreludeSource).
  static JSValueRef queueMicrotaskCalled(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                         JSValueRef*);
  // native.reportError, for the web preludes (and queueMicrotask's).
  static JSValueRef hookReportError(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                    JSValueRef*);
  // A placeholder's getter and setter in one function (the engine calls a
  // getter with no argument, a setter with one), for the name at `kIndex`:
  // an ordinary native function, cheaper to make than an object of a class
  // of its own that carries the index.
  template <size_t kIndex>
  static JSValueRef placeholderCalled(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                      const JSValueRef argv[], JSValueRef* exception) {
    return placeholderUsed(ctx, kIndex, argc, argv, exception);
  }
  static JSValueRef placeholderUsed(JSContextRef ctx, size_t index, size_t argc, const JSValueRef argv[],
                                    JSValueRef* exception);
  template <size_t... kIndex>
  static constexpr auto placeholderCallbacks(std::index_sequence<kIndex...>);
  static JSValueRef hostAddListener(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                    JSValueRef*);
  static JSValueRef hostRegisterComponent(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                          JSValueRef*);
  static JSValueRef subscriptionRemove(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                       JSValueRef*);
  static JSValueRef modulesGet(JSContextRef, JSObjectRef, JSStringRef, JSValueRef*);
  static bool modulesHas(JSContextRef, JSObjectRef, JSStringRef);
  static void modulesNames(JSContextRef, JSObjectRef, JSPropertyNameAccumulatorRef);
  static JSClassRef modulesClass();
  static JSClassRef subscriptionClass();

  Generation& generation_;
  JSGlobalContextRef ctx_;
  ProtectedValue functionPrototype_;
  // The engine's own, as the context was made (defineStandardGlobals).
  ProtectedValue engineString_;
  ProtectedValue engineNumber_;
  ProtectedValue engineError_;
  ProtectedValue enginePromise_;
  ProtectedValue microtaskQueuer_;  // what queueMicrotask calls, once made
  bool webGlobalsLoaded_ = false;
  std::vector<JSStringRef> placeholderNames_;  // kept for the process
  ProtectedValue placeholders_;  // an array of the accessor of each name, until the web preludes have run
  std::vector<Listener> listeners_;  // in the order they were added
  std::vector<int> listenerCounts_;  // per module slot
  uint64_t nextListenerId_ = 1;
  std::unordered_map<std::string, ProtectedValue> components_;  // Host.registerComponent
  std::unique_ptr<ScriptPerformance> performance_;
  std::unique_ptr<AnimationFrames> animationFrames_;  // after performance_, which it reads
  std::unique_ptr<ScriptNetwork> network_;  // last: its requests hold script functions
};

}  // namespace quorin::script
