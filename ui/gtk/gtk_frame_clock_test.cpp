// The frame clock on a shown window's content widget: requests made before a
// frame are called at that frame, in order, with its time; a request made by
// a callback waits for the next frame; callbacks waiting when the clock goes
// are never called; without a widget the clock still runs.

#include "ui/gtk/gtk_frame_clock.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/display_test_support.h"

namespace quorin::ui {
namespace {

using TimePoint = FrameClock::TimePoint;

// Runs the default main context until `done` holds or ten seconds passed.
bool iterateUntil(const std::function<bool()>& done) {
  const gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
  return done();
}

class GtkFrameClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORIN_REQUIRE_DISPLAY();
    ASSERT_TRUE(gtk_init_check());
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 100, 100);
    content_ = gtk_drawing_area_new();
    gtk_window_set_child(GTK_WINDOW(window_), content_);
    gtk_window_present(GTK_WINDOW(window_));
  }
  void TearDown() override {
    if (window_ != nullptr) gtk_window_destroy(GTK_WINDOW(window_));
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* content_ = nullptr;
};

TEST_F(GtkFrameClockTest, RequestsBeforeAFrameRunAtItInOrder) {
  GtkFrameClock clock;
  clock.attach(content_);
  std::vector<std::string> calls;
  std::vector<TimePoint> times;
  const TimePoint asked = std::chrono::steady_clock::now();
  // The frame times the window's own clock gave at each call.
  std::vector<TimePoint> windowTimes;
  auto windowTime = [&] {
    return TimePoint(std::chrono::microseconds(gdk_frame_clock_get_frame_time(gtk_widget_get_frame_clock(content_))));
  };
  for (const char* name : {"a", "b", "c"}) {
    clock.requestFrame([&, name](TimePoint time) {
      calls.push_back(name);
      times.push_back(time);
      windowTimes.push_back(windowTime());
      // Made during the frame: waits for the next one.
      if (std::string(name) == "b") {
        clock.requestFrame([&](TimePoint later) {
          calls.push_back("b2");
          times.push_back(later);
          windowTimes.push_back(windowTime());
        });
      }
    });
  }
  ASSERT_TRUE(iterateUntil([&] { return calls.size() == 4; }));
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "c", "b2"}));
  EXPECT_EQ(times[0], times[1]);
  EXPECT_EQ(times[1], times[2]);
  EXPECT_GT(times[3], times[2]);  // a later frame
  // The window's frames, not a timer of the clock's own (at most held back to now).
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_LE(times[i], windowTimes[i]);
    EXPECT_GT(times[i], windowTimes[i] - std::chrono::milliseconds(50));
  }
  // The window's frames, on the steady clock: not in the future, and not
  // long before the request (one frame may have begun before it).
  EXPECT_LE(times[3], std::chrono::steady_clock::now());
  EXPECT_GT(times[0], asked - std::chrono::seconds(1));
  // Each callback ran once: nothing more comes.
  bool more = false;
  clock.requestFrame([&](TimePoint) { more = true; });
  ASSERT_TRUE(iterateUntil([&] { return more; }));
  EXPECT_EQ(calls.size(), 4u);
}

TEST_F(GtkFrameClockTest, WaitingCallbacksAreNotCalledOnceTheClockIsGone) {
  bool called = false;
  {
    GtkFrameClock clock;
    clock.attach(content_);
    clock.requestFrame([&](TimePoint) { called = true; });
  }
  // A later frame of the same window (and past the stall wait) comes and goes.
  GtkFrameClock other;
  other.attach(content_);
  int frames = 0;
  std::function<void(TimePoint)> again = [&](TimePoint) {
    if (++frames < 3) other.requestFrame(again);
  };
  other.requestFrame(again);
  ASSERT_TRUE(iterateUntil([&] { return frames == 3; }));
  EXPECT_FALSE(called);
}

// With no widget (before the window, after it) and with a widget that gets
// no frames (never shown), requests are still served.
TEST_F(GtkFrameClockTest, NoFramesFromTheWindowStillRunsTheCallbacks) {
  struct Case {
    const char* name;
    bool attachHidden;
  };
  for (const Case& c : {Case{"no widget", false}, Case{"a widget never shown", true}}) {
    SCOPED_TRACE(c.name);
    GtkWidget* hidden = g_object_ref_sink(gtk_drawing_area_new());
    GtkFrameClock clock;
    if (c.attachHidden) clock.attach(hidden);
    std::vector<TimePoint> times;
    std::function<void(TimePoint)> again = [&](TimePoint time) {
      times.push_back(time);
      if (times.size() < 2) clock.requestFrame(again);
    };
    clock.requestFrame(again);
    EXPECT_TRUE(iterateUntil([&] { return times.size() == 2; }));
    if (times.size() == 2) {
      EXPECT_GE(times[1], times[0]);
    }
    clock.attach(nullptr);
    g_object_unref(hidden);
  }
}

}  // namespace
}  // namespace quorin::ui
