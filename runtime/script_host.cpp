/*
 * Builds the script-visible globals for one generation's JavaScriptCore context and serves the
 * native callbacks behind them. install runs in this order: it defines the standard globals
 * (console, timers, queueMicrotask and cached engine constructors), installs performance and
 * animation frames, adds placeholder accessors for the web globals, and then defines Host. The
 * first read or write of any placeholder calls loadWebGlobals. That removes the placeholders
 * nothing has changed, builds the native hooks object and runs the web preludes. Each static
 * callback finds its ScriptHost through Generation::current() and runs its body inside
 * catchAtEngineBoundary or catchAndLog. Listeners are kept in listeners_ by id, and a per-module
 * count of them is passed on to the generation.
 */
#include "runtime/script_host.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string_view>

#include "base/log.h"
#include "base/utf8.h"
#include "base/mutex.h"
#include "runtime/bridge_state.h"
#include "runtime/generation.h"
#include "runtime/script_bytes.h"
#include "runtime/script_errors.h"
#include "runtime/blob_prelude.h"
#include "runtime/fetch_prelude.h"
#include "runtime/microtask_prelude.h"
#include "runtime/websocket_prelude.h"
#include "runtime/xhr_prelude.h"
#include "runtime/script_text.h"
#include "runtime/text_prelude.h"
#include "runtime/script_thread.h"
#include "runtime/script_value.h"

namespace quorin::script {

namespace {

// Shared by every ScriptHost in the process, so console.log lines written from different script
// threads never interleave on stdout.
Mutex gStdoutMutex;

// A script string made once for the process, for a name the host uses at
// every launch: converting the name at each launch cost about as much as
// using it. Each use copies the characters into an identifier of the using
// thread's engine, so one string serves every thread.
class StaticName {
 public:
  explicit StaticName(const char* text) : string_(JSStringCreateWithUTF8CString(text)) {}
  JSStringRef get() const { return string_; }

