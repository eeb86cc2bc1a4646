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
  // preludes run on the script's first use of one of their globals (the
  // placeholders below). On failure returns false with the script's error in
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
  // them only then. The placeholders are made natively: made by a script,
  // they took about as long at launch as the timers' and console's prelude.
  void definePlaceholders();
  // Removes the placeholders and runs the web preludes, once; a failure is a
  // TypeError in `exception`.
  void loadWebGlobals(JSValueRef* exception);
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
  // A placeholder's getter or setter (its private data: the name's index,
  // times two, plus one for the setter).
  static JSValueRef placeholderCalled(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                      JSValueRef*);
  static JSClassRef placeholderClass();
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
  std::vector<std::string> placeholderNames_;  // index = a placeholder's private data / 2
  std::vector<ProtectedValue> placeholderGetters_;  // per name, until the web preludes have run
  std::vector<Listener> listeners_;  // in the order they were added
  std::vector<int> listenerCounts_;  // per module slot
  uint64_t nextListenerId_ = 1;
  std::unordered_map<std::string, ProtectedValue> components_;  // Host.registerComponent
  std::unique_ptr<ScriptNetwork> network_;  // last: its requests hold script functions
};

}  // namespace quorin::script
