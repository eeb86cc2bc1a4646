#include "runtime/script_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "base/log.h"
#include "base/mutex.h"
#include "runtime/generation.h"
#include "runtime/script_bytes.h"
#include "runtime/script_errors.h"
#include "runtime/blob_prelude.h"
#include "runtime/fetch_prelude.h"
#include "runtime/websocket_prelude.h"
#include "runtime/xhr_prelude.h"
#include "runtime/script_prelude.h"
#include "runtime/script_text.h"
#include "runtime/text_prelude.h"
#include "runtime/script_thread.h"
#include "runtime/script_value.h"

namespace quorin::script {

namespace {

std::string argumentText(JSContextRef ctx, size_t argc, const JSValueRef argv[]) {
  return argc > 0 ? displayString(ctx, argv[0]) : std::string();
}

Mutex gStdoutMutex;

// The globals the web preludes define, each a placeholder until the first
// use of one of them.
constexpr const char* kWebGlobals[] = {
    "URL",     "URLSearchParams", "TextEncoder", "TextDecoder",     "atob",        "btoa",
    "Blob",    "File",            "FormData",    "Headers",         "Request",     "Response",
    "AbortController", "AbortSignal", "fetch",   "XMLHttpRequest", "WebSocket",
};
// Defined by the preludes only when the engine has none.
constexpr const char* kWebGlobalsTheEngineMayHave[] = {"DOMException", "Event", "EventTarget"};

}  // namespace

ScriptHost::ScriptHost(Generation& generation)
    : generation_(generation), ctx_(generation.context()), listenerCounts_(generation.slots().size(), 0),
      network_(std::make_unique<ScriptNetwork>(generation)) {}

ScriptHost::~ScriptHost() { network_.reset(); }

ScriptHost* ScriptHost::current() {
  Generation* generation = Generation::current();
  return generation ? &generation->host() : nullptr;
}

JSObjectRef ScriptHost::component(const std::string& name) const {
  auto it = components_.find(name);
  return it == components_.end() ? nullptr : it->second.object();
}

bool ScriptHost::install(std::string* failure) {
  JSObjectRef native = JSObjectMake(ctx_, nullptr, nullptr);
  auto hook = [&](const char* name, JSObjectCallAsFunctionCallback callback) {
    ScopedJSString key{std::string_view(name)};
    JSObjectSetProperty(ctx_, native, key.get(), JSObjectMakeFunctionWithCallback(ctx_, key.get(), callback),
                        kJSPropertyAttributeNone, nullptr);
  };
  hook("print", &ScriptHost::hookPrint);
  hook("warn", &ScriptHost::hookWarn);
  hook("error", &ScriptHost::hookError);
  hook("reportError", &ScriptHost::hookReportError);
  hook("startTimer", &ScriptHost::hookStartTimer);
  hook("cancelTimer", &ScriptHost::hookCancelTimer);

  addTextHooks(ctx_, native);
  network_->addHooks(ctx_, native);

  native_ = ProtectedValue(ctx_, native);
  if (!runPrelude(kPreludeSource, native, failure)) return false;
  definePlaceholders();
  defineHost();
  return true;
}

JSClassRef ScriptHost::placeholderClass() {
  static JSClassRef cls = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "GlobalPlaceholder";
    definition.callAsFunction = &ScriptHost::placeholderCalled;
    return JSClassCreate(&definition);
  }();
  return cls;
}

void ScriptHost::definePlaceholders() {
  JSObjectRef global = JSContextGetGlobalObject(ctx_);
  auto object = const_cast<JSObjectRef>(property(ctx_, global, "Object"));
  auto defineProperty = const_cast<JSObjectRef>(property(ctx_, object, "defineProperty"));
  JSValueRef functionPrototype = JSObjectGetPrototype(ctx_, defineProperty);
  placeholderNames_.assign(std::begin(kWebGlobals), std::end(kWebGlobals));
  for (const char* name : kWebGlobalsTheEngineMayHave) {
    if (!isFunction(ctx_, property(ctx_, global, name))) placeholderNames_.emplace_back(name);
  }
  auto accessor = [&](size_t index, bool setter) {
    JSObjectRef function = JSObjectMake(ctx_, placeholderClass(), reinterpret_cast<void*>(index * 2 + setter));
    JSObjectSetPrototype(ctx_, function, functionPrototype);
    return function;
  };
  for (size_t i = 0; i < placeholderNames_.size(); ++i) {
    JSObjectRef getter = accessor(i, false);
    JSObjectRef descriptor = JSObjectMake(ctx_, nullptr, nullptr);
    setProperty(ctx_, descriptor, "get", getter);
    setProperty(ctx_, descriptor, "set", accessor(i, true));
    setProperty(ctx_, descriptor, "configurable", JSValueMakeBoolean(ctx_, true));
    JSValueRef arguments[] = {global, makeString(ctx_, placeholderNames_[i]), descriptor};
    JSObjectCallAsFunction(ctx_, defineProperty, object, 3, arguments, nullptr);
    placeholderGetters_.emplace_back(ctx_, getter);
  }
}