 private:
  JSStringRef string_;  // kept for the process
};

// The globals the web preludes define, each a placeholder until the first
// use of one of them.
constexpr const char* kWebGlobals[] = {
    "URL",     "URLSearchParams", "TextEncoder", "TextDecoder",     "atob",        "btoa",
    "Blob",    "File",            "FormData",    "Headers",         "Request",     "Response",
    "AbortController", "AbortSignal", "fetch",   "XMLHttpRequest", "WebSocket",
};
// Defined by the preludes only when the engine has none.
constexpr const char* kWebGlobalsTheEngineMayHave[] = {"DOMException", "Event", "EventTarget"};
// 17 web globals plus 3 that the engine may have, giving 20. This sets the size of the callback
// table and the accessor array; fewer placeholders are used when the engine already defines some
// of the last three.
constexpr size_t kMaxPlaceholders = std::size(kWebGlobals) + std::size(kWebGlobalsTheEngineMayHave);

}  // namespace

// listenerCounts_ starts with one zero per module slot. animationFrames_ takes *performance_, so
// performance_ must be declared, and therefore initialized, before it.
ScriptHost::ScriptHost(Generation& generation)
    : generation_(generation), ctx_(generation.context()), listenerCounts_(generation.slots().size(), 0),
      performance_(std::make_unique<ScriptPerformance>(ctx_)),
      animationFrames_(std::make_unique<AnimationFrames>(ctx_, *performance_, generation.bridge().frameDriver.get(),
                                                         &generation.bridge().pendingFrameCallbacks)),
      network_(std::make_unique<ScriptNetwork>(generation)) {}

// Tears down network_ and then animationFrames_ explicitly, before the remaining members such as
// performance_, which animationFrames_ was given a reference to.
ScriptHost::~ScriptHost() {
  network_.reset();
  animationFrames_.reset();
}

ScriptHost* ScriptHost::current() {
  // Null when this thread has no current generation; every callback below checks for that and
  // returns undefined.
  Generation* generation = Generation::current();
  return generation ? &generation->host() : nullptr;
}

JSObjectRef ScriptHost::component(const std::string& name) const {
  auto it = components_.find(name);
  // An unregistered name gives null.
  return it == components_.end() ? nullptr : it->second.object();
}

void ScriptHost::install() {
  // Must run first: it reads String, Number, Error and Promise off the global and keeps them, so
  // the console and timer code later uses those even if a script reassigns the globals.
  defineStandardGlobals();
  performance_->install();
  animationFrames_->install();
  definePlaceholders();
  defineHost();
}

void ScriptHost::defineStandardGlobals() {
  // Function-local statics, so each name is converted once per process.
  static const StaticName kString("String"), kNumber("Number"), kError("Error"), kPromise("Promise");
  static const StaticName kSelf("self"), kConsole("console"), kLog("log"), kInfo("info"), kDebug("debug"),
      kWarn("warn"), kErrorMethod("error"), kNoName(""), kClearTimer("clearTimer"), kSetTimeout("setTimeout"),
      kSetInterval("setInterval"), kClearTimeout("clearTimeout"), kClearInterval("clearInterval"),
      kQueueMicrotask("queueMicrotask");
  JSObjectRef global = JSContextGetGlobalObject(ctx_);
  auto engineOwn = [&](const StaticName& name) {
    // The ProtectedValue keeps the engine's constructor from being collected for as long as the
    // host holds it.
    return ProtectedValue(ctx_, JSObjectGetProperty(ctx_, global, name.get(), nullptr));
  };
  engineString_ = engineOwn(kString);
  engineNumber_ = engineOwn(kNumber);
  engineError_ = engineOwn(kError);
  enginePromise_ = engineOwn(kPromise);

  auto function = [&](const StaticName& name, JSObjectCallAsFunctionCallback callback) {
    return JSObjectMakeFunctionWithCallback(ctx_, name.get(), callback);
  };
  // Set as a script's assignment sets them: `console` keeps the flags of
  // the engine's own (not enumerable), the others are new enumerable ones.
  auto assign = [&](JSObjectRef object, const StaticName& name, JSValueRef value) {
    JSObjectSetProperty(ctx_, object, name.get(), value, kJSPropertyAttributeNone, nullptr);
  };
  // self is the global object itself, not enumerable.
  JSObjectSetProperty(ctx_, global, kSelf.get(), global, kJSPropertyAttributeDontEnum, nullptr);
  JSObjectRef console = JSObjectMake(ctx_, nullptr, nullptr);
  assign(console, kLog, function(kLog, &ScriptHost::consolePrint));
  assign(console, kInfo, function(kInfo, &ScriptHost::consolePrint));
  assign(console, kDebug, function(kDebug, &ScriptHost::consolePrint));
  assign(console, kWarn, function(kWarn, &ScriptHost::consoleWarn));
  assign(console, kErrorMethod, function(kErrorMethod, &ScriptHost::consoleError));
  assign(global, kConsole, console);
  // The names the script-made functions had: none for the arrow functions
  // assigned to setTimeout, setInterval and queueMicrotask, the declared
  // function's for the clears.
  JSObjectRef setTimeout = function(kNoName, &ScriptHost::setTimeoutCalled);
  JSObjectRef clearTimer = function(kClearTimer, &ScriptHost::clearTimerCalled);
  assign(global, kSetTimeout, setTimeout);
  assign(global, kSetInterval, function(kNoName, &ScriptHost::setIntervalCalled));
  assign(global, kClearTimeout, clearTimer);
  // clearTimeout and clearInterval are the same function object, so either one cancels a timer
  // started by setTimeout or by setInterval; both kinds get ids from the same thread's startTimer.
  assign(global, kClearInterval, clearTimer);
  assign(global, kQueueMicrotask, function(kNoName, &ScriptHost::queueMicrotaskCalled));
  // A host-made function's prototype is the engine's Function.prototype, captured here for later
  // use.
  functionPrototype_ = ProtectedValue(ctx_, JSObjectGetPrototype(ctx_, setTimeout));
}

template <size_t... kIndex>
constexpr auto ScriptHost::placeholderCallbacks(std::index_sequence<kIndex...>) {
  // Expands to placeholderCalled<0> through placeholderCalled<N-1>: one distinct callback per
  // index, because a callback made with JSObjectMakeFunctionWithCallback carries no user data to
  // tell placeholders apart.
  return std::array<JSObjectCallAsFunctionCallback, sizeof...(kIndex)>{&ScriptHost::placeholderCalled<kIndex>...};
}

void ScriptHost::definePlaceholders() {
  static constexpr auto kCallbacks = placeholderCallbacks(std::make_index_sequence<kMaxPlaceholders>());
  static const StaticName kObject("Object"), kDefineProperty("defineProperty"), kGet("get"), kSet("set"),
      kConfigurable("configurable"), kNoName("");
  // Allocated once and kept for the process, like the StaticName strings it holds.
  static const auto* kNames = new std::vector<StaticName>(std::begin(kWebGlobals), std::end(kWebGlobals));
  static const auto* kNamesTheEngineMayHave =
      new std::vector<StaticName>(std::begin(kWebGlobalsTheEngineMayHave), std::end(kWebGlobalsTheEngineMayHave));
  JSObjectRef global = JSContextGetGlobalObject(ctx_);
  auto object = const_cast<JSObjectRef>(JSObjectGetProperty(ctx_, global, kObject.get(), nullptr));
  auto defineProperty = const_cast<JSObjectRef>(JSObjectGetProperty(ctx_, object, kDefineProperty.get(), nullptr));
  // Index i in placeholderNames_ is the same index as in kCallbacks, accessors and placeholders_;
  // loadWebGlobals and placeholderUsed depend on that alignment.
  for (const StaticName& name : *kNames) placeholderNames_.push_back(name.get());
  for (const StaticName& name : *kNamesTheEngineMayHave) {
    // A name the engine already defines as a function keeps the engine's version and gets no
    // placeholder.
    if (!isFunction(ctx_, JSObjectGetProperty(ctx_, global, name.get(), nullptr))) {
      placeholderNames_.push_back(name.get());
    }
  }
  // One descriptor for all: defineProperty reads it at each call.
  JSObjectRef descriptor = JSObjectMake(ctx_, nullptr, nullptr);
  // configurable is set so that loadWebGlobals can delete the placeholder later. Because
  // enumerable is left out, it defaults to false.
  JSObjectSetProperty(ctx_, descriptor, kConfigurable.get(), JSValueMakeBoolean(ctx_, true), kJSPropertyAttributeNone,
                      nullptr);
  // On this thread's stack, which the engine scans, until the array holds them.
  std::array<JSValueRef, kMaxPlaceholders> accessors{};
  for (size_t i = 0; i < placeholderNames_.size(); ++i) {
    // The same accessor serves as both getter and setter; placeholderUsed tells them apart by argc
    // (0 for a get, 1 for a set).
    JSObjectRef accessor = JSObjectMakeFunctionWithCallback(ctx_, kNoName.get(), kCallbacks[i]);
    accessors[i] = accessor;
    JSObjectSetProperty(ctx_, descriptor, kGet.get(), accessor, kJSPropertyAttributeNone, nullptr);
    JSObjectSetProperty(ctx_, descriptor, kSet.get(), accessor, kJSPropertyAttributeNone, nullptr);
    JSValueRef arguments[] = {global, JSValueMakeString(ctx_, placeholderNames_[i]), descriptor};
    // Object.defineProperty(global, name, descriptor), called with Object as this.
    JSObjectCallAsFunction(ctx_, defineProperty, object, 3, arguments, nullptr);
  }
  // The array keeps the accessors alive after the stack array goes away, and it lets
  // loadWebGlobals check whether a property still holds its placeholder getter.
  placeholders_ =
      ProtectedValue(ctx_, JSObjectMakeArray(ctx_, placeholderNames_.size(), accessors.data(), nullptr));
}

void ScriptHost::loadWebGlobals(JSValueRef* exception) {
  if (webGlobalsLoaded_) return;
  // Set before any work, so the load runs at most once per host, even if it fails partway.
  webGlobalsLoaded_ = true;
  JSObjectRef global = JSContextGetGlobalObject(ctx_);
  auto object = const_cast<JSObjectRef>(property(ctx_, global, "Object"));
  auto describe = const_cast<JSObjectRef>(property(ctx_, object, "getOwnPropertyDescriptor"));
  for (size_t i = 0; i < placeholderNames_.size(); ++i) {
    JSValueRef arguments[] = {global, JSValueMakeString(ctx_, placeholderNames_[i])};
    // Undefined when a script has deleted the property, and then the name is skipped.
    JSValueRef now = JSObjectCallAsFunction(ctx_, describe, object, 2, arguments, nullptr);
    if (!now || !JSValueIsObject(ctx_, now)) continue;
    JSValueRef getter = property(ctx_, const_cast<JSObjectRef>(now), "get");
    JSValueRef placeholder = JSObjectGetPropertyAtIndex(ctx_, placeholders_.object(), static_cast<unsigned>(i), nullptr);
    // The property is deleted only while its getter is still our placeholder; a name the script
    // has redefined keeps the script's definition.
    if (getter && JSValueIsStrictEqual(ctx_, getter, placeholder)) {
      JSObjectDeleteProperty(ctx_, global, placeholderNames_[i], nullptr);
    }
  }
  placeholders_.reset();
  // The hooks are made here, not at launch: only the web preludes use them.
  ProtectedValue native(ctx_, JSObjectMake(ctx_, nullptr, nullptr));
  addFunction(ctx_, native.object(), "reportError", &ScriptHost::hookReportError);
  addTextHooks(ctx_, native.object());
  network_->addHooks(ctx_, native.object());
  // The preludes run in this order: text, blob, fetch, xhr, websocket. The first failure raises a
  // TypeError and leaves the later ones unrun.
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

// Example: the first `new Blob(x)` calls the getter with argc 0, loads the preludes, then returns
// the global Blob that the preludes defined. `fetch = f` calls the setter with argc 1, loads, then
// stores f on the global.
JSValueRef ScriptHost::placeholderUsed(JSContextRef ctx, size_t index, size_t argc, const JSValueRef argv[],
                                       JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "Loading the web globals", [&]() -> JSValueRef {
    ScriptHost* self = current();
    // An index at or past the name count belongs to a callback with no placeholder (an
    // engine-provided name), so it does nothing.
    if (!self || index >= self->placeholderNames_.size()) return JSValueMakeUndefined(ctx);
    self->loadWebGlobals(exception);
    if (*exception) return JSValueMakeUndefined(ctx);
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    JSStringRef name = self->placeholderNames_[index];
    // This read or write goes to the real property, because loadWebGlobals has removed the
    // accessor by now.
    if (argc == 0) return JSObjectGetProperty(ctx, global, name, exception);
    JSObjectSetProperty(ctx, global, name, argv[0], kJSPropertyAttributeNone, exception);
    return JSValueMakeUndefined(ctx);
  });
}

void ScriptHost::defineHost() {
  static const StaticName kHost("Host"), kModules("modules"), kAddListener("addListener"),
      kRegisterComponent("registerComponent");
  JSObjectRef host = JSObjectMake(ctx_, nullptr, nullptr);
  // Host and its members can be neither reassigned nor deleted by scripts.
  constexpr JSPropertyAttributes kFixed = kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontDelete;
  auto define = [&](JSObjectRef object, const StaticName& name, JSValueRef value) {
    JSObjectSetProperty(ctx_, object, name.get(), value, kFixed, nullptr);
  };
  auto function = [&](const StaticName& name, JSObjectCallAsFunctionCallback callback) {
    return JSObjectMakeFunctionWithCallback(ctx_, name.get(), callback);
  };
  // The modules object has no own members; its class callbacks answer each lookup from the
  // generation's module slots.
  define(host, kModules, JSObjectMake(ctx_, modulesClass(), nullptr));
  define(host, kAddListener, function(kAddListener, &ScriptHost::hostAddListener));
  define(host, kRegisterComponent, function(kRegisterComponent, &ScriptHost::hostRegisterComponent));
  define(JSContextGetGlobalObject(ctx_), kHost, host);
}

void ScriptHost::changeListenerCount(size_t moduleIndex, int delta) {
  // The generation is given the new total after every add or remove.
  listenerCounts_[moduleIndex] += delta;
  generation_.setListenerCount(moduleIndex, listenerCounts_[moduleIndex]);
}

void ScriptHost::deliverEvent(const std::string& moduleName, const std::string& eventName,
                              const boost::json::value& payload) {
  const auto& slots = generation_.slots();
  // Ids are collected first and each is looked up again before its call. A listener may add or
  // remove listeners while running, which can invalidate iteration over listeners_. A listener
  // removed during delivery is skipped, and one added during delivery is not called this time.
  std::vector<uint64_t> targets;
  for (const Listener& listener : listeners_) {
    if (slots[listener.moduleIndex]->name == moduleName && listener.eventName == eventName) {
      targets.push_back(listener.id);
    }
  }
  if (targets.empty()) return;
  // The payload is converted once, and that single value is passed to every matching listener.
  JSValueRef argument = fromJson(ctx_, payload);
  for (uint64_t id : targets) {
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [id](const Listener& l) { return l.id == id; });
    if (it == listeners_.end()) continue;
    JSObjectRef function = it->function.object();
    JSValueRef exception = nullptr;
    JSObjectCallAsFunction(ctx_, function, nullptr, 1, &argument, &exception);
    // A throwing listener is logged and does not stop the remaining listeners.
    if (exception) reportScriptException(ctx_, exception);
  }
}

