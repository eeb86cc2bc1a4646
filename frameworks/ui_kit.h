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

// A window: it owns its root view controller. Created hidden and not key.
class UIWindow : public UIView {
 public:
  // Traces {"op":"window.create","frame":[x,y,w,h]}.
  explicit UIWindow(CGRect frame);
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
  std::unique_ptr<UIViewController> rootViewController_;
  bool keyWindow_ = false;
  bool hidden_ = true;
};

}  // namespace quorin