void ScriptHost::loadWebGlobals(JSValueRef* exception) {
  if (!native_.get()) return;
  ProtectedValue native = std::move(native_);  // once
  JSObjectRef global = JSContextGetGlobalObject(ctx_);
  auto object = const_cast<JSObjectRef>(property(ctx_, global, "Object"));
  auto describe = const_cast<JSObjectRef>(property(ctx_, object, "getOwnPropertyDescriptor"));
  for (size_t i = 0; i < placeholderGetters_.size(); ++i) {
    JSValueRef arguments[] = {global, makeString(ctx_, placeholderNames_[i])};
    JSValueRef now = JSObjectCallAsFunction(ctx_, describe, object, 2, arguments, nullptr);
    if (!now || !JSValueIsObject(ctx_, now)) continue;
    JSValueRef getter = property(ctx_, const_cast<JSObjectRef>(now), "get");
    if (getter && JSValueIsStrictEqual(ctx_, getter, placeholderGetters_[i].get())) {
      ScopedJSString name{std::string_view(placeholderNames_[i])};
      JSObjectDeleteProperty(ctx_, global, name.get(), nullptr);
    }
  }
  placeholderGetters_.clear();
  for (const char* prelude :
       {kTextPreludeSource, kBlobPreludeSource, kFetchPreludeSource, kXhrPreludeSource, kWebSocketPreludeSource}) {
    std::string failure;
    if (!runPrelude(prelude, native.get(), &failure)) {
      *exception = makeTypeError(ctx_, "The web globals could not be made: " + failure);
      return;
    }
  }
}

bool ScriptHost::runPrelude(const char* prelude, JSValueRef argument, std::string* failure) {
  JSValueRef exception = nullptr;
  ScopedJSString source{std::string_view(prelude)};
  ScopedJSString url{std::string_view("quorin:prelude")};
  JSValueRef function = JSEvaluateScript(ctx_, source.get(), nullptr, url.get(), 1, &exception);
  if (!exception) {
    JSObjectCallAsFunction(ctx_, JSValueToObject(ctx_, function, nullptr), nullptr, 1, &argument, &exception);
  }
  if (exception) {
    *failure = describeException(ctx_, exception);
    return false;
  }
  return true;
}

JSValueRef ScriptHost::placeholderCalled(JSContextRef ctx, JSObjectRef function, JSObjectRef, size_t argc,
                                         const JSValueRef argv[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "Loading the web globals", [&]() -> JSValueRef {
    ScriptHost* self = current();
    auto data = reinterpret_cast<uintptr_t>(JSObjectGetPrivate(function));
    if (!self || data / 2 >= self->placeholderNames_.size()) return JSValueMakeUndefined(ctx);
    self->loadWebGlobals(exception);
    if (*exception) return JSValueMakeUndefined(ctx);
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    ScopedJSString name{std::string_view(self->placeholderNames_[data / 2])};
    if (data % 2 == 0) return JSObjectGetProperty(ctx, global, name.get(), exception);
    JSObjectSetProperty(ctx, global, name.get(), argc > 0 ? argv[0] : JSValueMakeUndefined(ctx),
                        kJSPropertyAttributeNone, exception);
    return JSValueMakeUndefined(ctx);
  });
}

void ScriptHost::defineHost() {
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
  JSObjectRef addListener = function("addListener", &ScriptHost::hostAddListener);
  define(host, "modules", JSObjectMake(ctx_, modulesClass(), nullptr));
  define(host, "addListener", addListener);
  define(host, "registerComponent", function("registerComponent", &ScriptHost::hostRegisterComponent));
  define(JSContextGetGlobalObject(ctx_), "Host", host);
  functionPrototype_ = ProtectedValue(ctx_, JSObjectGetPrototype(ctx_, addListener));
}

