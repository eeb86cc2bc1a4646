#include "runtime/generation.h"

#include <cassert>
#include <cstdint>
#include <utility>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "base/file_url.h"
#include "base/log.h"
#include "base/run_loop.h"
#include "platform/files/file_system.h"
#include "runtime/bridge_state.h"
#include "runtime/generation_channel.h"
#include "runtime/script_errors.h"
#include "runtime/script_thread.h"
#include "runtime/script_value.h"
#include "runtime/script_error_codes.h"

namespace quorin::script {

namespace {

thread_local Generation* tCurrentGeneration = nullptr;

void postToMain(std::function<void()> task) { MainRunLoop::shared().post(std::move(task)); }

// Replies with up to this many arguments pass them from an array on the stack.
constexpr size_t kStackArguments = 8;

// The largest bundle read: far above any real app's script, below what would
// exhaust memory when the engine copies the text into its own string.
constexpr uint64_t kMaxBundleBytes = 256 * 1024 * 1024;

}  // namespace

Generation* Generation::current() { return tCurrentGeneration; }

// The class of operation functions: their private data names the module
// and the operation (module index in the high half, operation in the low).
JSClassRef Generation::methodClass() {
  static JSClassRef cls = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "HostOperation";
    definition.callAsFunction = &Generation::callMethod;
    return JSClassCreate(&definition);
  }();
  return cls;
}

Generation::Generation(BridgeState& bridge) : bridge_(bridge) {
  assert(bridge_.thread->isCurrent());
  // The group (and so the engine's deferred work and collector) belongs to
  // the thread that makes it: this one.
  group_ = JSContextGroupCreate();
  ctx_ = JSGlobalContextCreateInGroup(group_, nullptr);
  tCurrentGeneration = this;
  channel_ = std::make_shared<GenerationChannel>(bridge_.thread.get());
  channel_->open(this);
  makeModules();
  host_ = std::make_unique<ScriptHost>(*this);
}

Generation::~Generation() {
  // Timers first: they hold script functions.
  bridge_.thread->cancelAllTimers();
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
  moduleObjects_.clear();
  host_.reset();
  tCurrentGeneration = nullptr;
  JSGlobalContextRelease(ctx_);
  JSContextGroupRelease(group_);
}

ScriptThread& Generation::thread() { return *bridge_.thread; }

void Generation::makeModules() {
  if (!bridge_.environment && !bridge_.factories.empty()) {
    logMessage(LogLevel::Error, "The script runtime has no host environment: its modules are not made.");
    return;
  }
  for (const ModuleFactory& factory : bridge_.factories) {
    if (!factory) continue;
    std::unique_ptr<ScriptModule> module = factory(ModuleContext{*bridge_.environment, bridge_.launchOptions});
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
}

void Generation::fail(const std::string& message) {
  // The shell reports it (and ends the process); nothing is logged here.
  postToMain([fatal = bridge_.observer.fatalError, message] {
    if (fatal) fatal(message);
  });
}

std::optional<std::string> Generation::readBundle(const std::string& location) {
  std::optional<std::string> path = pathFromFileUrl(location);
  if (!path) {
    fail("The script bundle location is not a local file: " + location);
    return std::nullopt;
  }
  if (!bridge_.environment) {
    fail("The script bundle could not be read: " + *path + ": the script runtime has no host environment");
    return std::nullopt;
  }
  Result<std::optional<std::string>> text = bridge_.environment->fileSystem.readFile(*path, ReadOptions{kMaxBundleBytes});
  if (!text.ok()) {
    fail("The script bundle could not be read: " + *path + ": " + text.error().description());
    return std::nullopt;
  }
  if (!text.value()) {
    fail("The script bundle could not be read: " + *path + ": No such file or directory");
    return std::nullopt;
  }
  return std::move(*text.value());
}

void Generation::runBundle(const std::optional<std::string>& location) {
  host_->install();
  if (!location) {
    fail("No script bundle to run: the app has no main.jsbundle.");
    return;
  }
  std::optional<std::string> text = readBundle(*location);
  if (!text) return;
  ScopedJSString source{std::string_view(*text)};
  text.reset();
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
  if (!bundleRan_ || !bridge_.runRequest) return;
  const auto& request = *bridge_.runRequest;
  const boost::json::value& props = request.initialProperties;
  JSObjectRef component = host_->component(request.moduleName);
  if (!component) {
    logMessage(LogLevel::Error, "No component is registered under \"" + request.moduleName + "\".");
    return;
  }
  JSValueRef arguments[2] = {
      props.is_null() ? JSObjectMake(ctx_, nullptr, nullptr) : fromJson(ctx_, props),
      JSValueMakeNumber(ctx_, static_cast<double>(kRootViewTag)),
  };
  JSValueRef exception = nullptr;
  JSObjectCallAsFunction(ctx_, component, nullptr, 2, arguments, &exception);
  if (exception) reportScriptException(ctx_, exception);
  postToMain([started = bridge_.observer.rootComponentStarted] {
    if (started) started();
  });
}

std::optional<size_t> Generation::findModule(JSStringRef name) const {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (JSStringIsEqualToUTF8CString(name, slots_[i]->name.c_str())) return i;
  }
  return std::nullopt;
}

