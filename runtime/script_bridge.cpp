#include "runtime/script_bridge.h"

#include <JavaScriptCore/JavaScript.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "base/file_url.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/run_loop.h"
#include "runtime/script_prelude.h"
#include "runtime/script_thread.h"
#include "runtime/script_value.h"

namespace quorin {

using script::ScopedJSString;
using script::ScriptThread;

namespace {

class Generation;

// The generation living on this JavaScript thread, if any. Each bridge has a
// thread of its own and at most one generation alive on it at a time, so the
// engine's callbacks find their generation here.
thread_local Generation* tCurrentGeneration = nullptr;

// One module as its queued operations see it. The mutex is held while an
// operation runs and while the module is being retired, so that no operation
// starts once invalidation has begun and none is running when it is called.
struct ModuleSlot {
  Mutex mutex;
  ScriptModule* module GUARDED_BY(mutex) = nullptr;  // null once retired
  std::string name;                // fixed
  std::vector<MethodSpec> methods; // fixed
  TaskQueue* queue = nullptr;      // fixed
};

// The way back from module queues to the script: replies and events, from
// any thread. It outlives its generation (responders keep it), and once
// closed it drops what arrives.
class Channel final : public ReplyChannel, public EventSink, public std::enable_shared_from_this<Channel> {
 public:
  explicit Channel(ScriptThread* thread) : thread_(thread) {}

  void deliverReply(uint64_t callId, ScriptReply reply) override;
  void emitEvent(std::string_view moduleName, std::string_view eventName,
                 boost::json::value payload) override;

  // JavaScript thread.
  void open(Generation* generation) { generation_ = generation; }
  void close() {
    generation_ = nullptr;
    MutexLock lock(mutex_);
    thread_ = nullptr;
  }

 private:
  void post(Task task) {
    // Posting under the lock: close() cannot finish (and the thread cannot
    // go) while a post is under way.
    MutexLock lock(mutex_);
    if (thread_) thread_->post(std::move(task));
  }

  Mutex mutex_;
  ScriptThread* thread_ GUARDED_BY(mutex_);  // null once closed
  Generation* generation_ = nullptr;  // JavaScript thread only
};

// A script value kept alive by the engine until this goes. JavaScript thread.
class ProtectedValue {
 public:
  ProtectedValue() = default;
  ProtectedValue(JSContextRef ctx, JSValueRef value) : ctx_(ctx), value_(value) {
    if (value_) JSValueProtect(ctx_, value_);
  }
  ProtectedValue(ProtectedValue&& other) noexcept : ctx_(other.ctx_), value_(std::exchange(other.value_, nullptr)) {}
  ProtectedValue& operator=(ProtectedValue&& other) noexcept {
    if (this != &other) {
      reset();
      ctx_ = other.ctx_;
      value_ = std::exchange(other.value_, nullptr);
    }
    return *this;
  }
  ProtectedValue(const ProtectedValue&) = delete;
  ProtectedValue& operator=(const ProtectedValue&) = delete;
  ~ProtectedValue() { reset(); }

  void reset() {
    if (value_) JSValueUnprotect(ctx_, std::exchange(value_, nullptr));
  }
  JSValueRef get() const { return value_; }
  JSObjectRef object() const { return const_cast<JSObjectRef>(value_); }

