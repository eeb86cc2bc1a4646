/*
 * Implements the colour, screen, window and headless backend parts of the window model. A
 * `UIWindow` gets its native window from the backend it is given. It reports becoming key to the
 * shared application, if there is one, and clears that link when it is destroyed. Window creation,
 * root view controller changes and `makeKeyAndVisible` are each written to the trace.
 */
#include "frameworks/ui_kit.h"

#include <cmath>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "base/hex.h"
#include "frameworks/application.h"
#include "base/trace.h"

namespace quorin {
namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;

// Whole numbers of points are written as integers ([0,0,390,844]).
boost::json::value pointValue(double points) {
  double whole = 0;
  // Integers with magnitude below 9e15 (under 2^53) convert exactly. So 390.0 becomes 390, while
  // 390.5 stays a double. NaN has a NaN fractional part and infinity fails the magnitude test, so
  // both are written as doubles.
  if (std::modf(points, &whole) == 0.0 && std::fabs(whole) < 9e15) return static_cast<int64_t>(whole);
  return points;
}

}  // namespace

UIColor UIColor::fromRGB(uint8_t red, uint8_t green, uint8_t blue) {
  // Packs the components as 0xRRGGBB. For example, (0x12, 0x34, 0x56) gives 0x123456. The same
  // value is stored for both appearances, which makes the colour fixed.
  uint32_t rgb = (uint32_t{red} << 16) | (uint32_t{green} << 8) | uint32_t{blue};
  return UIColor(rgb, rgb);
}

UIColor UIColor::systemBackgroundColor() { return UIColor(kWhite, kBlack); }

UIColor UIColor::resolvedColorWithStyle(UIUserInterfaceStyle style) const {
  // Only Dark picks `dark_`; Light picks `light_`. The result is a fixed colour holding the chosen
  // value twice.
  uint32_t rgb = style == UIUserInterfaceStyle::Dark ? dark_ : light_;
  return UIColor(rgb, rgb);
}

std::string UIColor::hexString(UIUserInterfaceStyle style) const {
  // After resolution `light_` holds the chosen value. The char casts keep the low 8 bits of each
  // shift, so 0x123456 gives "#123456", and the system background under Dark gives "#000000".
  const uint32_t rgb = resolvedColorWithStyle(style).light_;
  const char bytes[3] = {static_cast<char>(rgb >> 16), static_cast<char>(rgb >> 8), static_cast<char>(rgb)};
  std::string text = "#";
  appendHex(text, std::string_view(bytes, sizeof bytes), HexCase::kUpper);
  return text;
}

UIScreen& UIScreen::mainScreen() { return UIApplication::sharedApplication().mainScreen(); }

std::unique_ptr<WindowBackend> newHeadlessWindowBackend() {
  class HeadlessWindow final : public NativeWindow {
   public:
    void setRootView(UIView*) override {}
    void show() override {}
  };
  class HeadlessWindowBackend final : public WindowBackend {
   public:
    // The frame is ignored; every headless window does nothing when it is given a root view or
    // shown.
    std::unique_ptr<NativeWindow> createWindow(const CGRect&) override { return std::make_unique<HeadlessWindow>(); }
    bool draws() const override { return false; }
  };
  return std::make_unique<HeadlessWindowBackend>();
}

UIWindow::UIWindow(CGRect frame, WindowBackend& backend) : frame_(frame) {
  Trace::record({{"op", "window.create"},
                 {"frame", boost::json::array{pointValue(frame.x), pointValue(frame.y), pointValue(frame.width),
                                              pointValue(frame.height)}}});
  native_ = backend.createWindow(frame);
}

UIWindow::~UIWindow() {
  UIApplication* application = UIApplication::sharedApplicationIfAny();
  // This unlinks the window first, so the application never keeps a key window that has been
  // destroyed.
  if (application != nullptr && application->keyWindow() == this) application->setKeyWindow(nullptr);
  // The native window lets go of the root view before the controller (and
  // with it the view) is destroyed.
  native_->setRootView(nullptr);
  rootViewController_.reset();
}

void UIWindow::setRootViewController(std::unique_ptr<UIViewController> controller) {
  // The native window is switched to the new view before the old controller is released by the
  // assignment below. That way it never points at a view that has already been destroyed.
  native_->setRootView(controller != nullptr ? controller->view() : nullptr);
  rootViewController_ = std::move(controller);
  Trace::record({{"op", "window.rootViewController"}});
}

void UIWindow::makeKeyAndVisible() {
  hidden_ = false;
  keyWindow_ = true;
  // With no shared application alive, only the window's own flags change.
  if (UIApplication* application = UIApplication::sharedApplicationIfAny()) application->setKeyWindow(this);
  Trace::record({{"op", "window.makeKeyAndVisible"}});
  native_->show();
}

}  // namespace quorin
