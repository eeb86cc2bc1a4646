/*
 * Implements the UIManager script module, whose calls pass through three threads. On the
 * JavaScript thread, tryInvokeOnScriptThread admits or refuses each call against a shared count
 * and byte bound. On the module's serial queue, invoke checks the arguments and prepares commits.
 * On the main queue, the posted tasks act on the surface. Every posted task carries the module's
 * generation, so work aimed at a tree that a later module replaced is refused or finds no view.
 * PendingCalls and Outlet are shared pointers, so they outlive the module inside posted tasks and
 * answer callbacks.
 */
#include "ui/ui_manager_module.h"

#include <string>
#include <utility>

#include "base/run_loop.h"
#include "runtime/host_environment.h"
#include "ui/view_commit.h"

namespace quorin::ui {
namespace {

namespace json = boost::json;

constexpr std::string_view kModuleName = "UIManager";

// A rough count of the bytes a JSON value holds, for the queue's bound: its
// texts and a fixed cost per value. Without recursion (values may be deep).
size_t estimateBytes(const json::value& top) {
  // Example: ["a", 1] counts 16 for the array, 16 + 1 for "a" and 16 for 1, which is 49 bytes.
  constexpr size_t kPerValue = 16;
  size_t total = 0;
  std::vector<const json::value*> stack{&top};
  while (!stack.empty()) {
    const json::value* v = stack.back();
    stack.pop_back();
    total += kPerValue;
    if (v->is_string()) {
      total += v->get_string().size();
    } else if (v->is_array()) {
      for (const json::value& item : v->get_array()) stack.push_back(&item);
    } else if (v->is_object()) {
      for (const auto& [key, value] : v->get_object()) {
        total += key.size() + kPerValue;
        stack.push_back(&value);
      }
    }
  }
  return total;
}

// The calls on their way to the main thread: counted from the JavaScript
// thread's admission until their answer.
struct PendingCalls {
  Mutex mutex;
  // count and bytes rise together when a call is admitted and fall by the same amounts in its
  // whenAnswered callback.
  size_t count GUARDED_BY(mutex) = 0;
  size_t bytes GUARDED_BY(mutex) = 0;
};

// Where the surface's events reach the module while it lives.
struct Outlet {
  Mutex mutex;
  // Set to null by invalidate; send holds the mutex while it calls sendEvent, so invalidate waits
  // for a send that is already under way.
  ScriptModule* module GUARDED_BY(mutex) = nullptr;
  void send(std::string_view name, json::value payload) {
    MutexLock lock(mutex);
    if (module) module->sendEvent(name, std::move(payload));
  }
};

// Only an int64 first argument within 1..kMaxTag counts; a string, a double, zero or a missing
// argument gives nullopt.
std::optional<int64_t> tagArgument(const json::array& arguments) {
  if (arguments.empty()) return std::nullopt;
  const json::value& v = arguments[0];
  if (v.is_int64() && v.get_int64() >= 1 && v.get_int64() <= kMaxTag) return v.get_int64();
  return std::nullopt;
}

class UIManagerModule final : public ScriptModule {
 public:
  UIManagerModule(UiSurface* surface, TaskQueue& mainQueue)
      : surface_(surface),
        main_(mainQueue),
        queue_(newSerialQueue("quorin.UIManagerQueue")),
        pending_(std::make_shared<PendingCalls>()),
        outlet_(std::make_shared<Outlet>()),
        generation_(surface ? surface->newGeneration() : 0) {
    {
      // Registered before anything is posted, so the event sink installed on the main thread finds
      // the module from its first event.
      MutexLock lock(outlet_->mutex);
      outlet_->module = this;
    }
    if (surface_) {
      // This generation's tree, made on the main thread before any of its
      // commits (they are posted after this).
      main_.post([surface = surface_, generation = generation_, outlet = outlet_] {
        surface->startTree(generation, kRootViewTag);
        // The sink captures the shared Outlet rather than the module, so events that arrive after
        // invalidate are dropped instead of reaching a destroyed module.
        surface->setEventSink([outlet](std::string_view name, json::value payload) {
          outlet->send(name, std::move(payload));
        });
      });
    }
  }

  std::string_view name() const override { return kModuleName; }

  std::vector<MethodSpec> methods() const override {
    return {{"commit", MethodKind::Promise}, {"measure", MethodKind::Promise}, {"command", MethodKind::Promise}};
  }

  json::object constants() override {
    json::array classes;
    for (const std::string& c : knownViewClasses()) classes.emplace_back(c);
    // Without a surface the screen is a default ScreenMetrics, so the constants still answer.
    ScreenMetrics screen = surface_ ? surface_->screen() : ScreenMetrics{};
    return {{"viewClasses", std::move(classes)},
            {"screen",
             {{"width", pointsValue(screen.width)},
              {"height", pointsValue(screen.height)},
              {"scale", pointsValue(screen.scale)},
              {"fontScale", pointsValue(screen.fontScale)}}}};
  }

  TaskQueue& methodQueue() override { return *queue_; }