 private:
  JSContextRef ctx_ = nullptr;
  JSValueRef value_ = nullptr;
};

// A call waiting for its reply.
struct PendingCall {
  MethodKind kind;
  ProtectedValue callbackOrResolve;
  ProtectedValue reject;
};

void postToMain(std::function<void()> task) { MainRunLoop::shared().post(std::move(task)); }

std::string propertyText(JSContextRef ctx, JSObjectRef object, const char* name) {
  ScopedJSString key{std::string_view(name)};
  JSValueRef value = JSObjectGetProperty(ctx, object, key.get(), nullptr);
  if (!value || JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value)) return {};
  return script::displayString(ctx, value);
}

// "<error>" and, on the next lines, its stack where the engine kept one.
std::string describeException(JSContextRef ctx, JSValueRef exception) {
  std::string text = script::displayString(ctx, exception);
  if (JSValueIsObject(ctx, exception)) {
    JSObjectRef object = JSValueToObject(ctx, exception, nullptr);
    std::string stack = propertyText(ctx, object, "stack");
    if (!stack.empty()) {
      text += "\n" + stack;
    } else {
      std::string url = propertyText(ctx, object, "sourceURL");
      std::string line = propertyText(ctx, object, "line");
      if (!line.empty()) text += "\n at " + (url.empty() ? std::string("<script>") : url) + ":" + line;
    }
  }
  return text;
}

void reportScriptException(JSContextRef ctx, JSValueRef exception) {
  logMessage(LogLevel::Error, "Uncaught exception in script: " + describeException(ctx, exception));
}

bool isFunction(JSContextRef ctx, JSValueRef value) {
  return JSValueIsObject(ctx, value) && JSObjectIsFunction(ctx, JSValueToObject(ctx, value, nullptr));
}

JSValueRef makeTypeError(JSContextRef ctx, const std::string& message) {
  ScopedJSString source{std::string_view("(function (m) { return new TypeError(m); })")};
  JSValueRef maker = JSEvaluateScript(ctx, source.get(), nullptr, nullptr, 1, nullptr);
  ScopedJSString text{std::string_view(message)};
  JSValueRef argument = JSValueMakeString(ctx, text.get());
  return JSObjectCallAsFunction(ctx, JSValueToObject(ctx, maker, nullptr), nullptr, 1, &argument, nullptr);
}

// An Error with the reject object's "message" and every other member
// ("code" above all) as properties.
JSValueRef makeRejection(JSContextRef ctx, const boost::json::value& reason) {
  std::string message = "The operation failed.";
  if (const auto* object = reason.if_object()) {
    if (const auto* text = object->if_contains("message"); text && text->is_string()) {
      message = std::string(text->get_string());
    }
  }
  ScopedJSString text{std::string_view(message)};
  JSValueRef argument = JSValueMakeString(ctx, text.get());
  JSObjectRef error = JSObjectMakeError(ctx, 1, &argument, nullptr);
  if (const auto* object = reason.if_object()) {
    for (const auto& member : *object) {
      if (member.key() == "message") continue;
      ScopedJSString name{std::string_view(member.key())};
      JSObjectSetProperty(ctx, error, name.get(), script::fromJson(ctx, member.value()), kJSPropertyAttributeNone,
                          nullptr);
    }
  }
  return error;
}

// The whole file, or the reason it could not be read.
bool readWholeFile(const std::string& path, std::string* text, std::string* reason) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *reason = std::strerror(errno);
    return false;
  }
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      *reason = std::strerror(errno);
      ::close(fd);
      return false;
    }
    text->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

namespace {

// What the bridge holds across generations. (ScriptBridge::Impl is this.)
struct BridgeCore {
  // Fixed after creation; read on both threads.
  ScriptBridge* owner = nullptr;
  BundleLocationProvider* delegate = nullptr;
  boost::json::value launchOptions;
  std::vector<ModuleFactory> factories;
  const HostEnvironment* environment = nullptr;
  ScriptBridgeObserver observer;

  std::unique_ptr<ScriptThread> thread;

  // JavaScript thread only.
  std::unique_ptr<Generation> generation;
  struct RunRequest {
    std::string moduleName;
    boost::json::value initialProperties;
  };
  std::optional<RunRequest> runRequest;  // kept across reloads

  // Main thread: asks where the bundle is, and starts a generation on it.
  void startGeneration();
  // JavaScript thread.
  void retireGeneration();
};

// One runtime generation: a context group and its global context, made on
// the JavaScript thread, the modules made for it, and the calls in flight.
// Everything here runs on the JavaScript thread.
class Generation {
 public:
  explicit Generation(BridgeCore& impl);
  ~Generation();
  Generation(const Generation&) = delete;
  Generation& operator=(const Generation&) = delete;

  // Runs the bundle at `location`; reports a fatal error when it cannot.
  void runBundle(const std::optional<std::string>& location);
  // Starts the requested component once the bundle has run.
  void runComponentIfReady();

  void deliverReply(uint64_t callId, ScriptReply reply);
  void deliverEvent(const std::string& moduleName, const std::string& eventName,
                    const boost::json::value& payload);

  // The engine's callbacks.
  static JSValueRef callMethod(JSContextRef ctx, JSObjectRef function, JSObjectRef self, size_t argc,
                               const JSValueRef argv[], JSValueRef* exception);

