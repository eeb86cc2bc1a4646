#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include "base/mutex.h"
#include "runtime/protected_value.h"
#include "runtime/script_host.h"
#include "runtime/script_module.h"

namespace quorin::script {

struct BridgeState;
class GenerationChannel;
class ScriptThread;

// One module as its queued operations see it. The mutex is held while an
// operation runs and while the module is being retired, so that no operation
// starts once invalidation has begun and none is running when it is called.
struct ModuleSlot {
  Mutex mutex;
  ScriptModule* module GUARDED_BY(mutex) = nullptr;  // null once retired
  std::string name;                 // fixed
  std::vector<MethodSpec> methods;  // fixed
  TaskQueue* queue = nullptr;       // fixed
};

// One runtime generation: a context group and its global context, made on
// the JavaScript thread, the modules made for it, its Host object, and the
// calls in flight. Everything here runs on the JavaScript thread.
class Generation {
 public:
  explicit Generation(BridgeState& bridge);
  ~Generation();
  Generation(const Generation&) = delete;
  Generation& operator=(const Generation&) = delete;

  // The generation living on this JavaScript thread, if any. Each bridge has
  // a thread of its own and at most one generation alive on it at a time, so
  // the engine's callbacks find their generation here.
  static Generation* current();

  // Runs the bundle at `location`; reports a fatal error when it cannot.
  void runBundle(const std::optional<std::string>& location);
  // Starts the requested component once the bundle has run.
  void runComponentIfReady();

  void deliverReply(uint64_t callId, ScriptReply reply);
  void deliverEvent(const std::string& moduleName, const std::string& eventName, const boost::json::value& payload);

  // What the Host object reads.
  JSGlobalContextRef context() const { return ctx_; }
  ScriptThread& thread();
  BridgeState& bridge() { return bridge_; }
  const std::vector<std::shared_ptr<ModuleSlot>>& slots() const { return slots_; }
  // The slot index of the module called `name`, if there is one.
  std::optional<size_t> findModule(JSStringRef name) const;
  // Host.modules.NAME, made (and its constants gathered) on the first read.
  JSValueRef moduleObject(size_t index);
  void setListenerCount(size_t moduleIndex, int count);
  ScriptHost& host() { return *host_; }

 private:
  // A call waiting for its reply.
  struct PendingCall {
    MethodKind kind;
    ProtectedValue callbackOrResolve;
    ProtectedValue reject;
  };

  // The engine's call into an operation function.
  static JSValueRef callMethod(JSContextRef ctx, JSObjectRef function, JSObjectRef self, size_t argc,
                               const JSValueRef argv[], JSValueRef* exception);
  static JSClassRef methodClass();

  void makeModules();
  // One call of an operation from the script, in the steps below.
  JSValueRef invoke(size_t moduleIndex, size_t methodIndex, size_t argc, const JSValueRef argv[],
                    JSValueRef* exception);
  // "Host.modules.NAME.OPERATION", for error messages.
  static std::string operationName(const ModuleSlot& slot, const MethodSpec& method);
  // Takes the callback (the last argument) or makes the promise `result`
  // becomes, into `call`; `count` is how many arguments go to the module.
  // False, with the script's exception set, when the call cannot be made.
  bool openCall(const ModuleSlot& slot, const MethodSpec& method, size_t argc, const JSValueRef argv[],
                PendingCall& call, JSValueRef& result, size_t& count, JSValueRef* exception);
  // The first `count` arguments as JSON; `error` names the first that
  // cannot be passed (and the array is then incomplete).
  boost::json::array convertArguments(const ModuleSlot& slot, const MethodSpec& method, size_t count,
                                      const JSValueRef argv[], std::string& error);
  // Answers a call whose arguments cannot be passed.
  static void refuseArguments(Responder& responder, const std::string& error);
  // Runs the operation on its module's queue, unless the module has retired.
  void postToModule(size_t moduleIndex, size_t methodIndex, boost::json::array arguments, Responder responder);
  void fail(const std::string& message);
  // The bundle's text, or a fatal error reported and nothing.
  std::optional<std::string> readBundle(const std::string& location);

  BridgeState& bridge_;
  JSContextGroupRef group_ = nullptr;
  JSGlobalContextRef ctx_ = nullptr;
  std::shared_ptr<GenerationChannel> channel_;
  std::vector<std::unique_ptr<ScriptModule>> modules_;  // index = slot index
  std::vector<std::shared_ptr<ModuleSlot>> slots_;
  std::unordered_map<uint64_t, PendingCall> calls_;
  uint64_t nextCallId_ = 1;
  std::vector<ProtectedValue> moduleObjects_;  // per slot, made on the script's first read
  std::unique_ptr<ScriptHost> host_;
  bool bundleRan_ = false;
};

}  // namespace quorin::script