// ---- Host.modules ---------------------------------------------------------------

// A module object is made (and its constants gathered) when the script
// first reads it.
JSClassRef ScriptHost::modulesClass() {
  // The class is created once per process and shared by every context.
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
    // Returning null from a getProperty callback means "not here", so the engine goes on to the
    // prototype.
    return index ? generation->moduleObject(*index) : nullptr;  // null: look further (prototype)
  });
  // The boundary wrapper returns undefined after a caught C++ exception; that value is mapped to
  // null as well, so the engine never gets undefined as a found module.
  return found && !JSValueIsUndefined(ctx, found) ? found : nullptr;
}

// Answers `in` and hasOwnProperty from the module table alone, without building the module object.
bool ScriptHost::modulesHas(JSContextRef, JSObjectRef, JSStringRef name) {
  Generation* generation = Generation::current();
  return generation && generation->findModule(name).has_value();
}

void ScriptHost::modulesNames(JSContextRef, JSObjectRef, JSPropertyNameAccumulatorRef names) {
  // Names come from the slots in slot order, so enumeration lists every module, including ones not
  // yet read.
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
  // Each subscription object carries its listener id as private data and holds no reference to the
  // listener function.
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

// Arguments are (moduleName, eventName, listener). The listener must be a function and the module
// must exist; otherwise a TypeError is thrown.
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
    // When the name cannot be converted to a string, the result is no module, which leads to the
    // same TypeError.
    std::optional<size_t> index = moduleName.get() ? self->generation_.findModule(moduleName.get()) : std::nullopt;
    if (!index) {
      *exception =
          makeTypeError(ctx, "Host.addListener: there is no module named \"" + displayString(ctx, argv[0]) + "\"");
      return JSValueMakeUndefined(ctx);
    }
    // Ids only increase within a host, so a stale subscription can never match a newer listener.
    uint64_t id = self->nextListenerId_++;
    self->listeners_.push_back({id, *index, displayString(ctx, argv[1]), ProtectedValue(ctx, argv[2])});
    self->changeListenerCount(*index, 1);
    // The 64-bit id is stored directly as the private pointer value rather than as allocated
    // memory, so the object needs no finalizer.
    return JSObjectMake(ctx, subscriptionClass(), reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
  });
}