void Generation::setListenerCount(size_t moduleIndex, int count) {
  modules_[moduleIndex]->setListenerCountForRuntime(count);
}

JSValueRef Generation::moduleObject(size_t index) {
  if (moduleObjects_[index].get()) return moduleObjects_[index].get();
  const ModuleSlot& slot = *slots_[index];
  // Constants are gathered here, once per generation: the object is kept.
  boost::json::object constants = modules_[index]->constants();
  JSObjectRef object = JSValueToObject(ctx_, fromJson(ctx_, boost::json::value(std::move(constants))), nullptr);
  for (size_t m = 0; m < slot.methods.size(); ++m) {
    auto data = reinterpret_cast<void*>((static_cast<uintptr_t>(index) << 32) | m);
    JSObjectRef method = JSObjectMake(ctx_, methodClass(), data);
    JSObjectSetPrototype(ctx_, method, host_->functionPrototype());
    ScopedJSString name{std::string_view(slot.methods[m].name)};
    JSObjectSetProperty(ctx_, object, name.get(), method, kJSPropertyAttributeDontEnum, nullptr);
  }
  moduleObjects_[index] = ProtectedValue(ctx_, object);
  return object;
}

JSValueRef Generation::callMethod(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc,
                                  const JSValueRef argv[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "A Host.modules operation", [&]() -> JSValueRef {
    Generation* self = tCurrentGeneration;
    auto data = reinterpret_cast<uintptr_t>(JSObjectGetPrivate(function));
    size_t moduleIndex = data >> 32;
    size_t methodIndex = data & 0xFFFFFFFFu;
    // The engine hands a function the global context it was made in, which
    // for a live generation's function is that generation's own context:
    // only anything else is asked of the engine (a call that takes its lock).
    if (!self || (ctx != self->ctx_ && JSContextGetGlobalContext(ctx) != self->ctx_) ||
        moduleIndex >= self->slots_.size()) {
      *exception = makeTypeError(ctx, "This operation belongs to a runtime that has ended.");
      return JSValueMakeUndefined(ctx);
    }
    return self->invoke(moduleIndex, methodIndex, argc, argv, exception);
  });
}

JSValueRef Generation::invoke(size_t moduleIndex, size_t methodIndex, size_t argc, const JSValueRef argv[],
                              JSValueRef* exception) {
  const ModuleSlot& slot = *slots_[moduleIndex];
  const MethodSpec& method = slot.methods[methodIndex];
  PendingCall call{method.kind, {}, {}};
  JSValueRef result = JSValueMakeUndefined(ctx_);
  size_t count = 0;
  if (!openCall(slot, method, argc, argv, call, result, count, exception)) return result;

  // From here on every failure is the call's reply, never a throw: the
  // script has a callback or a promise waiting.
  uint64_t callId = nextCallId_++;
  calls_.emplace(callId, std::move(call));
  Responder responder(channel_, callId, method.kind);
  std::string error;
  boost::json::array arguments = convertArguments(slot, method, count, argv, error);
  if (!error.empty()) {
    refuseArguments(responder, error);
    return result;
  }
  // A module may answer here, with no hop to its queue and back; its reply
  // still goes through the channel, after every reply already there.
  if (modules_[moduleIndex]->tryInvokeOnScriptThread(method.name, arguments, responder)) return result;
  postToModule(moduleIndex, methodIndex, std::move(arguments), std::move(responder));
  return result;
}

std::string Generation::operationName(const ModuleSlot& slot, const MethodSpec& method) {
  return "Host.modules." + slot.name + "." + method.name;
}

bool Generation::openCall(const ModuleSlot& slot, const MethodSpec& method, size_t argc, const JSValueRef argv[],
                          PendingCall& call, JSValueRef& result, size_t& count, JSValueRef* exception) {
  if (method.kind == MethodKind::Callback) {
    if (argc == 0 || !isFunction(ctx_, argv[argc - 1])) {
      *exception =
          makeTypeError(ctx_, operationName(slot, method) + " expects a callback function as its last argument.");
      return false;
    }
    count = argc - 1;
    call.callbackOrResolve = ProtectedValue(ctx_, argv[argc - 1]);
    return true;
  }
  JSObjectRef resolve = nullptr;
  JSObjectRef reject = nullptr;
  JSObjectRef promise = JSObjectMakeDeferredPromise(ctx_, &resolve, &reject, exception);
  if (!promise) return false;
  count = argc;
  call.callbackOrResolve = ProtectedValue(ctx_, resolve);
  call.reject = ProtectedValue(ctx_, reject);
  result = promise;
  return true;
}