void ScriptHost::changeListenerCount(size_t moduleIndex, int delta) {
  listenerCounts_[moduleIndex] += delta;
  generation_.setListenerCount(moduleIndex, listenerCounts_[moduleIndex]);
}

void ScriptHost::deliverEvent(const std::string& moduleName, const std::string& eventName,
                              const boost::json::value& payload) {
  const auto& slots = generation_.slots();
  std::vector<uint64_t> targets;
  for (const Listener& listener : listeners_) {
    if (slots[listener.moduleIndex]->name == moduleName && listener.eventName == eventName) {
      targets.push_back(listener.id);
    }
  }
  if (targets.empty()) return;
  JSValueRef argument = fromJson(ctx_, payload);
  for (uint64_t id : targets) {
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [id](const Listener& l) { return l.id == id; });
    if (it == listeners_.end()) continue;
    JSObjectRef function = it->function.object();
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(ctx_, function, nullptr, 1, &argument, &exception);
    if (exception) reportScriptException(ctx_, exception);
  }
}

// ---- Host.modules ---------------------------------------------------------------

// A module object is made (and its constants gathered) when the script
// first reads it.
JSClassRef ScriptHost::modulesClass() {
  static JSClassRef cls = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "HostModules";
    definition.getProperty = &ScriptHost::modulesGet;
    definition.hasProperty = &ScriptHost::modulesHas;
    definition.getPropertyNames = &ScriptHost::modulesNames;
    return JSClassCreate(&definition);
  }();
  return cls;
}

JSValueRef ScriptHost::modulesGet(JSContextRef ctx, JSObjectRef, JSStringRef name, JSValueRef* exception) {
  JSValueRef found = catchAtEngineBoundary(ctx, exception, "Reading Host.modules", [&]() -> JSValueRef {
    Generation* generation = Generation::current();
    if (!generation) return nullptr;
    std::optional<size_t> index = generation->findModule(name);
    return index ? generation->moduleObject(*index) : nullptr;  // null: look further (prototype)
  });
  return found && !JSValueIsUndefined(ctx, found) ? found : nullptr;
}

bool ScriptHost::modulesHas(JSContextRef, JSObjectRef, JSStringRef name) {
  Generation* generation = Generation::current();
  return generation && generation->findModule(name).has_value();
}

void ScriptHost::modulesNames(JSContextRef, JSObjectRef, JSPropertyNameAccumulatorRef names) {
  catchAndLog("Listing Host.modules", [&] {
    Generation* generation = Generation::current();
    if (!generation) return;
    for (const auto& slot : generation->slots()) {
      ScopedJSString name{std::string_view(slot->name)};
      JSPropertyNameAccumulatorAddName(names, name.get());
    }
  });
}

// ---- listeners and components -----------------------------------------------------

// What Host.addListener returns: { remove() }, its listener's id as private
// data.
JSClassRef ScriptHost::subscriptionClass() {
  static JSClassRef cls = [] {
    static const JSStaticFunction functions[] = {
        {"remove", &ScriptHost::subscriptionRemove, kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete},
        {nullptr, nullptr, 0},
    };
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "HostSubscription";
    definition.staticFunctions = functions;
    return JSClassCreate(&definition);
  }();
  return cls;
}

JSValueRef ScriptHost::hostAddListener(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                       const JSValueRef argv[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "Host.addListener", [&]() -> JSValueRef {
    ScriptHost* self = current();
    if (!self) return JSValueMakeUndefined(ctx);
    if (argc < 3 || !isFunction(ctx, argv[2])) {
      *exception = makeTypeError(ctx, "Host.addListener expects a function as the listener");
      return JSValueMakeUndefined(ctx);
    }
    ScopedJSString moduleName(JSValueToStringCopy(ctx, argv[0], nullptr));
    std::optional<size_t> index = moduleName.get() ? self->generation_.findModule(moduleName.get()) : std::nullopt;
    if (!index) {
      *exception =
          makeTypeError(ctx, "Host.addListener: there is no module named \"" + displayString(ctx, argv[0]) + "\"");
      return JSValueMakeUndefined(ctx);
    }
    uint64_t id = self->nextListenerId_++;
    self->listeners_.push_back({id, *index, displayString(ctx, argv[1]), ProtectedValue(ctx, argv[2])});
    self->changeListenerCount(*index, 1);
    return JSObjectMake(ctx, subscriptionClass(), reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
  });
}

JSValueRef ScriptHost::subscriptionRemove(JSContextRef ctx, JSObjectRef, JSObjectRef subscription, size_t,
                                          const JSValueRef[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "remove", [&]() -> JSValueRef {
    ScriptHost* self = current();
    if (!self || !JSValueIsObjectOfClass(ctx, subscription, subscriptionClass())) return JSValueMakeUndefined(ctx);
    auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(JSObjectGetPrivate(subscription)));
    auto it = std::find_if(self->listeners_.begin(), self->listeners_.end(),
                           [id](const Listener& l) { return l.id == id; });
    if (it == self->listeners_.end()) return JSValueMakeUndefined(ctx);  // removed already
    size_t moduleIndex = it->moduleIndex;
    self->listeners_.erase(it);
    self->changeListenerCount(moduleIndex, -1);
    return JSValueMakeUndefined(ctx);
  });
}