JSValueRef ScriptHost::subscriptionRemove(JSContextRef ctx, JSObjectRef, JSObjectRef subscription, size_t,
                                          const JSValueRef[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "remove", [&]() -> JSValueRef {
    ScriptHost* self = current();
    // The class check makes `remove` do nothing when it is called with some other object as this.
    if (!self || !JSValueIsObjectOfClass(ctx, subscription, subscriptionClass())) return JSValueMakeUndefined(ctx);
    auto id = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(JSObjectGetPrivate(subscription)));
    auto it = std::find_if(self->listeners_.begin(), self->listeners_.end(),
                           [id](const Listener& l) { return l.id == id; });
    // A second remove(), or a remove after the listener's entry is gone, is a no-op, so the count
    // is decremented only once.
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
    // Registering a name again replaces the earlier function.
    self->components_[displayString(ctx, argv[0])] = ProtectedValue(ctx, argv[1]);
    return JSValueMakeUndefined(ctx);
  });
}

// ---- console, timers and microtasks ---------------------------------------------

bool ScriptHost::appendShown(JSContextRef ctx, JSValueRef value, std::string& line, JSValueRef* exception) const {
  // One engine call tells the kind: a primitive is never an Error and has no
  // JSON text of its own to show, so most arguments cost two calls.
  JSStringRef text = nullptr;
  // Examples: "hi" prints as hi; {a:1} prints as {"a":1}; new Error("x") prints through String()
  // as "Error: x"; Symbol("s") prints as Symbol(s).
  switch (JSValueGetType(ctx, value)) {
    case kJSTypeSymbol: {
      // Only String() gives a symbol a text ("Symbol(description)").
      JSValueRef shown = JSObjectCallAsFunction(ctx, engineString_.object(), nullptr, 1, &value, exception);
      if (!shown) return false;
      text = JSValueToStringCopy(ctx, shown, exception);
      break;
    }
    case kJSTypeObject: {
      // Errors and functions skip JSON, which would show {} or nothing useful for them, and use
      // String() instead.
      bool isError = JSValueIsInstanceOfConstructor(ctx, value, engineError_.object(), exception);
      if (*exception) return false;
      if (!isError && !JSObjectIsFunction(ctx, const_cast<JSObjectRef>(value))) {
        JSValueRef ignored = nullptr;  // what JSON cannot write is shown by String()
        text = JSValueCreateJSONString(ctx, value, 0, &ignored);
      }
      // This is also reached when JSON text fails, for example on a cyclic object, or yields
      // nothing, as for an object whose toJSON returns undefined.
      if (!text) text = JSValueToStringCopy(ctx, value, exception);
      break;
    }
    default:
      text = JSValueToStringCopy(ctx, value, exception);
      break;
  }
  if (!text) return false;
  ScopedJSString owned(text);
  // A lone surrogate becomes a replacement character rather than invalid UTF-8.
  jsStringToUtf8(owned.get(), LoneSurrogate::kReplace, line);
  return true;
}

