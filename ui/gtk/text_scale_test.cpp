// The desktop's text scale: gtk-xft-dpi read as a scale (unset and absurd
// values kept sane), and followed live on the display's GtkSettings.

#include "ui/gtk/text_scale.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "testing/display_test_support.h"

namespace quorin::ui {
namespace {

TEST(FontScaleFromXftDpiTest, Values) {
  struct Case {
    const char* what;
    int dpi;
    double scale;
  };
  const Case cases[] = {
      {"96 dpi", 96 * 1024, 1},
      {"the large-text setting", 96 * 1024 * 5 / 4, 1.25},
      {"144 dpi", 144 * 1024, 1.5},
      {"smaller", 72 * 1024, 0.75},
      {"unset", -1, 1},
      {"zero", 0, 1},
      {"tiny", 1, kMinFontScale},
      {"huge", 96 * 1024 * 100, kMaxFontScale},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(fontScaleFromXftDpi(c.dpi), c.scale) << c.what;
}

TEST(TextScaleWatchTest, FollowsTheDisplaysSetting) {
  QUORIN_REQUIRE_DISPLAY();
  ASSERT_TRUE(gtk_init_check());
  GObject* settings = G_OBJECT(gtk_settings_get_default());
  int before = 0;
  g_object_get(settings, "gtk-xft-dpi", &before, nullptr);
  g_object_set(settings, "gtk-xft-dpi", 144 * 1024, nullptr);
  std::vector<double> heard;
  {
    TextScaleWatch watch(settings, [&](double scale) { heard.push_back(scale); });
    EXPECT_DOUBLE_EQ(watch.fontScale(), 1.5);
    g_object_set(settings, "gtk-xft-dpi", 120 * 1024, nullptr);
    g_object_set(settings, "gtk-xft-dpi", 120 * 1024, nullptr);  // the same: not told again
    g_object_set(settings, "gtk-xft-dpi", -1, nullptr);
    EXPECT_DOUBLE_EQ(watch.fontScale(), 1);
  }
  g_object_set(settings, "gtk-xft-dpi", 200 * 1024, nullptr);  // after the watch: nobody is told
  EXPECT_EQ(heard, (std::vector<double>{1.25, 1}));
  g_object_set(settings, "gtk-xft-dpi", before, nullptr);
}

}  // namespace
}  // namespace quorin::ui
