/*
 * Connects the window backend to the UI manager's surface. attachContainer builds a presenter over
 * the given container and registers it with the surface. The tree lookup goes through the surface
 * on each call, so a reloaded tree is shown without a new presenter. Size changes and pointer
 * events are passed straight to the surface and its press tracker.
 */
#include "ui/gtk/gtk_surface_content.h"

#include "ui/gtk/gtk_presenter.h"
#include "ui/press_tracker.h"
#include "ui/ui_manager_module.h"

namespace quorin::ui {

GtkSurfaceContent::GtkSurfaceContent(UiSurface& surface) : surface_(surface) {}

GtkSurfaceContent::~GtkSurfaceContent() { attachContainer(nullptr); }

void GtkSurfaceContent::attachContainer(GtkWidget* container) {
  // The surface drops its presenter pointer before the presenter is destroyed, so it never holds a
  // dangling one; the destructor uses the same path with a null container.
  if (presenter_ != nullptr) {
    surface_.attachPresenter(nullptr);
    presenter_.reset();
  }
  if (container == nullptr) return;
  presenter_ = std::make_unique<GtkViewPresenter>(container, surface_.textMeasurer(),
                                                  [surface = &surface_] { return surface->tree(); });
  surface_.attachPresenter(presenter_.get());
}

void GtkSurfaceContent::resized(double width, double height, double scale) {
  surface_.windowResized(width, height, scale);
}

void GtkSurfaceContent::pointerDown(double x, double y) { surface_.presses().pointerDown(x, y); }
void GtkSurfaceContent::pointerUp(double x, double y) { surface_.presses().pointerUp(x, y); }
void GtkSurfaceContent::pointerCancel() { surface_.presses().pointerCancel(); }

}  // namespace quorin::ui
