#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/mutex.h"
#include "base/result.h"
#include "layout/flex_layout.h"
#include "ui/press_tracker.h"
#include "ui/text_layout.h"
#include "ui/view_tree.h"

namespace quorin::ui {

class ViewPresenter;
struct PreparedCommit;

// The root view's size in points, the display's scale and the desktop's text
// scale: the UIManager's `screen` constant.
struct ScreenMetrics {
  double width = 0, height = 0, scale = 1, fontScale = 1;
  bool operator==(const ScreenMetrics&) const = default;
};

// Where the surface's module events go: `viewEvent` and `windowChanged` with
// their payloads. Main thread; must not wait (the module's sendEvent).
using SurfaceEventSink = std::function<void(std::string_view eventName, boost::json::value payload)>;

// The app's screen for its whole run: the current view tree (one per runtime
// generation), its text measurer and press path, and the screen's metrics.
// What the window and the control server talk to. Made in UIApplicationMain,
// before the runtime, and destroyed after it.
//
// Main thread only, except where a member says otherwise.
class UiSurface {
 public:
  // `timers` null: the main loop's.
  UiSurface(ScreenMetrics screen, std::unique_ptr<PressTimers> timers = nullptr);
  ~UiSurface();
  UiSurface(const UiSurface&) = delete;
  UiSurface& operator=(const UiSurface&) = delete;

  // The window attaches its presenter (null: headless, the default). A tree
  // that exists is shown at once: every view is reported created, then its
  // children, then its layout.
  void attachPresenter(ViewPresenter* presenter);
  ViewPresenter* presenter() const { return presenter_; }
  bool headless() const { return presenter_ == nullptr; }

  // The window's content was resized (or moved to a display of another
  // scale): the root takes the size, the tree is laid out again (layout
  // events), and the script gets windowChanged {width, height, scale}.
  void windowResized(double width, double height, double scale);
  // The desktop's text scale changed: every text is measured again.
  void fontScaleChanged(double fontScale);

  // The current tree; null before the root component's runtime made one.
  ViewTree* tree() { return tree_.get(); }
  PressTracker& presses() { return *presses_; }
  TextMeasurer& textMeasurer() { return measurer_; }

  // Where viewEvent / windowChanged go; null drops them.
  void setEventSink(SurfaceEventSink sink) { sink_ = std::move(sink); }

  // ---- the UIManager module's side ------------------------------------------
  // A new runtime generation's tree: the old one (if any) is destroyed, the
  // presenter told; the new root view `rootTag` is laid out at the screen's
  // size. Returns nothing; `generation` identifies the tree's commits.
  void startTree(uint64_t generation, int64_t rootTag);
  // Applies a commit prepared off the main thread to the tree of
  // `generation`; an error when that tree is gone (a reload) or the commit is
  // bad.
  Status applyCommit(uint64_t generation, PreparedCommit& commit);
  uint64_t currentGeneration() const { return generation_; }

  // Any thread: the screen as last reported, and a new generation's number.
  ScreenMetrics screen() const;
  uint64_t newGeneration() { return nextGeneration_.fetch_add(1) + 1; }

 private:
  void sendViewEvent(int64_t target, std::string_view type, boost::json::object payload);

  mutable Mutex screenMutex_;
  ScreenMetrics screen_ GUARDED_BY(screenMutex_);
  std::atomic<uint64_t> nextGeneration_{0};
  uint64_t generation_ = 0;
  ViewPresenter* presenter_ = nullptr;
  TextMeasurer measurer_;
  std::unique_ptr<PressTimers> timers_;
  std::unique_ptr<PressTracker> presses_;
  std::unique_ptr<ViewTree> tree_;
  SurfaceEventSink sink_;
};

}  // namespace quorin::ui