bool ScriptHost::consoleLine(JSContextRef ctx, size_t argc, const JSValueRef argv[], std::string& line,
                             JSValueRef* exception) {
  ScriptHost* self = current();
  if (!self) return false;
  for (size_t i = 0; i < argc; ++i) {
    if (i > 0) line.push_back(' ');
    // The first argument that cannot be shown stops the line, with the engine's exception in
    // *exception, and nothing is printed.
    if (!self->appendShown(ctx, argv[i], line, exception)) return false;
  }
  return true;
}

JSValueRef ScriptHost::consolePrint(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                    JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "console.log", [&]() -> JSValueRef {
    std::string line;
    if (consoleLine(ctx, argc, argv, line, exception)) {
      line.push_back('\n');
      // Writing and flushing under one lock keeps each console.log line whole.
      MutexLock lock(gStdoutMutex);
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
    return JSValueMakeUndefined(ctx);
  });
}

JSValueRef ScriptHost::consoleWarn(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                   JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "console.warn", [&]() -> JSValueRef {
    std::string line;
    // warn and error go to the log at their own level rather than to stdout.
    if (consoleLine(ctx, argc, argv, line, exception)) logMessage(LogLevel::Warning, line);
    return JSValueMakeUndefined(ctx);
  });
}

JSValueRef ScriptHost::consoleError(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                                    JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "console.error", [&]() -> JSValueRef {
    std::string line;
    if (consoleLine(ctx, argc, argv, line, exception)) logMessage(LogLevel::Error, line);
    return JSValueMakeUndefined(ctx);
  });
}