 private:
  static JSValueRef hookPrint(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
  static JSValueRef hookWarn(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
  static JSValueRef hookError(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*);
  static JSValueRef hookReportError(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                    JSValueRef*);
  static JSValueRef hookStartTimer(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
                                   JSValueRef*);
  static JSValueRef hookCancelTimer(JSContextRef, JSObjectRef, JSObjectRef, size_t, const JSValueRef[],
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

  void makeModules();
  bool installPrelude(std::string* failure);
  void installHost();
  // The slot index of the module called `name`, if there is one.
  std::optional<size_t> findModule(JSStringRef name) const;
  JSValueRef moduleObject(size_t index);
  void changeListenerCount(size_t moduleIndex, int delta);
  JSValueRef invoke(size_t moduleIndex, size_t methodIndex, size_t argc, const JSValueRef argv[],
                    JSValueRef* exception);
  void fail(const std::string& message);

  BridgeCore& impl_;
  JSContextGroupRef group_ = nullptr;
  JSGlobalContextRef ctx_ = nullptr;
  std::shared_ptr<Channel> channel_;
  std::vector<std::unique_ptr<ScriptModule>> modules_;  // index = slot index
  std::vector<std::shared_ptr<ModuleSlot>> slots_;
  std::unordered_map<uint64_t, PendingCall> calls_;
  uint64_t nextCallId_ = 1;
  ProtectedValue functionPrototype_;
  // Host.modules.NAME, per slot, made on the script's first read.
  std::vector<ProtectedValue> moduleObjects_;
  struct Listener {
    uint64_t id;
    size_t moduleIndex;
    std::string eventName;
    ProtectedValue function;
  };
  std::vector<Listener> listeners_;  // in the order they were added
  std::vector<int> listenerCounts_;  // per slot
  uint64_t nextListenerId_ = 1;
  std::unordered_map<std::string, ProtectedValue> components_;  // Host.registerComponent
  bool bundleRan_ = false;
};

// The class of operation functions: their private data names the module
// and the operation (module index in the high half, operation in the low).
JSClassRef methodClass() {
  static JSClassRef cls = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "HostOperation";
    definition.callAsFunction = &Generation::callMethod;
    return JSClassCreate(&definition);
  }();
  return cls;
}

void Channel::deliverReply(uint64_t callId, ScriptReply reply) {
  post([self = shared_from_this(), callId, reply = std::move(reply)]() mutable {
    if (self->generation_) self->generation_->deliverReply(callId, std::move(reply));
  });
}

void Channel::emitEvent(std::string_view moduleName, std::string_view eventName, boost::json::value payload) {
  post([self = shared_from_this(), module = std::string(moduleName), event = std::string(eventName),
        payload = std::move(payload)] {
    if (self->generation_) self->generation_->deliverEvent(module, event, payload);
  });
}

Generation::Generation(BridgeCore& impl) : impl_(impl) {
  assert(impl_.thread->isCurrent());
  // The group (and so the engine's deferred work and collector) belongs to
  // the thread that makes it: this one.
  group_ = JSContextGroupCreate();
  ctx_ = JSGlobalContextCreateInGroup(group_, nullptr);
  tCurrentGeneration = this;
  channel_ = std::make_shared<Channel>(impl_.thread.get());
  channel_->open(this);
  makeModules();
}

Generation::~Generation() {
  // Timers first: they hold script functions.
  impl_.thread->cancelAllTimers();
  for (auto& slot : slots_) {
    MutexLock lock(slot->mutex);
    slot->module = nullptr;
  }
  for (auto& module : modules_) {
    module->setListenerCountForRuntime(0);
    module->attachEventSinkForRuntime(nullptr);
    module->invalidate();
  }
  while (!modules_.empty()) modules_.pop_back();  // the last made goes first
  channel_->close();
  calls_.clear();
  listeners_.clear();
  components_.clear();
  moduleObjects_.clear();
  functionPrototype_.reset();
  tCurrentGeneration = nullptr;
  JSGlobalContextRelease(ctx_);
  JSContextGroupRelease(group_);
}

void Generation::makeModules() {
  if (!impl_.environment && !impl_.factories.empty()) {
    logMessage(LogLevel::Error, "The script runtime has no host environment: its modules are not made.");
    return;
  }
  for (ModuleFactory factory : impl_.factories) {
    if (!factory) continue;
    std::unique_ptr<ScriptModule> module = factory(ModuleContext{*impl_.environment, impl_.launchOptions});
    if (!module) continue;
    auto slot = std::make_shared<ModuleSlot>();
    {
      MutexLock lock(slot->mutex);  // not shared yet, but the analysis cannot know it
      slot->module = module.get();
    }
    slot->name = std::string(module->name());
    slot->methods = module->methods();
    slot->queue = &module->methodQueue();
    module->attachEventSinkForRuntime(channel_);
    modules_.push_back(std::move(module));
    slots_.push_back(std::move(slot));
  }
  moduleObjects_.resize(slots_.size());
  listenerCounts_.assign(slots_.size(), 0);
}

void Generation::fail(const std::string& message) {
  // The shell reports it (and ends the process); nothing is logged here.
  postToMain([fatal = impl_.observer.fatalError, message] {
    if (fatal) fatal(message);
  });
}

bool Generation::installPrelude(std::string* failure) {
  JSObjectRef native = JSObjectMake(ctx_, nullptr, nullptr);
  auto define = [&](const char* name, JSValueRef value) {
    ScopedJSString key{std::string_view(name)};
    JSObjectSetProperty(ctx_, native, key.get(), value, kJSPropertyAttributeNone, nullptr);
  };
  auto hook = [&](const char* name, JSObjectCallAsFunctionCallback callback) {
    ScopedJSString key{std::string_view(name)};
    define(name, JSObjectMakeFunctionWithCallback(ctx_, key.get(), callback));
  };
  hook("print", &Generation::hookPrint);
  hook("warn", &Generation::hookWarn);
  hook("error", &Generation::hookError);
  hook("reportError", &Generation::hookReportError);
  hook("startTimer", &Generation::hookStartTimer);
  hook("cancelTimer", &Generation::hookCancelTimer);

  JSValueRef exception = nullptr;
  ScopedJSString source{std::string_view(script::kPreludeSource)};
  ScopedJSString url{std::string_view("quorin:prelude")};
  JSValueRef function = JSEvaluateScript(ctx_, source.get(), nullptr, url.get(), 1, &exception);
  JSValueRef argument = native;
  if (!exception) {
    JSObjectCallAsFunction(ctx_, JSValueToObject(ctx_, function, nullptr), nullptr, 1, &argument, &exception);
  }
  if (exception) {
    *failure = describeException(ctx_, exception);
    return false;
  }
  installHost();
  return true;
}

void Generation::runBundle(const std::optional<std::string>& location) {
  std::string failure;
  if (!installPrelude(&failure)) {
    fail("The script runtime could not start: " + failure);
    return;
  }
  if (!location) {
    fail("No script bundle to run: the app has no main.jsbundle.");
    return;
  }
  std::optional<std::string> path = pathFromFileUrl(*location);
  if (!path) {
    fail("The script bundle location is not a local file: " + *location);
    return;
  }
  std::string text;
  std::string reason;
  if (!readWholeFile(*path, &text, &reason)) {
    fail("The script bundle could not be read: " + *path + ": " + reason);
    return;
  }
  ScopedJSString source{std::string_view(text)};
  ScopedJSString url{std::string_view(*location)};
  JSValueRef exception = nullptr;
  JSEvaluateScript(ctx_, source.get(), nullptr, url.get(), 1, &exception);
  if (exception) {
    fail("The script bundle threw at its top level: " + describeException(ctx_, exception));
    return;
  }
  bundleRan_ = true;
  runComponentIfReady();
}

void Generation::runComponentIfReady() {
  if (!bundleRan_ || !impl_.runRequest) return;
  const auto& request = *impl_.runRequest;
  const boost::json::value& props = request.initialProperties;
  auto component = components_.find(request.moduleName);
  if (component == components_.end()) {
    logMessage(LogLevel::Error, "No component is registered under \"" + request.moduleName + "\".");
    return;
  }
  JSValueRef arguments[2] = {
      props.is_null() ? JSObjectMake(ctx_, nullptr, nullptr) : script::fromJson(ctx_, props),
      JSValueMakeNumber(ctx_, 1),  // the root tag: one root view per generation
  };
  JSValueRef exception = nullptr;
  JSObjectCallAsFunction(ctx_, component->second.object(), nullptr, 2, arguments, &exception);
  if (exception) reportScriptException(ctx_, exception);
  postToMain([started = impl_.observer.rootComponentStarted] {
    if (started) started();
  });
}

JSValueRef Generation::moduleObject(size_t index) {
  if (moduleObjects_[index].get()) return moduleObjects_[index].get();
  const ModuleSlot& slot = *slots_[index];
  // Constants are gathered here, once per generation: the object is kept.
  boost::json::object constants = modules_[index]->constants();
  JSObjectRef object = JSValueToObject(ctx_, script::fromJson(ctx_, boost::json::value(std::move(constants))), nullptr);
  for (size_t m = 0; m < slot.methods.size(); ++m) {
    auto data = reinterpret_cast<void*>((static_cast<uintptr_t>(index) << 32) | m);
    JSObjectRef method = JSObjectMake(ctx_, methodClass(), data);
    JSObjectSetPrototype(ctx_, method, functionPrototype_.get());
    ScopedJSString name{std::string_view(slot.methods[m].name)};
    JSObjectSetProperty(ctx_, object, name.get(), method, kJSPropertyAttributeDontEnum, nullptr);
  }
  moduleObjects_[index] = ProtectedValue(ctx_, object);
  return object;
}

JSValueRef Generation::callMethod(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc,
                                  const JSValueRef argv[], JSValueRef* exception) {
  Generation* self = tCurrentGeneration;
  auto data = reinterpret_cast<uintptr_t>(JSObjectGetPrivate(function));
  size_t moduleIndex = data >> 32;
  size_t methodIndex = data & 0xFFFFFFFFu;
  if (!self || self->ctx_ != JSContextGetGlobalContext(ctx) || moduleIndex >= self->slots_.size()) {
    *exception = makeTypeError(ctx, "This operation belongs to a runtime that has ended.");
    return JSValueMakeUndefined(ctx);
  }
  return self->invoke(moduleIndex, methodIndex, argc, argv, exception);
}

JSValueRef Generation::invoke(size_t moduleIndex, size_t methodIndex, size_t argc, const JSValueRef argv[],
                              JSValueRef* exception) {
  const std::shared_ptr<ModuleSlot>& slot = slots_[moduleIndex];
  const MethodSpec& method = slot->methods[methodIndex];
  std::string where = "Host.modules." + slot->name + "." + method.name;

  PendingCall call{method.kind, {}, {}};
  JSValueRef result = JSValueMakeUndefined(ctx_);
  size_t count = argc;
  if (method.kind == MethodKind::Callback) {
    if (argc == 0 || !isFunction(ctx_, argv[argc - 1])) {
      *exception = makeTypeError(ctx_, where + " expects a callback function as its last argument.");
      return result;
    }
    count = argc - 1;
    call.callbackOrResolve = ProtectedValue(ctx_, argv[argc - 1]);
  } else {
    JSObjectRef resolve = nullptr;
    JSObjectRef reject = nullptr;
    JSObjectRef promise = JSObjectMakeDeferredPromise(ctx_, &resolve, &reject, exception);
    if (!promise) return result;
    call.callbackOrResolve = ProtectedValue(ctx_, resolve);
    call.reject = ProtectedValue(ctx_, reject);
    result = promise;
  }

  boost::json::array arguments;
  arguments.reserve(count);
  std::string error;
  for (size_t i = 0; i < count && error.empty(); ++i) {
    std::optional<boost::json::value> value = script::toJson(ctx_, argv[i], &error);
    if (value) {
      arguments.push_back(std::move(*value));
    } else {
      error = "Argument " + std::to_string(i + 1) + " of " + where + " cannot be passed: " + error + ".";
    }
  }

  uint64_t callId = nextCallId_++;
  calls_.emplace(callId, std::move(call));
  Responder responder(channel_, callId, method.kind);
  if (!error.empty()) {
    // Answered like any reply, later and on this thread, never inside the call.
    if (method.kind == MethodKind::Callback) {
      responder.reply(boost::json::array{boost::json::object{{"code", "E_INVALID_ARGUMENT"}, {"message", error}}});
    } else {
      responder.reject("E_INVALID_ARGUMENT", error);
    }
    return result;
  }
  struct Call {
    std::shared_ptr<ModuleSlot> slot;
    size_t methodIndex;
    boost::json::array arguments;
    Responder responder;
  };
  auto job = std::make_shared<Call>(Call{slot, methodIndex, std::move(arguments), std::move(responder)});
  slot->queue->post([job] {
    MutexLock lock(job->slot->mutex);
    // A retired module is not called; the responder answers the (closed)
    // channel when it goes.
    if (!job->slot->module) return;
    job->slot->module->invoke(job->slot->methods[job->methodIndex].name, std::move(job->arguments),
                              std::move(job->responder));
  });
  return result;
}

void Generation::deliverReply(uint64_t callId, ScriptReply reply) {
  auto it = calls_.find(callId);
  if (it == calls_.end()) return;
  PendingCall call = std::move(it->second);
  calls_.erase(it);
  JSValueRef exception = nullptr;
  if (call.kind == MethodKind::Callback) {
    // A promise-style answer to a callback-style call still reaches the
    // callback: with the value or the error object as its one argument.
    if (reply.kind != ScriptReply::Kind::Callback) reply.arguments = boost::json::array{std::move(reply.value)};
    std::vector<JSValueRef> arguments;
    arguments.reserve(reply.arguments.size());
    // The values are kept alive by the array holding them while the callback
    // runs; the C++ vector alone would not.
    JSObjectRef holder = JSObjectMakeArray(ctx_, 0, nullptr, nullptr);
    for (size_t i = 0; i < reply.arguments.size(); ++i) {
      JSValueRef value = script::fromJson(ctx_, reply.arguments[i]);
      JSObjectSetPropertyAtIndex(ctx_, holder, static_cast<unsigned>(i), value, nullptr);
      arguments.push_back(value);
    }
    JSObjectCallAsFunction(ctx_, call.callbackOrResolve.object(), nullptr, arguments.size(), arguments.data(),
                           &exception);
  } else if (reply.kind == ScriptReply::Kind::Resolve) {
    JSValueRef value = script::fromJson(ctx_, reply.value);
    JSObjectCallAsFunction(ctx_, call.callbackOrResolve.object(), nullptr, 1, &value, &exception);
  } else {
    JSValueRef error = reply.kind == ScriptReply::Kind::Reject
                           ? makeRejection(ctx_, reply.value)
                           : makeRejection(ctx_, boost::json::object{{"code", "E_BAD_REPLY"},
                                                                     {"message", "The operation answered with a callback reply."}});
    JSObjectCallAsFunction(ctx_, call.reject.object(), nullptr, 1, &error, &exception);
  }
  if (exception) reportScriptException(ctx_, exception);
}

void Generation::deliverEvent(const std::string& moduleName, const std::string& eventName,
                              const boost::json::value& payload) {
  // The listeners as they are now; one removed by an earlier listener is
  // skipped, one added by a listener waits for the next event.
  std::vector<uint64_t> targets;
  for (const Listener& listener : listeners_) {
    if (slots_[listener.moduleIndex]->name == moduleName && listener.eventName == eventName) {
      targets.push_back(listener.id);
    }
  }
  if (targets.empty()) return;
  JSValueRef argument = script::fromJson(ctx_, payload);
  for (uint64_t id : targets) {
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [id](const Listener& l) { return l.id == id; });
    if (it == listeners_.end()) continue;
    JSObjectRef function = it->function.object();
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(ctx_, function, nullptr, 1, &argument, &exception);
    if (exception) reportScriptException(ctx_, exception);
  }
}

// ---- Host ---------------------------------------------------------------------

void Generation::installHost() {
  JSObjectRef host = JSObjectMake(ctx_, nullptr, nullptr);
  constexpr JSPropertyAttributes kFixed = kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete;
  auto define = [&](JSObjectRef object, const char* name, JSValueRef value) {
    ScopedJSString key{std::string_view(name)};
    JSObjectSetProperty(ctx_, object, key.get(), value, kFixed, nullptr);
  };
  auto function = [&](const char* name, JSObjectCallAsFunctionCallback callback) {
    ScopedJSString key{std::string_view(name)};
    return JSObjectMakeFunctionWithCallback(ctx_, key.get(), callback);
  };
  JSObjectRef addListener = function("addListener", &Generation::hostAddListener);
  define(host, "modules", JSObjectMake(ctx_, modulesClass(), nullptr));
  define(host, "addListener", addListener);
  define(host, "registerComponent", function("registerComponent", &Generation::hostRegisterComponent));
  define(JSContextGetGlobalObject(ctx_), "Host", host);
  // Operations get the prototype of every function (call, apply, bind).
  functionPrototype_ = ProtectedValue(ctx_, JSObjectGetPrototype(ctx_, addListener));
}

std::optional<size_t> Generation::findModule(JSStringRef name) const {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (JSStringIsEqualToUTF8CString(name, slots_[i]->name.c_str())) return i;
  }
  return std::nullopt;
}

void Generation::changeListenerCount(size_t moduleIndex, int delta) {
  listenerCounts_[moduleIndex] += delta;
  modules_[moduleIndex]->setListenerCountForRuntime(listenerCounts_[moduleIndex]);
}

// Host.modules: a module object is made (and its constants gathered) when
// the script first reads it.
JSClassRef Generation::modulesClass() {
  static JSClassRef cls = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "HostModules";
    definition.getProperty = &Generation::modulesGet;
    definition.hasProperty = &Generation::modulesHas;
    definition.getPropertyNames = &Generation::modulesNames;
    return JSClassCreate(&definition);
  }();
  return cls;
}

