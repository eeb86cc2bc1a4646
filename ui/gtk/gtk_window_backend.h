#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "frameworks/ui_kit.h"

namespace quorin {
class DesktopState;
class NotificationHub;
}

typedef struct _GtkWidget GtkWidget;

namespace quorin::ui {

class GtkFrameClock;

// What a window shows and whom it tells about its size and the pointer:
// the view tree (GtkSurfaceContent, over the UI manager's surface), or a
// test's recording fake. Main thread only.
class WindowContent {
 public:
  virtual ~WindowContent() = default;
  // The window's content widget (a QuorinView without a node, drawing the
  // root view's system background) is there: the view tree's widgets go
  // into it from now on. Null: the window is going; let go of it.
  virtual void attachContainer(GtkWidget* container) = 0;
  // The content's size in points and the display's scale changed (the
  // first allocation included when it differs from the launch size).
  virtual void resized(double width, double height, double scale) = 0;
  // The primary button or a touch, in root-view coordinates.
  virtual void pointerDown(double x, double y) = 0;
  virtual void pointerUp(double x, double y) = 0;
  virtual void pointerCancel() = 0;
};

// Opens the display for GTK (gtk_init_check) on the main thread, GTK then
// sharing the main run loop's context (GLib's default one: no second loop).
// False when no display can be opened (neither WAYLAND_DISPLAY nor DISPLAY
// reaches a display server): the app runs headless. Main thread; once.
bool openGtkDisplay();

// What the GTK window of the app shows and tells.
struct GtkWindowSettings {
  std::string title;             // the app's displayName
  const DesktopState* desktopState = nullptr;  // the scheme the root view's background follows; outlives the backend
  WindowContent* content = nullptr;  // what it shows; outlives the backend (null: the background alone)
  GtkFrameClock* frameClock = nullptr;  // driven by the shown window's frames; outlives the backend (null: none)
  std::function<void()> closed;  // the user closed the window (its close button, the desktop's shortcut)
};

// The window backend of a run with a display: each window is a GTK 4
// toplevel of the frame's size, titled `title`, resizable; the root view
// fills its content and shows `content` (the view tree: one GtkWidget per
// view, ui/gtk/gtk_view.h). A new size goes to the content (which lays the
// tree out again); a primary-button click or a touch on the content goes to
// it in root-view coordinates. Main thread
// only; openGtkDisplay() must have succeeded.
class GtkWindowBackend : public WindowBackend {
 public:
  // The shown window's content as a PNG (opaque, in the display's pixels:
  // the scale factor times the points), handed to `done` once the frame in
  // progress has been laid out (so it holds every commit applied before the
  // call); an error when no window is shown. `done` is called on the main
  // thread, once, perhaps before this returns.
  virtual void screenshotPng(std::function<void(Result<std::string>)> done) = 0;
};

std::unique_ptr<GtkWindowBackend> newGtkWindowBackend(GtkWindowSettings settings);

}  // namespace quorin::ui
