#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <vector>

#include "ui/view_presenter.h"

namespace quorin::ui {

class TextMeasurer;
class ViewTree;

// Shows a view tree as GTK widgets: each view (but a RawText, and a Text
// nested in a Text, which are spans of their Text's paragraph) gets a
// QuorinView widget, which the presenter owns (a reference in the node's
// presenterData); each widget's children are its view's children, in their
// order. The root view's widget goes into `container` (the window's content)
// as its only child. Frames, props and text come from the nodes themselves
// when GTK allocates and draws; the presenter only tells GTK what changed.
// A whole commit is applied between two frames, so the window never shows
// a state between two of its operations. Main thread only.
class GtkViewPresenter final : public ViewPresenter {
 public:
  // `container` (a QuorinView without a node) and `measurer` outlive the
  // presenter; `currentTree` says which tree is shown now (null: none yet).
  GtkViewPresenter(GtkWidget* container, TextMeasurer& measurer, std::function<ViewTree*()> currentTree);
  ~GtkViewPresenter() override;

  void viewCreated(ViewNode& node) override;
  void viewPropsChanged(ViewNode& node) override;
  void childrenChanged(ViewNode& parent) override;
  void viewDestroyed(ViewNode& node) override;
  void layoutApplied(const std::vector<ViewNode*>& changed) override;
  void textChanged(ViewNode& textNode) override;
  void treeStarted(ViewNode& root) override;
  void treeEnding(ViewNode& root) override;

  // The widget of `node`, or null (a span, or a view not yet shown).
  static GtkWidget* widgetOf(const ViewNode& node);

 private:
  // Puts the current tree's root widget into the container when it is not
  // there yet (a new tree after a reload, a presenter attached to a tree
  // that exists).
  void showRoot();
  double fontScale() const;
  GtkWidget* ensureWidget(ViewNode& node);

  GtkWidget* container_;
  TextMeasurer& measurer_;
  std::function<ViewTree*()> currentTree_;
};

}  // namespace quorin::ui