  // Returns true only after rejecting the call here, and false after admitting it.
  bool tryInvokeOnScriptThread(std::string_view method, const json::array& arguments, Responder& responder) override {
    // The bound of the queue: checked here, before the call is queued.
    size_t bytes = method == "commit" ? estimateBytes(json::value(json::array())) : 0;
    if (method == "commit" && !arguments.empty()) bytes = estimateBytes(arguments[0]);
    {
      MutexLock lock(pending_->mutex);
      if (pending_->count >= kMaxPendingCommits) {
        responder.reject("E_UI_QUEUE_FULL", "UIManager." + std::string(method) + ": " +
                                                std::to_string(kMaxPendingCommits) +
                                                " calls are already waiting for the main thread; await them first");
        return true;
      }
      // The check subtracts from the bound, which the waiting bytes never exceed, so it cannot
      // wrap the way bytes + pending_->bytes could; e.g. with 250 MiB waiting, a commit of 7 MiB
      // is refused.
      if (bytes > kMaxPendingCommitBytes - pending_->bytes) {
        responder.reject("E_UI_QUEUE_FULL",
                         "UIManager.commit: the operations waiting for the main thread would hold more than " +
                             std::to_string(kMaxPendingCommitBytes >> 20) + " MiB; await earlier commits first");
        return true;
      }
      ++pending_->count;
      pending_->bytes += bytes;
    }
    // Captures the shared PendingCalls, not the module, and takes back exactly the bytes charged
    // above.
    responder.whenAnswered([pending = pending_, bytes] {
      MutexLock lock(pending->mutex);
      --pending->count;
      pending->bytes -= bytes;
    });
    return false;
  }

  void invoke(std::string_view method, json::array arguments, Responder responder) override {
    if (!surface_) return responder.reject("E_NO_SCREEN", "UIManager: this host has no screen");
    // The Responder is shared so that the task posted to the main queue can answer it.
    auto answer = std::make_shared<Responder>(std::move(responder));
    if (method == "commit") {
      if (arguments.empty() || !arguments[0].is_array()) {
        return answer->reject("E_INVALID_COMMIT", "UIManager.commit: operations: not an array");
      }
      // The operations are prepared here on the module's queue; only the result goes to the main
      // thread.
      auto prepared = std::make_shared<PreparedCommit>(prepareCommit(std::move(arguments[0].get_array())));
      main_.post([surface = surface_, generation = generation_, prepared, answer] {
        // The generation lets the surface refuse a commit made for a tree that a reload replaced.
        Status applied = surface->applyCommit(generation, *prepared);
        if (applied.ok()) {
          answer->resolve(nullptr);
        } else {
          answer->reject("E_INVALID_COMMIT", applied.error().localizedDescription);
        }
      });
    } else if (method == "measure") {
      std::optional<int64_t> tag = tagArgument(arguments);
      if (!tag) return answer->reject("E_INVALID_TAG", "UIManager.measure: tag: not a view's tag");
      main_.post([surface = surface_, generation = generation_, tag = *tag, answer] {
        // A stale generation counts as no tree, so a measure after a reload answers E_UNKNOWN_VIEW
        // instead of reading the new tree.
        ViewTree* tree = surface->currentGeneration() == generation ? surface->tree() : nullptr;
        ViewNode* node = tree ? tree->find(tag) : nullptr;
        if (!node) return answer->reject("E_UNKNOWN_VIEW", "UIManager.measure: no view has tag " + std::to_string(tag));
        // x and y come from the frame and pageX and pageY from the node; e.g. a child with
        // marginLeft 5 inside a parent with marginTop 10 reports x 5, y 0, pageX 5, pageY 10.
        answer->resolve(json::object{{"x", pointsValue(node->frame.x)},
                                     {"y", pointsValue(node->frame.y)},
                                     {"width", pointsValue(node->frame.width)},
                                     {"height", pointsValue(node->frame.height)},
                                     {"pageX", pointsValue(node->pageX)},
                                     {"pageY", pointsValue(node->pageY)}});
      });
    } else if (method == "command") {
      std::optional<int64_t> tag = tagArgument(arguments);
      if (!tag) return answer->reject("E_INVALID_TAG", "UIManager.command: tag: not a view's tag");
      if (arguments.size() < 2 || !arguments[1].is_string()) {
        return answer->reject("E_UNKNOWN_COMMAND", "UIManager.command: name: not a text");
      }
      std::string command(arguments[1].get_string());
      main_.post([surface = surface_, generation = generation_, tag = *tag, command, answer] {
        ViewTree* tree = surface->currentGeneration() == generation ? surface->tree() : nullptr;
        ViewNode* node = tree ? tree->find(tag) : nullptr;
        if (!node) return answer->reject("E_UNKNOWN_VIEW", "UIManager.command: no view has tag " + std::to_string(tag));
        // No command exists for the core classes made so far.
        std::string shown = command.size() > 40 ? command.substr(0, 40) + "…" : command;
        answer->reject("E_UNKNOWN_COMMAND", "UIManager.command: a " + node->viewClass + " has no command \"" + shown + "\"");
      });
    } else {
      answer->reject("E_UNKNOWN_METHOD", "UIManager has no operation " + std::string(method));
    }
  }

  // After this, surface events are no longer sent to the module.
  void invalidate() override {
    MutexLock lock(outlet_->mutex);
    outlet_->module = nullptr;
  }

  // Detaches the Outlet even when invalidate was never called, so no event reaches the module once
  // it is destroyed.
  ~UIManagerModule() override { invalidate(); }

 private:
  UiSurface* const surface_;
  TaskQueue& main_;
  std::unique_ptr<TaskQueue> queue_;
  std::shared_ptr<PendingCalls> pending_;
  std::shared_ptr<Outlet> outlet_;
  // Taken from the surface at construction (0 without one) and attached to every task posted to
  // the main queue.
  const uint64_t generation_;
};

}  // namespace

std::unique_ptr<ScriptModule> newUIManagerModule(const ModuleContext& context) {
  return std::make_unique<UIManagerModule>(context.environment.uiSurface, MainRunLoop::shared());
}

std::unique_ptr<ScriptModule> newUIManagerModule(UiSurface* surface, TaskQueue& mainQueue) {
  return std::make_unique<UIManagerModule>(surface, mainQueue);
}

}  // namespace quorin::ui
