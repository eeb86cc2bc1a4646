#include "ui/press_tracker.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>

#include "ui/text_layout.h"

namespace quorin::ui {
namespace {

namespace json = boost::json;

// Timers run by hand: advance(ms) fires those due, in order.
class FakePressTimers final : public PressTimers {
 public:
  uint64_t start(std::chrono::milliseconds delay, std::function<void()> fire) override {
    uint64_t id = ++next_;
    pending_[id] = {now_ + delay, std::move(fire)};
    return id;
  }
  void cancel(uint64_t id) override { pending_.erase(id); }
  void advance(std::chrono::milliseconds by) {
    now_ += by;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second.first <= now_) {
        std::function<void()> fire = std::move(it->second.second);
        it = pending_.erase(it);
        fire();
      } else {
        ++it;
      }
    }
  }
  size_t pendingCount() const { return pending_.size(); }

 private:
  std::chrono::milliseconds now_{0};
  uint64_t next_ = 0;
  std::map<uint64_t, std::pair<std::chrono::milliseconds, std::function<void()>>> pending_;
};

class PressTrackerTest : public ::testing::Test {
 protected:
  PressTrackerTest()
      : tree(1, {390, 844}, nullptr, measurer),
        tracker([this] { return &tree; }, timers, [this](int64_t target, std::string_view type, json::object) {
          events.push_back(std::to_string(target) + " " + std::string(type));
        }) {
    // 2 (0,0,200,200) asks for every press event; 3 inside it (0,0,50,50) only for press.
    Status built = tree.commit(json::parse(R"([
        ["create", 2, "View", {"width": 200, "height": 200, "onPress": true, "onPressIn": true, "onPressOut": true,
                               "onLongPress": true}],
        ["create", 3, "View", {"width": 50, "height": 50, "onPress": true}],
        ["insert", 2, 3, null], ["insert", 1, 2, null]])")
                                   .as_array());
    EXPECT_TRUE(built.ok());
  }

  TextMeasurer measurer;
  ViewTree tree;
  FakePressTimers timers;
  PressTracker tracker;
  std::vector<std::string> events;
};

// A quick press and release: pressIn, pressOut, press, to the one target, which is returned.
TEST_F(PressTrackerTest, TapGivesPressInOutAndPress) {
  EXPECT_EQ(tracker.tap(150, 150), 2);
  EXPECT_EQ(events, (std::vector<std::string>{"2 pressIn", "2 pressOut", "2 press"}));
  EXPECT_EQ(timers.pendingCount(), 0u);
}

// The deepest view that asks gets the press and only the events it asked for; nothing goes on to its parent.
TEST_F(PressTrackerTest, DeepestAskingViewOnly) {
  EXPECT_EQ(tracker.tap(10, 10), 3);
  EXPECT_EQ(events, (std::vector<std::string>{"3 press"}));
  events.clear();
  EXPECT_EQ(tracker.tap(300, 300), std::nullopt);
  EXPECT_TRUE(events.empty());
}

// Held 500 ms: longPress, then pressOut and no press; released sooner, no longPress.
TEST_F(PressTrackerTest, LongPress) {
  tracker.pointerDown(150, 150);
  timers.advance(std::chrono::milliseconds(499));
  EXPECT_EQ(events, (std::vector<std::string>{"2 pressIn"}));
  timers.advance(std::chrono::milliseconds(1));
  tracker.pointerUp(150, 150);
  EXPECT_EQ(events, (std::vector<std::string>{"2 pressIn", "2 longPress", "2 pressOut"}));
  events.clear();
  tracker.pointerDown(150, 150);
  timers.advance(std::chrono::milliseconds(300));
  tracker.pointerUp(150, 150);
  timers.advance(std::chrono::milliseconds(1000));
  EXPECT_EQ(events, (std::vector<std::string>{"2 pressIn", "2 pressOut", "2 press"}));
}

// Released outside the view, or cancelled: pressOut without press.
TEST_F(PressTrackerTest, ReleaseOutsideOrCancel) {
  tracker.pointerDown(150, 150);
  tracker.pointerUp(300, 300);
  EXPECT_EQ(events, (std::vector<std::string>{"2 pressIn", "2 pressOut"}));
  events.clear();
  tracker.pointerDown(150, 150);
  tracker.pointerCancel();
  EXPECT_EQ(events, (std::vector<std::string>{"2 pressIn", "2 pressOut"}));
  EXPECT_EQ(timers.pendingCount(), 0u);
}

// A view deleted while pressed ends the press silently: no event for a tag that is gone, no long press later.
TEST_F(PressTrackerTest, TargetDeletedWhilePressed) {
  tracker.pointerDown(150, 150);
  ASSERT_TRUE(tree.commit(json::parse(R"([["delete", 2]])").as_array()).ok());
  timers.advance(std::chrono::milliseconds(600));
  tracker.pointerUp(150, 150);
  EXPECT_EQ(events, (std::vector<std::string>{"2 pressIn"}));
  EXPECT_FALSE(tracker.pressing());
}

}  // namespace
}  // namespace quorin::ui
