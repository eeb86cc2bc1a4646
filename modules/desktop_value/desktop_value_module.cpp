/*
 * Exposes two desktop values to script, the app's lifecycle state and its color scheme, as modules
 * built on one class and set apart only by a traits record of names and a read function. Each
 * module gives the value as a constant, answers a single promise operation with it, and, when it
 * has a DesktopState, observes one notification on the state's hub and sends an event only when
 * the value's name differs from the last one reported. Observation ends on invalidate or on
 * destruction, whichever comes first. A mutex guards the last reported name.
 */
#include "modules/desktop_value/desktop_value_module.h"

#include <string>
#include <utility>

#include "base/mutex.h"
#include "base/notification_hub.h"
#include "runtime/host_environment.h"
#include "platform/desktop/desktop_state.h"
#include "runtime/script_error_codes.h"

namespace quorin {
namespace {

// What tells the two modules apart.
struct DesktopValueTraits {
  // The script-visible module name, also used in the name of the module's serial queue.
  std::string_view moduleName;
  std::string_view constantName;
  std::string_view operationName;
  std::string_view eventName;
  std::string_view payloadKey;
  // Name of the hub notification that is observed for changes.
  std::string_view notification;
  // The value's name in the state now ("active", "dark", ...); `state` may
  // be null.
  std::string_view (*valueOf)(const DesktopState* state);
};

constexpr DesktopValueTraits kLifecycle{
    "Lifecycle", "state", "currentState", "stateChanged", "state", kLifecycleStateDidChangeNotification,
    [](const DesktopState* state) {
      // With no state, the value read is always Active.
      return lifecycleStateName(state != nullptr ? state->lifecycleState() : LifecycleState::Active);
    }};

constexpr DesktopValueTraits kColorScheme{
    "ColorScheme", "scheme", "current", "changed", "scheme", kColorSchemeDidChangeNotification,
    [](const DesktopState* state) {
      // With no state, the value read is always Light.
      return colorSchemeName(state != nullptr ? state->colorScheme() : ColorScheme::Light);
    }};

class DesktopValueModule final : public ScriptModule {
 public:
  // Starts at the current value, so a notification that changes nothing sends no event.
  DesktopValueModule(const DesktopValueTraits& traits, const DesktopState* state)
      : traits_(traits),
        state_(state),
        lastReported_(traits.valueOf(state)),
        queue_(newSerialQueue("com.quorin." + std::string(traits.moduleName))) {
    // Without a state nothing changes, and there is nothing to observe.
    if (state_ != nullptr) {
      // The callback captures this, so it must be removed before the module goes away;
      // stopObserving in the destructor does that.
      observer_ = state_->hub().addObserver(std::string(traits_.notification), [this] { valueChanged(); });
    }
  }

  ~DesktopValueModule() override { stopObserving(); }

  std::string_view name() const override { return traits_.moduleName; }
  std::vector<MethodSpec> methods() const override {
    return {{std::string(traits_.operationName), MethodKind::Promise}};
  }
  // Read each time the constants are asked for, so the value is current at that moment.
  boost::json::object constants() override { return {{traits_.constantName, traits_.valueOf(state_)}}; }
  TaskQueue& methodQueue() override { return *queue_; }

  void invoke(std::string_view method, boost::json::array /*arguments*/, Responder responder) override {
    // Any name other than the one declared in methods() is rejected with kUnknownMethod.
    if (method != traits_.operationName) {
      responder.reject(script_error_codes::kUnknownMethod, std::string(traits_.moduleName) + " has no operation " + std::string(method));
      return;
    }
    responder.resolve(boost::json::string(traits_.valueOf(state_)));
  }

  void invalidate() override { stopObserving(); }

 private:
  // On the thread that changed the state (the main thread).
  void valueChanged() {
    std::string_view now = traits_.valueOf(state_);
    {
      MutexLock lock(mutex_);
      // Stores the new name and compares it with the old one by contents; for example, an old
      // "active" and a new "active" send nothing. The event goes out after the lock is released.
      if (std::exchange(lastReported_, now) == now) return;
    }
    sendEvent(traits_.eventName, boost::json::object{{traits_.payloadKey, now}});
  }

  void stopObserving() {
    // Exchanging with 0 makes a second call, from invalidate and then the destructor, do nothing.
    // observer_ is set only when state_ is non-null.
    if (observer_ != 0) state_->hub().removeObserver(std::exchange(observer_, 0));
  }

  // Refers to kLifecycle or kColorScheme, both static, so they outlive every module.
  const DesktopValueTraits& traits_;
  const DesktopState* const state_;
  Mutex mutex_;
  // A view of one of the static names, which outlive every module.
  std::string_view lastReported_ GUARDED_BY(mutex_);
  NotificationHub::ObserverId observer_ = 0;
  // One serial queue per module, named after it, for example com.quorin.ColorScheme, returned by
  // methodQueue.
  std::unique_ptr<TaskQueue> queue_;
};

}  // namespace

// The environment's desktopState may be null; the module then reports its default value and
// observes nothing.
std::unique_ptr<ScriptModule> newLifecycleModule(const ModuleContext& context) {
  return std::make_unique<DesktopValueModule>(kLifecycle, context.environment.desktopState);
}

// The same class as the lifecycle module, set up with the color scheme's names and read function.
std::unique_ptr<ScriptModule> newColorSchemeModule(const ModuleContext& context) {
  return std::make_unique<DesktopValueModule>(kColorScheme, context.environment.desktopState);
}

}  // namespace quorin