JSValueRef Generation::modulesGet(JSContextRef, JSObjectRef, JSStringRef name, JSValueRef*) {
  Generation* self = tCurrentGeneration;
  if (!self) return nullptr;
  std::optional<size_t> index = self->findModule(name);
  return index ? self->moduleObject(*index) : nullptr;  // null: look further (prototype)
}

bool Generation::modulesHas(JSContextRef, JSObjectRef, JSStringRef name) {
  Generation* self = tCurrentGeneration;
  return self && self->findModule(name).has_value();
}

void Generation::modulesNames(JSContextRef, JSObjectRef, JSPropertyNameAccumulatorRef names) {
  Generation* self = tCurrentGeneration;
  if (!self) return;
  for (const auto& slot : self->slots_) {
    ScopedJSString name{std::string_view(slot->name)};
    JSPropertyNameAccumulatorAddName(names, name.get());
  }
}

// What Host.addListener returns: { remove() }, its listener's id as private
// data.
JSClassRef Generation::subscriptionClass() {
  static JSClassRef cls = [] {
    static const JSStaticFunction functions[] = {
        {"remove", &Generation::subscriptionRemove, kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete},
        {nullptr, nullptr, 0},
    };
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "HostSubscription";
    definition.staticFunctions = functions;
    return JSClassCreate(&definition);
  }();
  return cls;
}

