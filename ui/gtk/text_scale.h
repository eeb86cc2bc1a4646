#pragma once

#include <functional>
#include <memory>

typedef struct _GObject GObject;

namespace quorin::ui {

// The desktop's text scale from GTK's `gtk-xft-dpi` setting (1024ths of a
// dot an inch; 96 * 1024 is scale 1). That is the value GTK's own text
// follows on every backend: on X11 the desktop's settings daemon publishes
// the text scaling factor as Xft/DPI, and on Wayland GTK turns the settings
// portal's org.gnome.desktop.interface text-scaling-factor into it (the
// portal's value alone would miss X11). On X11 with no settings daemon GTK
// gives 96 dpi. Unset (-1, 0): 1; otherwise within [kMinFontScale,
// kMaxFontScale].
inline constexpr double kMinFontScale = 0.25;
inline constexpr double kMaxFontScale = 4;
double fontScaleFromXftDpi(int xftDpi);

// Follows the `gtk-xft-dpi` of `settings` (a GtkSettings: the display's,
// gtk_settings_get_default(); any object with that int property will do):
// fontScale() now, `changed` with each new scale. Main thread only.
class TextScaleWatch {
 public:
  TextScaleWatch(GObject* settings, std::function<void(double fontScale)> changed);
  ~TextScaleWatch();
  TextScaleWatch(const TextScaleWatch&) = delete;
  TextScaleWatch& operator=(const TextScaleWatch&) = delete;

  double fontScale() const { return fontScale_; }

 private:
  static void notified(GObject* settings, void* property, void* self);

  GObject* settings_;  // a reference of ours
  std::function<void(double)> changed_;
  unsigned long handler_ = 0;
  double fontScale_ = 1;
};

// A watch of the display's GtkSettings; openGtkDisplay() must have succeeded.
std::unique_ptr<TextScaleWatch> watchDisplayTextScale(std::function<void(double fontScale)> changed);

}  // namespace quorin::ui
