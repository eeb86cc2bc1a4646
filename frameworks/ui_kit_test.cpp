#include "frameworks/ui_kit.h"

#include <gtest/gtest.h>

#include "testing/system_test_support.h"

namespace quorin {
namespace {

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
  {
    UIWindow window(UIScreen::mainScreen().bounds());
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
  std::vector<boost::json::object> records = trace.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (boost::json::object{{"op", "window.create"}, {"frame", {0, 0, 320, 480}}}));
  EXPECT_EQ(records[1], (boost::json::object{{"op", "window.rootViewController"}}));
  EXPECT_EQ(records[2], (boost::json::object{{"op", "window.makeKeyAndVisible"}}));
}

}  // namespace
}  // namespace quorin