JSValueRef Generation::hostAddListener(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                       const JSValueRef argv[], JSValueRef* exception) {
  Generation* self = tCurrentGeneration;
  if (!self) return JSValueMakeUndefined(ctx);
  if (argc < 3 || !isFunction(ctx, argv[2])) {
    *exception = makeTypeError(ctx, "Host.addListener expects a function as the listener");
    return JSValueMakeUndefined(ctx);
  }
  ScopedJSString moduleName(JSValueToStringCopy(ctx, argv[0], nullptr));
  std::optional<size_t> index = moduleName.get() ? self->findModule(moduleName.get()) : std::nullopt;
  if (!index) {
    *exception = makeTypeError(ctx, "Host.addListener: there is no module named \"" +
                                        script::displayString(ctx, argv[0]) + "\"");
    return JSValueMakeUndefined(ctx);
  }
  uint64_t id = self->nextListenerId_++;
  self->listeners_.push_back({id, *index, script::displayString(ctx, argv[1]), ProtectedValue(ctx, argv[2])});
  self->changeListenerCount(*index, 1);
  return JSObjectMake(ctx, subscriptionClass(), reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
}

JSValueRef Generation::subscriptionRemove(JSContextRef ctx, JSObjectRef, JSObjectRef subscription, size_t,
                                          const JSValueRef[], JSValueRef*) {
  Generation* self = tCurrentGeneration;
  if (!self || !JSValueIsObjectOfClass(ctx, subscription, subscriptionClass())) return JSValueMakeUndefined(ctx);
  auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(JSObjectGetPrivate(subscription)));
  auto it = std::find_if(self->listeners_.begin(), self->listeners_.end(),
                         [id](const Listener& l) { return l.id == id; });
  if (it == self->listeners_.end()) return JSValueMakeUndefined(ctx);  // removed already
  size_t moduleIndex = it->moduleIndex;
  self->listeners_.erase(it);
  self->changeListenerCount(moduleIndex, -1);
  return JSValueMakeUndefined(ctx);
}

