#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// The window system model: screen, colours, responders, views, view
// controllers and windows. Only what the shell's launch needs, with the
// phone's names. All of it is main-thread only. Creating a window, giving it
// a root view controller and making it key and visible are written to the
// trace, as they cross into the platform.

namespace quorin {

struct CGSize {
  double width = 0;
  double height = 0;
  bool operator==(const CGSize&) const = default;
};

struct CGRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const CGRect&) const = default;
};

// The light or dark appearance.
enum class UIUserInterfaceStyle { Light, Dark };

// A colour: fixed, or dynamic (one value per appearance, resolved when used).
class UIColor {
 public:
  // A fixed colour from 8-bit red, green and blue components (opaque).
  static UIColor fromRGB(uint8_t red, uint8_t green, uint8_t blue);
  // The system background: white in the light appearance, black in the dark.
  static UIColor systemBackgroundColor();

  // The fixed colour this one is under `style`.
  UIColor resolvedColorWithStyle(UIUserInterfaceStyle style) const;
  // "#RRGGBB" of the colour resolved under `style`.
  std::string hexString(UIUserInterfaceStyle style) const;

  bool operator==(const UIColor&) const = default;

 private:
  UIColor(uint32_t light, uint32_t dark) : light_(light), dark_(dark) {}
  uint32_t light_ = 0;  // 0xRRGGBB
  uint32_t dark_ = 0;   // 0xRRGGBB; equal to light_ for a fixed colour
};

// A screen: its bounds in points and its appearance. The process has one,
// UIScreen::mainScreen(), made from `--screen` and `--appearance`.
class UIScreen {
 public:
  UIScreen(CGSize size, UIUserInterfaceStyle style) : size_(size), style_(style) {}
  UIScreen(const UIScreen&) = delete;
  UIScreen& operator=(const UIScreen&) = delete;

  // The shared application's main screen.
  static UIScreen& mainScreen();

  CGRect bounds() const { return {0, 0, size_.width, size_.height}; }
  UIUserInterfaceStyle userInterfaceStyle() const { return style_; }

 private:
  const CGSize size_;
  const UIUserInterfaceStyle style_;
};

// The base of the objects that take part in event handling.
class UIResponder {
 public:
  UIResponder() = default;
  UIResponder(const UIResponder&) = delete;
  UIResponder& operator=(const UIResponder&) = delete;
  virtual ~UIResponder() = default;
};

class UIView : public UIResponder {
 public:
  UIView() = default;

  const std::optional<UIColor>& backgroundColor() const { return backgroundColor_; }
  virtual void setBackgroundColor(UIColor color) { backgroundColor_ = color; }

 private:
  std::optional<UIColor> backgroundColor_;
};

// A plain view controller: it owns its view.
class UIViewController : public UIResponder {
 public:
  UIViewController() = default;

  UIView* view() const { return view_.get(); }
  void setView(std::unique_ptr<UIView> view) { view_ = std::move(view); }

 private:
  std::unique_ptr<UIView> view_;
};

// The desktop's side of one window: what shows it (a GTK window) or nothing
// (headless). Made by a WindowBackend; owned by its UIWindow. Main thread only.
class NativeWindow {
 public:
  NativeWindow() = default;
  NativeWindow(const NativeWindow&) = delete;
  NativeWindow& operator=(const NativeWindow&) = delete;
  virtual ~NativeWindow() = default;

  // The root view controller's view, which fills the window's content from
  // now on (null: none). It outlives the native window or is replaced first.
  virtual void setRootView(UIView* view) = 0;
  // Shows the window on the desktop and gives it the focus.
  virtual void show() = 0;
};

// Makes the native windows of UIWindow: the GTK window backend
// (ui/gtk/gtk_window_backend.h) where a display is open, the headless one
// otherwise. Passed to the application (UIApplication::Services). Main
// thread only.
class WindowBackend {
 public:
  WindowBackend() = default;
  WindowBackend(const WindowBackend&) = delete;
  WindowBackend& operator=(const WindowBackend&) = delete;
  virtual ~WindowBackend() = default;

  // A native window whose content is `frame`'s size in points, not shown yet.
  virtual std::unique_ptr<NativeWindow> createWindow(const CGRect& frame) = 0;
  // Whether this backend shows anything (false: headless).
  virtual bool draws() const = 0;
};

// The backend of a run with no display: its windows show nothing.
std::unique_ptr<WindowBackend> newHeadlessWindowBackend();

// A window: it owns its root view controller. Created hidden and not key.
// What the desktop shows of it is its native window, made by the backend it
// is given.
class UIWindow : public UIView {
 public:
  // Traces {"op":"window.create","frame":[x,y,w,h]} and makes the native
  // window through `backend` (which outlives the window).
  UIWindow(CGRect frame, WindowBackend& backend);
  ~UIWindow() override;

  const CGRect& frame() const { return frame_; }
  UIViewController* rootViewController() const { return rootViewController_.get(); }
  // Traces {"op":"window.rootViewController"}.
  void setRootViewController(std::unique_ptr<UIViewController> controller);
  // Shows the window and makes it the shared application's key window. Traces
  // {"op":"window.makeKeyAndVisible"}.
  void makeKeyAndVisible();
  bool isKeyWindow() const { return keyWindow_; }
  bool isHidden() const { return hidden_; }

 private:
  const CGRect frame_;
  // Destroyed after the controller (declared before it), so the root view it
  // shows is never gone while it is shown.
  std::unique_ptr<NativeWindow> native_;
  std::unique_ptr<UIViewController> rootViewController_;
  bool keyWindow_ = false;
  bool hidden_ = true;
};

}  // namespace quorin
