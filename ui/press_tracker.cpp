/*
 * Turns pointer presses on the current view tree into view events for one target view at a time.
 * pointerDown hit-tests for the deepest view asking for any press event, remembers its tag and the
 * down point, sends pressIn and starts a long-press timer. pointerUp, pointerCancel and
 * treeReplaced all finish through endPress, which cancels that timer and clears the target. The
 * GLib-backed timers keep an id-to-source map so cancelling or destroying them removes pending
 * sources.
 */
#include "ui/press_tracker.h"

#include <glib.h>

#include <unordered_map>
#include <utility>

namespace quorin::ui {
namespace {

// The view a press at (x, y) goes to: one that asks for any press event.
ViewNode* pressTarget(const ViewTree& tree, double x, double y) {
  return tree.hitTestAny(x, y, {"press", "pressIn", "pressOut", "longPress"});
}

class MainLoopPressTimers final : public PressTimers {
 public:
  ~MainLoopPressTimers() override {
    // Removing a source runs its destroy notify, which deletes the Pending it owns.
    for (auto& [id, source] : sources_) g_source_remove(source);
  }

  uint64_t start(std::chrono::milliseconds delay, std::function<void()> fire) override {
    uint64_t id = ++nextId_;
    // The source owns this Pending; the destroy notify deletes it after the timer fires or is
    // removed.
    auto* pending = new Pending{this, id, std::move(fire)};
    guint source = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), &MainLoopPressTimers::onFire,
                                      pending, [](gpointer data) { delete static_cast<Pending*>(data); });
    sources_[id] = source;
    return id;
  }

  void cancel(uint64_t id) override {
    auto it = sources_.find(id);
    // Ids that already fired were erased by onFire, so cancelling them does nothing.
    if (it == sources_.end()) return;
    g_source_remove(it->second);
    sources_.erase(it);
  }

 private:
  struct Pending {
    MainLoopPressTimers* self;
    uint64_t id;
    std::function<void()> fire;
  };

  static gboolean onFire(gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    // The id is erased before firing, so a cancel from inside `fire` finds nothing; `fire` is
    // moved out because Pending is deleted once this returns G_SOURCE_REMOVE.
    pending->self->sources_.erase(pending->id);
    std::function<void()> fire = std::move(pending->fire);
    fire();
    return G_SOURCE_REMOVE;
  }

  uint64_t nextId_ = 0;
  std::unordered_map<uint64_t, guint> sources_;
};

}  // namespace

std::unique_ptr<PressTimers> newMainLoopPressTimers() { return std::make_unique<MainLoopPressTimers>(); }

PressTracker::PressTracker(std::function<ViewTree*()> tree, PressTimers& timers, ViewEventSink sink)
    : tree_(std::move(tree)), timers_(timers), sink_(std::move(sink)) {}

PressTracker::~PressTracker() {
  if (longPressTimer_) timers_.cancel(longPressTimer_);
}

ViewNode* PressTracker::targetNode() const {
  ViewTree* tree = tree_();
  // The target is found by tag each time, so a view removed since the press gives null and its
  // events are skipped.
  return tree && target_ ? tree->find(*target_) : nullptr;
}

void PressTracker::send(const ViewNode& node, std::string_view type, double x, double y) {
  // locationX/Y are relative to the node: a release at x 230 on a view at pageX 200 gives
  // locationX 30.
  if (!sink_ || !node.props.asks(type)) return;
  sink_(node.tag, type,
        boost::json::object{{"pageX", pointsValue(x)},
                            {"pageY", pointsValue(y)},
                            {"locationX", pointsValue(x - node.pageX)},
                            {"locationY", pointsValue(y - node.pageY)}});
}

std::optional<int64_t> PressTracker::pointerDown(double x, double y) {
  // The earlier press gets pressOut at its own down point.
  if (target_) pointerCancel();
  ViewTree* tree = tree_();
  if (!tree) return std::nullopt;
  ViewNode* node = pressTarget(*tree, x, y);
  if (!node) return std::nullopt;
  target_ = node->tag;
  downX_ = x;
  downY_ = y;
  longPressFired_ = false;
  send(*node, "pressIn", x, y);
  // Capturing `this` relies on the destructor and endPress cancelling this timer.
  longPressTimer_ = timers_.start(kLongPressDelay, [this] {
    longPressTimer_ = 0;
    if (ViewNode* held = targetNode()) {
      longPressFired_ = true;
      send(*held, "longPress", downX_, downY_);
    }
  });
  return target_;
}

void PressTracker::pointerUp(double x, double y) {
  if (!target_) return;
  ViewNode* node = targetNode();
  if (node) {
    send(*node, "pressOut", x, y);
    // Let go over the same view: a press (unless held long).
    ViewTree* tree = tree_();
    // The hit test is repeated at the release point and compared by node pointer.
    if (!longPressFired_ && tree && pressTarget(*tree, x, y) == node) send(*node, "press", x, y);
  }
  endPress();
}

void PressTracker::pointerCancel() {
  if (!target_) return;
  if (ViewNode* node = targetNode()) send(*node, "pressOut", downX_, downY_);
  endPress();
}

std::optional<int64_t> PressTracker::tap(double x, double y) {
  std::optional<int64_t> target = pointerDown(x, y);
  // The long-press timer is started and then cancelled by endPress within this one call.
  pointerUp(x, y);
  return target;
}

void PressTracker::treeReplaced() { endPress(); }

void PressTracker::endPress() {
  if (longPressTimer_) timers_.cancel(longPressTimer_);
  longPressTimer_ = 0;
  target_.reset();
  longPressFired_ = false;
}

}  // namespace quorin::ui