JSValueRef Generation::hostRegisterComponent(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                             const JSValueRef argv[], JSValueRef* exception) {
  Generation* self = tCurrentGeneration;
  if (!self) return JSValueMakeUndefined(ctx);
  if (argc < 2 || !isFunction(ctx, argv[1])) {
    *exception = makeTypeError(ctx, "Host.registerComponent expects a function");
    return JSValueMakeUndefined(ctx);
  }
  self->components_[script::displayString(ctx, argv[0])] = ProtectedValue(ctx, argv[1]);
  return JSValueMakeUndefined(ctx);
}

// ---- hooks the prelude calls --------------------------------------------------

namespace {

std::string argumentText(JSContextRef ctx, size_t argc, const JSValueRef argv[]) {
  return argc > 0 ? script::displayString(ctx, argv[0]) : std::string();
}

Mutex gStdoutMutex;

}  // namespace

JSValueRef Generation::hookPrint(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                 JSValueRef*) {
  std::string line = argumentText(ctx, argc, argv);
  line.push_back('\n');
  MutexLock lock(gStdoutMutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return JSValueMakeUndefined(ctx);
}

JSValueRef Generation::hookWarn(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                JSValueRef*) {
  logMessage(LogLevel::Warning, argumentText(ctx, argc, argv));
  return JSValueMakeUndefined(ctx);
}

JSValueRef Generation::hookError(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                 JSValueRef*) {
  logMessage(LogLevel::Error, argumentText(ctx, argc, argv));
  return JSValueMakeUndefined(ctx);
}

JSValueRef Generation::hookReportError(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                       const JSValueRef argv[], JSValueRef*) {
  if (argc > 0) reportScriptException(ctx, argv[0]);
  return JSValueMakeUndefined(ctx);
}

JSValueRef Generation::hookStartTimer(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                      const JSValueRef argv[], JSValueRef*) {
  Generation* self = tCurrentGeneration;
  if (!self || argc < 3) return JSValueMakeUndefined(ctx);
  double delay = JSValueToNumber(ctx, argv[1], nullptr);
  auto milliseconds = std::chrono::milliseconds(static_cast<int64_t>(std::min(delay, 2147483647.0)));
  bool repeats = JSValueToBoolean(ctx, argv[2]);
  // An interval is at least a millisecond apart, so that it cannot hold the
  // thread in a loop of its own.
  auto interval = repeats ? std::max(milliseconds, std::chrono::milliseconds(1)) : std::chrono::milliseconds(0);
  auto callback = std::make_shared<ProtectedValue>(self->ctx_, argv[0]);
  ScriptThread::TimerId id = self->impl_.thread->startTimer(milliseconds, interval, [self, callback] {
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(self->ctx_, callback->object(), nullptr, 0, nullptr, &exception);
    if (exception) reportScriptException(self->ctx_, exception);
  });
  return JSValueMakeNumber(ctx, static_cast<double>(id));
}

JSValueRef Generation::hookCancelTimer(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                       const JSValueRef argv[], JSValueRef*) {
  Generation* self = tCurrentGeneration;
  if (self && argc > 0) {
    double id = JSValueToNumber(ctx, argv[0], nullptr);
    if (id >= 1 && id < 9007199254740992.0) self->impl_.thread->cancelTimer(static_cast<ScriptThread::TimerId>(id));
  }
  return JSValueMakeUndefined(ctx);
}

}  // namespace

