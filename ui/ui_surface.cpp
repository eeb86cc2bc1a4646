/*
 * Owns the app's current view tree and sends its events out. The constructor wires a press tracker
 * that reads whichever tree is current and sends through sendViewEvent. startTree replaces the
 * tree for each runtime generation, and applyCommit accepts a commit only for the generation that
 * built the current tree. The metrics sit under a mutex because screen() may be read from any
 * thread; resizes and font-scale changes also go to the tree, and resizes go to the sink.
 */
#include "ui/ui_surface.h"

#include <utility>

#include "ui/view_commit.h"

namespace quorin::ui {
namespace {

}  // namespace

UiSurface::UiSurface(ScreenMetrics screen, std::unique_ptr<PressTimers> timers)
    : screen_(screen), timers_(timers ? std::move(timers) : newMainLoopPressTimers()) {
  // The tree getter is a lambda so the tracker always sees the tree startTree installed last, or
  // null before the first.
  presses_ = std::make_unique<PressTracker>([this] { return tree_.get(); }, *timers_,
                                            [this](int64_t target, std::string_view type, boost::json::object payload) {
                                              sendViewEvent(target, type, std::move(payload));
                                            });
}

UiSurface::~UiSurface() {
  // Presses go first, then the tree, while sink_, timers_ and measurer_ still exist; reverse
  // member order would destroy sink_ first and tree_ before presses_.
  presses_.reset();
  tree_.reset();
}

void UiSurface::attachPresenter(ViewPresenter* presenter) {
  presenter_ = presenter;
  if (tree_) tree_->setPresenter(presenter);
}

void UiSurface::windowResized(double width, double height, double scale) {
  {
    MutexLock lock(screenMutex_);
    screen_.width = width;
    screen_.height = height;
    screen_.scale = scale;
  }
  if (tree_) tree_->setRootSize({width, height});
  if (sink_) {
    sink_("windowChanged",
          boost::json::object{{"width", pointsValue(width)}, {"height", pointsValue(height)}, {"scale", pointsValue(scale)}});
  }
}

void UiSurface::fontScaleChanged(double fontScale) {
  {
    MutexLock lock(screenMutex_);
    screen_.fontScale = fontScale;
  }
  if (tree_) tree_->setFontScale(fontScale);
}

ScreenMetrics UiSurface::screen() const {
  MutexLock lock(screenMutex_);
  return screen_;
}

void UiSurface::startTree(uint64_t generation, int64_t rootTag) {
  // The tracker is told before the old tree dies, and the old tree is reset before the new one is
  // built, so its treeEnding and viewDestroyed calls precede the new tree's treeStarted.
  presses_->treeReplaced();
  tree_.reset();
  ScreenMetrics metrics = screen();
  generation_ = generation;
  tree_ = std::make_unique<ViewTree>(rootTag, layout::Size{metrics.width, metrics.height}, presenter_, measurer_,
                                     metrics.fontScale);
  tree_->setEventSink([this](int64_t target, std::string_view type, boost::json::object payload) {
    sendViewEvent(target, type, std::move(payload));
  });
}

Status UiSurface::applyCommit(uint64_t generation, PreparedCommit& commit) {
  // E.g. a commit prepared for generation 3 that arrives after startTree(4) is refused here.
  if (!tree_ || generation != generation_) {
    return uiError("the view tree this commit was made for is gone (the script was reloaded)");
  }
  return tree_->commit(commit);
}

void UiSurface::sendViewEvent(int64_t target, std::string_view type, boost::json::object payload) {
  if (!sink_) return;
  boost::json::object event;
  event.reserve(payload.size() + 2);
  event["target"] = target;
  event["type"] = type;
  // Payload members are written after target and type, so a payload key of either name replaces
  // it.
  for (auto& [key, value] : payload) event[key] = std::move(value);
  sink_("viewEvent", std::move(event));
}

}  // namespace quorin::ui
