/*
 * Drives X11 directly through Xlib for the window tests; each helper opens its own display
 * connection and closes it before returning. Windows are found by walking the window tree to a
 * bounded depth and comparing titles. Closing sends the client message that a window manager
 * sends. xdotool runs as a child process, and Picture copies a PNG's pixels read by cairo into a
 * vector for lookups by coordinate.
 */
#include "testing/display_test_support.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace quorin::testing {
namespace {

// The window's title: _NET_WM_NAME (UTF-8, what GTK sets), else WM_NAME.
std::string titleOf(Display* display, Window window) {
  Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  // Asks for up to 1024 32-bit units of the property as UTF8_STRING; count is then the number of
  // 8-bit items, which is the byte length assigned below.
  if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
    // An empty _NET_WM_NAME falls through to WM_NAME.
    if (!title.empty()) return title;
  }
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    title = name;
    XFree(name);
  }
  return title;
}

// Depth-first search over the children of `under`. A viewable child with exactly this title ends
// the search. Any other child is searched in turn while depth is below 2, so at most three levels
// below the root are visited.
std::optional<Window> findTitled(Display* display, Window under, const std::string& title, int depth) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // A window that has vanished makes XQueryTree fail, and that branch then yields nothing.
  if (!XQueryTree(display, under, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
        titleOf(display, children[i]) == title) {
      found = children[i];
    } else if (depth < 2) {
      found = findTitled(display, children[i], title, depth + 1);
    }
  }
  // Each level frees its own child list once its loop ends.
  if (children != nullptr) XFree(children);
  return found;
}

// Opens the display with X errors ignored: the windows of other processes
// come and go while they are looked at (a BadWindow would end the test).
Display* openDisplay() {
  // The handler is process-wide and stays installed after this call; a lambda without captures
  // converts to the function pointer XSetErrorHandler takes.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  return XOpenDisplay(nullptr);
}

}  // namespace

std::string displayUnavailableReason() {
  const char* name = std::getenv("DISPLAY");
  // An unset and an empty DISPLAY give the same reason.
  if (name == nullptr || *name == '\0') return "no DISPLAY: window tests run under scripts/with-test-session.sh";
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::string("the display ") + name + " does not answer";
  XCloseDisplay(display);
  return "";
}

std::optional<unsigned long> waitForWindowTitled(const std::string& title, int seconds) {
  Display* display = openDisplay();
  if (display == nullptr) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::optional<Window> found;
  // Polls every 20 ms; the search runs before the deadline is checked, so `seconds` of 0 still
  // looks once.
  while (!(found = findTitled(display, DefaultRootWindow(display), title, 0)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  XCloseDisplay(display);
  return found;
}

WindowSize windowSize(unsigned long window) {
  WindowSize size;
  Display* display = openDisplay();
  if (display == nullptr) return size;
  XWindowAttributes attributes;
  // On failure, or with no display, the size stays 0 by 0.
  if (XGetWindowAttributes(display, window, &attributes)) size = {attributes.width, attributes.height};
  XCloseDisplay(display);
  return size;
}

void requestClose(unsigned long window) {
  Display* display = openDisplay();
  if (display == nullptr) return;
  XEvent event;
  // Zeroed so the unused data fields are 0.
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  // Format 32 makes data.l hold 32-bit items: the WM_DELETE_WINDOW atom, then the timestamp.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With no event mask, the event goes to the client that created the window.
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
}

int xdotool(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  std::string program = "xdotool";
  argv.push_back(program.data());
  // execvp takes non-const char*, so the arguments are copied; argv is ended by nullptr.
  std::vector<std::string> copies(arguments);
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp("xdotool", argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives 128, so every other result is xdotool's own exit status or the
  // 127 above.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

Picture::Picture(const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  // A failed load still returns a surface, in an error status; it is destroyed below, leaving size
  // 0 and no pixels.
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    width_ = cairo_image_surface_get_width(surface);
    height_ = cairo_image_surface_get_height(surface);
    hasAlpha_ = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32;
    // The stride can be larger than width*4, so rows are copied one at a time into a tightly
    // packed vector.
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    pixels_.resize(static_cast<size_t>(width_) * height_);
    for (int y = 0; y < height_; ++y) {
      std::memcpy(&pixels_[static_cast<size_t>(y) * width_], data + static_cast<ptrdiff_t>(y) * stride,
                  static_cast<size_t>(width_) * 4);
    }
  }
  cairo_surface_destroy(surface);
}

std::array<int, 3> Picture::rgbAt(int x, int y) const {
  // Outside the picture gives -1 for all three values, which colorAt turns into "outside".
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {-1, -1, -1};
  // Each pixel is a native-endian 32-bit word with alpha in the top byte, then red, green and
  // blue: 0xFF336699 gives 51, 102, 153, printed as "#336699".
  const uint32_t pixel = pixels_[static_cast<size_t>(y) * width_ + x];
  return {static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
          static_cast<int>(pixel & 0xFF)};
}

std::string Picture::colorAt(int x, int y) const {
  const std::array<int, 3> rgb = rgbAt(x, y);
  if (rgb[0] < 0) return "outside";
  char text[32];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
  return text;
}

}  // namespace quorin::testing
