#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "ui/view_tree.h"

// The press path shared by the window's pointer and `quorin tap`: the primary
// button or a touch goes down on the deepest view that asks for a press event
// (press, pressIn, pressOut, longPress), which gets `pressIn`; held 500 ms it
// gets `longPress`; released, `pressOut`, then `press` unless the long press
// fired or the pointer was let go outside it. Nothing goes on to ancestors.
// Main thread only.

namespace quorin::ui {

inline constexpr std::chrono::milliseconds kLongPressDelay{500};

// One-shot timers on the main loop, behind an interface so tests drive time
// by hand. Main thread only.
class PressTimers {
 public:
  virtual ~PressTimers() = default;
  // Runs `fire` once after `delay` unless cancelled; returns its id (not 0).
  virtual uint64_t start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
  virtual void cancel(uint64_t id) = 0;
};
// Timers on GLib's default main context (the main run loop's).
std::unique_ptr<PressTimers> newMainLoopPressTimers();

class PressTracker {
 public:
  // `tree` answers the current tree (null: none yet); `timers` outlives the
  // tracker; events go to `sink` (the module's viewEvent), never waiting.
  PressTracker(std::function<ViewTree*()> tree, PressTimers& timers, ViewEventSink sink);
  ~PressTracker();
  PressTracker(const PressTracker&) = delete;
  PressTracker& operator=(const PressTracker&) = delete;

  // The primary button or a touch went down at (x, y) of the root view. Returns
  // the target's tag, if a view asks. A press already under way is cancelled
  // first.
  std::optional<int64_t> pointerDown(double x, double y);
  // Released at (x, y): pressOut, then press (when inside the target and no
  // long press fired).
  void pointerUp(double x, double y);
  // The press was taken away (a grab, the window hidden): pressOut, no press.
  void pointerCancel();
  // A press and release at one point (`quorin tap`): the target's tag.
  std::optional<int64_t> tap(double x, double y);
  // The tree is being replaced (a reload): a press under way ends silently.
  void treeReplaced();

  bool pressing() const { return target_.has_value(); }

 private:
  void send(const ViewNode& node, std::string_view type, double x, double y);
  void endPress();
  ViewNode* targetNode() const;

  std::function<ViewTree*()> tree_;
  PressTimers& timers_;
  ViewEventSink sink_;
  std::optional<int64_t> target_;
  uint64_t longPressTimer_ = 0;
  bool longPressFired_ = false;
  double downX_ = 0, downY_ = 0;
};

}  // namespace quorin::ui