// ---- the bridge -----------------------------------------------------------------

struct ScriptBridge::Impl : BridgeCore {};

void BridgeCore::startGeneration() {
  assertMainThread();
  std::optional<std::string> location = delegate ? delegate->bundleLocation(*owner) : std::nullopt;
  // Reported at once, on the main thread, so that it is recorded in the order
  // it was asked.
  if (observer.bundleLocationAnswered) observer.bundleLocationAnswered(location);
  thread->post([this, location] {
    generation = std::make_unique<Generation>(*this);
    generation->runBundle(location);
  });
}

void BridgeCore::retireGeneration() { generation.reset(); }

ScriptBridge::ScriptBridge(Config config) : impl_(std::make_unique<Impl>()) {
  assertMainThread();
  impl_->owner = this;
  impl_->delegate = config.delegate;
  impl_->launchOptions = std::move(config.launchOptions);
  impl_->factories = std::move(config.modules);
  impl_->environment = config.environment;
  impl_->observer = std::move(config.observer);
  impl_->thread = std::make_unique<ScriptThread>("script");
  impl_->startGeneration();
}

ScriptBridge::~ScriptBridge() {
  assertMainThread();
  Impl* impl = impl_.get();
  impl->thread->post([impl] { impl->retireGeneration(); });
  impl->thread->finish();  // runs what is queued, then joins
}

const boost::json::value& ScriptBridge::launchOptions() const { return impl_->launchOptions; }

void ScriptBridge::runApplication(std::string moduleName, boost::json::value initialProperties) {
  assertMainThread();
  Impl* impl = impl_.get();
  impl->thread->post([impl, name = std::move(moduleName), props = std::move(initialProperties)]() mutable {
    impl->runRequest = BridgeCore::RunRequest{std::move(name), std::move(props)};
    if (impl->generation) impl->generation->runComponentIfReady();
  });
}

void ScriptBridge::reload() {
  assertMainThread();
  Impl* impl = impl_.get();
  impl->thread->post([impl] { impl->retireGeneration(); });
  impl->startGeneration();
}

bool ScriptBridge::hasPendingTimers() const { return impl_->thread->hasPendingTimers(); }

}  // namespace quorin