boost::json::array Generation::convertArguments(const ModuleSlot& slot, const MethodSpec& method, size_t count,
                                                const JSValueRef argv[], std::string& error) {
  boost::json::array arguments;
  try {
    arguments.reserve(count);
    for (size_t i = 0; i < count && error.empty(); ++i) {
      std::optional<boost::json::value> value = toJson(ctx_, argv[i], &error);
      if (value) {
        arguments.push_back(std::move(*value));
      } else {
        error = "Argument " + std::to_string(i + 1) + " of " + operationName(slot, method) +
                " cannot be passed: " + error + ".";
      }
    }
  } catch (...) {
    arguments.clear();
    error = "The arguments of " + operationName(slot, method) + " cannot be passed: " + describeCurrentException() +
            ".";
  }
  return arguments;
}

void Generation::refuseArguments(Responder& responder, const std::string& error) {
  // Answered like any reply, later and on this thread, never inside the call.
  if (responder.kind() == MethodKind::Callback) {
    responder.reply(boost::json::array{boost::json::object{{"code", script_error_codes::kInvalidArgument}, {"message", error}}});
  } else {
    responder.reject(script_error_codes::kInvalidArgument, error);
  }
}

void Generation::postToModule(size_t moduleIndex, size_t methodIndex, boost::json::array arguments,
                              Responder responder) {
  struct Call {
    std::shared_ptr<ModuleSlot> slot;
    size_t methodIndex;
    boost::json::array arguments;
    Responder responder;
  };
  const std::shared_ptr<ModuleSlot>& slot = slots_[moduleIndex];
  auto job = std::make_shared<Call>(Call{slot, methodIndex, std::move(arguments), std::move(responder)});
  slot->queue->post([job] {
    MutexLock lock(job->slot->mutex);
    // A retired module is not called; the responder answers the (closed)
    // channel when it goes.
    if (!job->slot->module) return;
    job->slot->module->invoke(job->slot->methods[job->methodIndex].name, std::move(job->arguments),
                              std::move(job->responder));
  });
}

void Generation::deliverReply(uint64_t callId, ScriptReply reply) {
  auto it = calls_.find(callId);
  if (it == calls_.end()) return;
  PendingCall call = std::move(it->second);
  calls_.erase(it);
  catchAndLog("Delivering a reply to the script", [&] {
    JSValueRef exception = nullptr;
    if (call.kind == MethodKind::Callback) {
      // A promise-style answer to a callback-style call still reaches the
      // callback: with the value or the error object as its one argument.
      if (reply.kind != ScriptReply::Kind::Callback) reply.arguments = boost::json::array{std::move(reply.value)};
      const size_t count = reply.arguments.size();
      if (count <= kStackArguments) {
        // The engine scans this thread's stack for values: an array on the
        // stack keeps them alive while the callback runs.
        JSValueRef arguments[kStackArguments];
        for (size_t i = 0; i < count; ++i) arguments[i] = fromJson(ctx_, reply.arguments[i]);
        JSObjectCallAsFunction(ctx_, call.callbackOrResolve.object(), nullptr, count, arguments, &exception);
      } else {
        // A C++ vector is not scanned: a script array holds the values. It
        // is protected until the call returns, as nothing after the loop
        // reads it and the compiler need not keep it where the collector
        // looks.
        std::vector<JSValueRef> arguments;
        arguments.reserve(count);
        ProtectedValue holder(ctx_, JSObjectMakeArray(ctx_, 0, nullptr, nullptr));
        for (size_t i = 0; i < count; ++i) {
          JSValueRef value = fromJson(ctx_, reply.arguments[i]);
          JSObjectSetPropertyAtIndex(ctx_, holder.object(), static_cast<unsigned>(i), value, nullptr);
          arguments.push_back(value);
        }
        JSObjectCallAsFunction(ctx_, call.callbackOrResolve.object(), nullptr, count, arguments.data(), &exception);
      }
    } else if (reply.kind == ScriptReply::Kind::Resolve) {
      JSValueRef value = fromJson(ctx_, reply.value);
      JSObjectCallAsFunction(ctx_, call.callbackOrResolve.object(), nullptr, 1, &value, &exception);
    } else {
      JSValueRef error =
          reply.kind == ScriptReply::Kind::Reject
              ? makeRejection(ctx_, reply.value)
              : makeRejection(ctx_, boost::json::object{{"code", script_error_codes::kBadReply},
                                                        {"message", "The operation answered with a callback reply."}});
      JSObjectCallAsFunction(ctx_, call.reject.object(), nullptr, 1, &error, &exception);
    }
    if (exception) reportScriptException(ctx_, exception);
  });
}

void Generation::deliverEvent(const std::string& moduleName, const std::string& eventName,
                              const boost::json::value& payload) {
  catchAndLog("Delivering an event to the script", [&] { host_->deliverEvent(moduleName, eventName, payload); });
}

}  // namespace quorin::script
