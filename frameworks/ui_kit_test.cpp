#include "frameworks/ui_kit.h"

#include <gtest/gtest.h>

#include "testing/system_test_support.h"

namespace quorin {
namespace {

// Records what the window asks of its native window, in order.
class RecordingWindowBackend final : public WindowBackend {
 public:
  std::vector<std::string> calls;
  std::unique_ptr<NativeWindow> createWindow(const CGRect& frame) override {
    calls.push_back("create " + std::to_string(static_cast<int>(frame.width)) + "x" +
                    std::to_string(static_cast<int>(frame.height)));
    return std::make_unique<Window>(calls);
  }
  bool draws() const override { return true; }

 private:
  class Window final : public NativeWindow {
   public:
    explicit Window(std::vector<std::string>& calls) : calls_(calls) {}
    ~Window() override { calls_.push_back("destroy"); }
    void setRootView(UIView* view) override { calls_.push_back(view != nullptr ? "root view" : "no root view"); }
    void show() override { calls_.push_back("show"); }

   private:
    std::vector<std::string>& calls_;
  };
};

// The system background resolves to white in the light appearance and black in the dark; fixed colours do not change.
TEST(UIColorTest, ResolvesPerAppearance) {
  struct Case {
    UIColor color;
    UIUserInterfaceStyle style;
    std::string hex;
  };
  const Case cases[] = {
      {UIColor::systemBackgroundColor(), UIUserInterfaceStyle::Light, "#FFFFFF"},
      {UIColor::systemBackgroundColor(), UIUserInterfaceStyle::Dark, "#000000"},
      {UIColor::fromRGB(0x12, 0xAB, 0x0F), UIUserInterfaceStyle::Light, "#12AB0F"},
      {UIColor::fromRGB(0x12, 0xAB, 0x0F), UIUserInterfaceStyle::Dark, "#12AB0F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.color.hexString(c.style), c.hex);
    EXPECT_EQ(c.color.resolvedColorWithStyle(c.style).hexString(UIUserInterfaceStyle::Light), c.hex);
  }
}

// A window starts hidden, owns its controller (which owns its view), becomes the key window and traces each step.
TEST(UIWindowTest, OwnershipKeyWindowAndTrace) {
  testing::TestApplication app(UIUserInterfaceStyle::Light, {320, 480});
  testing::TraceCapture trace;
  RecordingWindowBackend backend;
  {
    UIWindow window(UIScreen::mainScreen().bounds(), backend);
    EXPECT_TRUE(window.isHidden());
    EXPECT_FALSE(window.isKeyWindow());
    auto controller = std::make_unique<UIViewController>();
    auto view = std::make_unique<UIView>();
    UIView* viewPointer = view.get();
    controller->setView(std::move(view));
    window.setRootViewController(std::move(controller));
    EXPECT_EQ(window.rootViewController()->view(), viewPointer);
    window.makeKeyAndVisible();
    EXPECT_FALSE(window.isHidden());
    EXPECT_TRUE(window.isKeyWindow());
    EXPECT_EQ(app.application().keyWindow(), &window);
  }
  EXPECT_EQ(app.application().keyWindow(), nullptr) << "a destroyed window is no longer key";
  // The native window is made with the window, shows the root view, is shown last and lets the view go before it
  // goes.
  EXPECT_EQ(backend.calls,
            (std::vector<std::string>{"create 320x480", "root view", "show", "no root view", "destroy"}));
  std::vector<boost::json::object> records = trace.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (boost::json::object{{"op", "window.create"}, {"frame", {0, 0, 320, 480}}}));
  EXPECT_EQ(records[1], (boost::json::object{{"op", "window.rootViewController"}}));
  EXPECT_EQ(records[2], (boost::json::object{{"op", "window.makeKeyAndVisible"}}));
}

// An application given no window backend makes its windows with a headless one, which draws nothing.
TEST(UIWindowTest, HeadlessWithoutBackend) {
  testing::TestApplication app;
  EXPECT_FALSE(app.application().windowBackend().draws());
  UIWindow window(UIScreen::mainScreen().bounds(), app.application().windowBackend());
  window.setRootViewController(std::make_unique<UIViewController>());
  window.makeKeyAndVisible();
  EXPECT_TRUE(window.isKeyWindow());
}

}  // namespace
}  // namespace quorin
