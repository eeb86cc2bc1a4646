#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/json/value.hpp>

#include "runtime/protected_value.h"
#include "runtime/script_network.h"

namespace quorin::script {

class Generation;

// The script's view of the host in one generation: the `Host` global
// (Host.modules, Host.addListener, Host.registerComponent), the listeners and
// components the script registered, and the native hooks the prelude builds
// console and the timers on. JavaScript thread only.
class ScriptHost {
 public:
  explicit ScriptHost(Generation& generation);
  ~ScriptHost();
  ScriptHost(const ScriptHost&) = delete;
  ScriptHost& operator=(const ScriptHost&) = delete;

  // The script's network requests (fetch), cancelled when the host goes.
  ScriptNetwork& network() { return *network_; }

  // Runs the prelude with the native hooks and defines `Host`; the web
  // preludes run on the script's first use of one of their globals
  // (lazy_prelude.h). On failure returns false with the script's error in
  // `failure`.
  bool install(std::string* failure);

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
  void defineHost();
  void changeListenerCount(size_t moduleIndex, int delta);

  // The engine's callbacks.
  static JSValueRef hookPrint(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
  static JSValueRef hookWarn(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
  static JSValueRef hookError(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
  static JSValueRef hookReportError(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                    JSValueRef*);
  static JSValueRef hookStartTimer(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                   JSValueRef*);
  static JSValueRef hookCancelTimer(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                    JSValueRef*);
  static JSValueRef hookLoadWebPreludes(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                        JSValueRef*);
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
  ProtectedValue native_;  // the hooks, until the web preludes have run
  std::vector<Listener> listeners_;  // in the order they were added
  std::vector<int> listenerCounts_;  // per module slot
  uint64_t nextListenerId_ = 1;
  std::unordered_map<std::string, ProtectedValue> components_;  // Host.registerComponent
  std::unique_ptr<ScriptNetwork> network_;  // last: its requests hold script functions
};

}  // namespace quorin::script