// Arguments are (callback, delay, ...extra). The extra arguments are kept and passed to the
// callback each time it runs.
JSValueRef ScriptHost::startTimer(JSContextRef ctx, const char* name, bool repeats, size_t argc,
                                  const JSValueRef argv[], JSValueRef* exception) {
  if (argc == 0 || !isFunction(ctx, argv[0])) {
    *exception = makeTypeError(ctx, std::string(name) + " expects a function");
    return JSValueMakeUndefined(ctx);
  }
  // No delay argument means 0.
  double delay = 0;  // Number(undefined) is NaN, which counts as 0
  if (argc > 1 && JSValueIsNumber(ctx, argv[1])) {
    delay = JSValueToNumber(ctx, argv[1], nullptr);
  } else if (argc > 1) {
    // Number(), not ToNumber: it takes a BigInt too.
    JSValueRef number = JSObjectCallAsFunction(ctx, engineNumber_.object(), nullptr, 1, &argv[1], exception);
    if (!number) return JSValueMakeUndefined(ctx);
    delay = JSValueToNumber(ctx, number, nullptr);
  }
  // The negated test also catches NaN. Example: -5, "abc" and undefined all become 0, while "20"
  // becomes 20 ms through Number().
  if (!(delay > 0)) delay = 0;
  // The delay is capped at 2147483647 ms before it is truncated to an integer, so 1e12 becomes
  // about 24.8 days. For setInterval, a delay of 0 gives a 1 ms interval.
  auto milliseconds = std::chrono::milliseconds(static_cast<int64_t>(std::min(delay, 2147483647.0)));
  // An interval is at least a millisecond apart, so that it cannot hold the
  // thread in a loop of its own.
  auto interval = repeats ? std::max(milliseconds, std::chrono::milliseconds(1)) : std::chrono::milliseconds(0);
  struct Callback {
    ProtectedValue function;
    std::vector<ProtectedValue> arguments;  // setTimeout's after the delay
  };
  // The timer lambda shares the Callback, so the function and its arguments stay protected for as
  // long as the thread keeps the timer.
  auto callback = std::make_shared<Callback>();
  callback->function = ProtectedValue(ctx_, argv[0]);
  for (size_t i = 2; i < argc; ++i) callback->arguments.emplace_back(ctx_, argv[i]);
  JSGlobalContextRef context = ctx_;
  // The callback runs later on the script thread. Its exceptions are logged, not thrown, because
  // there is no script frame to throw into.
  ScriptThread::TimerId id = generation_.thread().startTimer(milliseconds, interval, [context, callback] {
    catchAndLog("A timer", [&] {
      std::vector<JSValueRef> arguments;  // each kept alive by its ProtectedValue
      arguments.reserve(callback->arguments.size());
      for (const ProtectedValue& argument : callback->arguments) arguments.push_back(argument.get());
      JSValueRef thrown = nullptr;
      JSObjectCallAsFunction(context, callback->function.object(), nullptr, arguments.size(), arguments.data(),
                             &thrown);
      if (thrown) reportScriptException(context, thrown);
    });
  });
  // The thread's timer id is returned as a plain number, which clearTimeout and clearInterval
  // accept.
  return JSValueMakeNumber(ctx, static_cast<double>(id));
}

