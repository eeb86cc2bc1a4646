#pragma once

#include <memory>

#include "ui/gtk/gtk_window_backend.h"

namespace quorin::ui {

class GtkViewPresenter;
class UiSurface;

// The window's content as the UI manager's surface has it: its view tree
// shown by a GtkViewPresenter in the window's container, the window's size
// given to the tree (UiSurface::windowResized: layout, then windowChanged),
// the pointer given to its press tracker (the path `quorin tap` takes).
// Main thread only.
class GtkSurfaceContent final : public WindowContent {
 public:
  explicit GtkSurfaceContent(UiSurface& surface);  // `surface` outlives this
  ~GtkSurfaceContent() override;

  void attachContainer(GtkWidget* container) override;
  void resized(double width, double height, double scale) override;
  void pointerDown(double x, double y) override;
  void pointerUp(double x, double y) override;
  void pointerCancel() override;

 private:
  UiSurface& surface_;
  std::unique_ptr<GtkViewPresenter> presenter_;
};

}  // namespace quorin::ui
