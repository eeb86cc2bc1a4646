/*
 * Turns GTK's gtk-xft-dpi into a clamped text scale and follows it. TextScaleWatch keeps a
 * reference to the settings object, reads the scale when it is built, and passes on only
 * notifications whose scale differs from the last one.
 */
#include "ui/gtk/text_scale.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <utility>

namespace quorin::ui {
namespace {

// 96 dpi expressed in the setting's 1024ths of a dot.
constexpr double kUnitDpi = 96.0 * 1024.0;

double readScale(GObject* settings) {
  int dpi = -1;
  g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
  return fontScaleFromXftDpi(dpi);
}

}  // namespace

double fontScaleFromXftDpi(int xftDpi) {
  if (xftDpi <= 0) return 1;
  // 98304 gives 1, 122880 gives 1.25, and 1966080 gives 20, which is clamped to 4.
  return std::clamp(xftDpi / kUnitDpi, kMinFontScale, kMaxFontScale);
}

TextScaleWatch::TextScaleWatch(GObject* settings, std::function<void(double fontScale)> changed)
    : settings_(G_OBJECT(g_object_ref(settings))), changed_(std::move(changed)), fontScale_(readScale(settings)) {
  // `this` is the signal's data, and the handler id is kept so the destructor can disconnect it.
  handler_ = g_signal_connect(settings_, "notify::gtk-xft-dpi", G_CALLBACK(&TextScaleWatch::notified), this);
}

TextScaleWatch::~TextScaleWatch() {
  g_signal_handler_disconnect(settings_, handler_);
  g_object_unref(settings_);
}

void TextScaleWatch::notified(GObject* settings, void*, void* data) {
  auto* self = static_cast<TextScaleWatch*>(data);
  const double scale = readScale(settings);
  // An unchanged scale is not reported, e.g. two DPIs that both clamp to 4.
  if (scale == self->fontScale_) return;
  self->fontScale_ = scale;
  if (self->changed_) self->changed_(scale);
}

std::unique_ptr<TextScaleWatch> watchDisplayTextScale(std::function<void(double fontScale)> changed) {
  return std::make_unique<TextScaleWatch>(G_OBJECT(gtk_settings_get_default()), std::move(changed));
}

}  // namespace quorin::ui
