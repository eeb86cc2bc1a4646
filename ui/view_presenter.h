#pragma once

#include <vector>

namespace quorin::ui {

struct ViewNode;

// What shows the tree: the window's widgets (ui/gtk/). A headless run has
// none. Every call is made on the main thread, from inside ViewTree's commit,
// setRootSize or destructor, after the tree's own state is updated; the
// presenter must not change the tree from inside a call.
class ViewPresenter {
 public:
  virtual ~ViewPresenter() = default;
  // A view was made: make its widget (not yet in the tree). Its props and
  // class are set.
  virtual void viewCreated(ViewNode& node) = 0;
  // Its props changed (other than text content): redraw, re-style.
  virtual void viewPropsChanged(ViewNode& node) = 0;
  // Its children, their order or their zIndex changed: `parent.children` is
  // the new list in insertion order.
  virtual void childrenChanged(ViewNode& parent) = 0;
  // Before the node is freed (its children are told first; it is out of the
  // tree already, and its parent's childrenChanged may come only at the end
  // of the commit: take its widget out of its parent here).
  virtual void viewDestroyed(ViewNode& node) = 0;
  // Frames changed (`frame`, `pageX`, `pageY` are the new ones): queue an
  // allocation. Called once per layout pass that changed any frame.
  virtual void layoutApplied(const std::vector<ViewNode*>& changed) = 0;
  // A Text's content or text style changed (a RawText child, a nested span):
  // make a new Pango layout to draw (TextMeasurer::createTextLayout).
  virtual void textChanged(ViewNode& textNode) = 0;
  // A new tree's root view was made (and told with viewCreated): show it as
  // the window's content. A reload's new tree is told after the old tree's
  // treeEnding and its views' viewDestroyed.
  virtual void treeStarted(ViewNode& root) { (void)root; }
  // The tree is about to be destroyed (a reload, the app's end); each view's
  // viewDestroyed follows.
  virtual void treeEnding(ViewNode& root) { (void)root; }
};

}  // namespace quorin::ui