JSValueRef ScriptHost::setTimeoutCalled(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                        const JSValueRef argv[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "setTimeout", [&]() -> JSValueRef {
    ScriptHost* self = current();
    return self ? self->startTimer(ctx, "setTimeout", false, argc, argv, exception) : JSValueMakeUndefined(ctx);
  });
}

JSValueRef ScriptHost::setIntervalCalled(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                         const JSValueRef argv[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "setInterval", [&]() -> JSValueRef {
    ScriptHost* self = current();
    return self ? self->startTimer(ctx, "setInterval", true, argc, argv, exception) : JSValueMakeUndefined(ctx);
  });
}

JSValueRef ScriptHost::clearTimerCalled(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                        const JSValueRef argv[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "clearTimeout", [&]() -> JSValueRef {
    ScriptHost* self = current();
    // When namedId yields no id, or there is no host, the call does nothing.
    std::optional<uint64_t> id = self ? namedId(ctx, argc, argv) : std::nullopt;
    if (id) self->generation_.thread().cancelTimer(*id);
    return JSValueMakeUndefined(ctx);
  });
}

JSValueRef ScriptHost::queueMicrotaskCalled(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                            const JSValueRef argv[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "queueMicrotask", [&]() -> JSValueRef {
    ScriptHost* self = current();
    if (!self) return JSValueMakeUndefined(ctx);
    // The queuing function is built on first use from the microtask prelude. It is given the
    // engine's saved Promise and a reportError function, then cached for later calls.
    if (!self->microtaskQueuer_.get()) {
      JSValueRef made = nullptr;
      ScopedJSString source{std::string_view(kMicrotaskPreludeSource)};
      ScopedJSString url{std::string_view("quorin:prelude")};
      JSValueRef function = JSEvaluateScript(ctx, source.get(), nullptr, url.get(), 1, exception);
      if (function) {
        JSValueRef arguments[] = {self->enginePromise_.get(),
                                  JSObjectMakeFunctionWithCallback(ctx, nullptr, &ScriptHost::hookReportError)};
        made = JSObjectCallAsFunction(ctx, const_cast<JSObjectRef>(function), nullptr, 2, arguments, exception);
      }
      // If building fails, the cache stays empty, so a later call tries again. Any engine
      // exception is left in *exception.
      if (!made || !isFunction(ctx, made)) return JSValueMakeUndefined(ctx);
      self->microtaskQueuer_ = ProtectedValue(ctx, made);
    }
    // The script's arguments are forwarded unchanged, so argument checks are up to the prelude.
    JSObjectCallAsFunction(ctx, self->microtaskQueuer_.object(), nullptr, argc, argv, exception);
    return JSValueMakeUndefined(ctx);
  });
}

JSValueRef ScriptHost::hookReportError(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc,
                                       const JSValueRef argv[], JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "reportError", [&]() -> JSValueRef {
    // Only the first argument is logged; a call with no arguments logs nothing.
    if (argc > 0) reportScriptException(ctx, argv[0]);
    return JSValueMakeUndefined(ctx);
  });
}

}  // namespace quorin::script