JSValueRef ScriptHost::hostRegisterComponent(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                             const JSValueRef argv[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "Host.registerComponent", [&]() -> JSValueRef {
    ScriptHost* self = current();
    if (!self) return JSValueMakeUndefined(ctx);
    if (argc < 2 || !isFunction(ctx, argv[1])) {
      *exception = makeTypeError(ctx, "Host.registerComponent expects a function");
      return JSValueMakeUndefined(ctx);
    }
    self->components_[displayString(ctx, argv[0])] = ProtectedValue(ctx, argv[1]);
    return JSValueMakeUndefined(ctx);
  });
}

// ---- hooks the prelude calls ------------------------------------------------------

JSValueRef ScriptHost::hookPrint(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                 JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "console.log", [&]() -> JSValueRef {
    std::string line = argumentText(ctx, argc, argv);
    line.push_back('\n');
    MutexLock lock(gStdoutMutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return JSValueMakeUndefined(ctx);
  });
}

JSValueRef ScriptHost::hookWarn(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "console.warn", [&]() -> JSValueRef {
    logMessage(LogLevel::Warning, argumentText(ctx, argc, argv));
    return JSValueMakeUndefined(ctx);
  });
}

JSValueRef ScriptHost::hookError(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                 JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "console.error", [&]() -> JSValueRef {
    logMessage(LogLevel::Error, argumentText(ctx, argc, argv));
    return JSValueMakeUndefined(ctx);
  });
}

JSValueRef ScriptHost::hookReportError(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                       const JSValueRef argv[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "reportError", [&]() -> JSValueRef {
    if (argc > 0) reportScriptException(ctx, argv[0]);
    return JSValueMakeUndefined(ctx);
  });
}

JSValueRef ScriptHost::hookStartTimer(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                      const JSValueRef argv[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "setTimeout", [&]() -> JSValueRef {
    ScriptHost* self = current();
    if (!self || argc < 3) return JSValueMakeUndefined(ctx);
    double delay = JSValueToNumber(ctx, argv[1], nullptr);
    auto milliseconds = std::chrono::milliseconds(static_cast<int64_t>(std::min(delay, 2147483647.0)));
    bool repeats = JSValueToBoolean(ctx, argv[2]);
    // An interval is at least a millisecond apart, so that it cannot hold the
    // thread in a loop of its own.
    auto interval = repeats ? std::max(milliseconds, std::chrono::milliseconds(1)) : std::chrono::milliseconds(0);
    auto callback = std::make_shared<ProtectedValue>(self->ctx_, argv[0]);
    JSGlobalContextRef context = self->ctx_;
    ScriptThread::TimerId id = self->generation_.thread().startTimer(milliseconds, interval, [context, callback] {
      catchAndLog("A timer", [&] {
        JSValueRef thrown = nullptr;
        JSObjectCallAsFunction(context, callback->object(), nullptr, 0, nullptr, &thrown);
        if (thrown) reportScriptException(context, thrown);
      });
    });
    return JSValueMakeNumber(ctx, static_cast<double>(id));
  });
}

JSValueRef ScriptHost::hookCancelTimer(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                       const JSValueRef argv[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "clearTimeout", [&]() -> JSValueRef {
    ScriptHost* self = current();
    if (self && argc > 0) {
      double id = JSValueToNumber(ctx, argv[0], nullptr);
      if (id >= 1 && id < 9007199254740992.0) {
        self->generation_.thread().cancelTimer(static_cast<ScriptThread::TimerId>(id));
      }
    }
    return JSValueMakeUndefined(ctx);
  });
}

}  // namespace quorin::script
