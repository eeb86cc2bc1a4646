#pragma once

// The X display of scripts/with-test-session.sh for the window tests: is it
// there, find a window on it, act on it as a user and the desktop do, read
// back a screenshot's pixels. Tests only.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/dbus_mock.h"

namespace quorin::testing {

// Why no window can be shown (no DISPLAY, or it does not answer), or empty.
std::string displayUnavailableReason();

// Skips the test (or fails it, in CI) when there is no display to show windows on.
#define QUORIN_REQUIRE_DISPLAY()                                                     \
  do {                                                                               \
    const std::string quorinNoDisplay = ::quorin::testing::displayUnavailableReason(); \
    if (!quorinNoDisplay.empty()) {                                                  \
      if (::quorin::testing::inContinuousIntegration()) {                            \
        FAIL() << quorinNoDisplay;                                                   \
      }                                                                              \
      GTEST_SKIP() << quorinNoDisplay;                                               \
    }                                                                                \
  } while (0)

// The X id of the mapped top-level window titled `title`, once there is one
// (at most `seconds`), else nothing.
std::optional<unsigned long> waitForWindowTitled(const std::string& title, int seconds = 20);

// The window's size as the X server has it (its inside, without frame).
struct WindowSize {
  int width = 0;
  int height = 0;
};
WindowSize windowSize(unsigned long window);

// Asks the window to close as a window manager does when its close button is
// pressed (a WM_DELETE_WINDOW client message).
void requestClose(unsigned long window);

// Runs xdotool with `arguments`; its exit status.
int xdotool(const std::vector<std::string>& arguments);

// A PNG's pixels, as cairo reads them.
class Picture {
 public:
  // Reads `path`; an unreadable file gives a picture of size 0.
  explicit Picture(const std::string& path);
  int width() const { return width_; }
  int height() const { return height_; }
  bool hasAlpha() const { return hasAlpha_; }
  // "#RRGGBB" of the pixel at (x, y) (premultiplied by its alpha, opaque
  // pictures being what the host writes).
  std::string colorAt(int x, int y) const;
  // The pixel's red, green and blue.
  std::array<int, 3> rgbAt(int x, int y) const;

 private:
  int width_ = 0;
  int height_ = 0;
  bool hasAlpha_ = false;
  std::vector<uint32_t> pixels_;
};

}  // namespace quorin::testing
