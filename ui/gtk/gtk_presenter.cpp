/*
 * Keeps a tree of GTK widgets in step with a view tree. ensureWidget makes one QuorinView per node
 * on first need and stores a sunk reference in node.presenterData, which widgetOf reads back and
 * viewDestroyed releases. childrenChanged matches a widget's GTK children to its node's children,
 * in order. A Text node instead keeps no child widgets and redraws itself and its enclosing Text.
 * treeStarted and showRoot make the root's widget the container's only child; showRoot runs after
 * child and layout changes, so a tree that was already there when the presenter came still gets
 * shown. Every other call only queues allocation or drawing.
 */
#include "ui/gtk/gtk_presenter.h"

#include <algorithm>
#include <utility>

#include "ui/gtk/gtk_view.h"
#include "ui/view_tree.h"

namespace quorin::ui {
namespace {

bool isTextClass(const ViewNode& node) { return node.isText(); }

// A Text's children are the spans of its paragraph, drawn by the Text.
GtkWidget* enclosingTextWidget(const ViewNode& node) {
  // The loop overwrites `found` at each step up, so the result is the widget of the outermost Text
  // in the unbroken run of Text ancestors. For a RawText in Text 4 in Text 2 in a View, that is
  // widget 2. It is null when the parent is not a Text.
  GtkWidget* found = nullptr;
  for (const ViewNode* up = node.parent; up != nullptr && isTextClass(*up); up = up->parent) {
    found = GtkViewPresenter::widgetOf(*up);
  }
  return found;
}

}  // namespace

GtkViewPresenter::GtkViewPresenter(GtkWidget* container, TextMeasurer& measurer,
                                   std::function<ViewTree*()> currentTree)
    : container_(container), measurer_(measurer), currentTree_(std::move(currentTree)) {}

GtkViewPresenter::~GtkViewPresenter() = default;

// presenterData holds the reference taken in ensureWidget; it is null for RawText nodes and for
// nodes not yet given a widget.
GtkWidget* GtkViewPresenter::widgetOf(const ViewNode& node) { return static_cast<GtkWidget*>(node.presenterData); }

double GtkViewPresenter::fontScale() const {
  // With no tree callback, or no tree yet, text is drawn at scale 1.
  ViewTree* tree = currentTree_ ? currentTree_() : nullptr;
  return tree != nullptr ? tree->fontScale() : 1;
}

GtkWidget* GtkViewPresenter::ensureWidget(ViewNode& node) {
  // RawText nodes never get a widget, and a node that has one keeps it, so calling this again for
  // the same node is harmless.
  if (node.presenterData == nullptr && !node.isRawText()) {
    GtkWidget* widget = quorin_view_new(&node, &measurer_);
    // Sinking the floating reference makes the presenter the owner, so the widget survives being
    // unparented (a removed view keeps its widget) until viewDestroyed drops it.
    node.presenterData = g_object_ref_sink(widget);
    gtk_widget_set_visible(widget, node.props.layout.display != layout::Display::None);
    // Only Text widgets draw text, so only they need the tree's font scale.
    if (node.isText()) quorin_view_set_font_scale(QUORIN_VIEW(widget), fontScale());
  }
  return widgetOf(node);
}

void GtkViewPresenter::treeStarted(ViewNode& root) {
  GtkWidget* widget = ensureWidget(root);
  while (GtkWidget* old = gtk_widget_get_first_child(container_)) gtk_widget_unparent(old);
  // gtk_widget_set_parent needs a widget with no parent, so a root that is still placed elsewhere
  // is detached first.
  if (gtk_widget_get_parent(widget) != nullptr) gtk_widget_unparent(widget);
  gtk_widget_set_parent(widget, container_);
  gtk_widget_queue_allocate(container_);
}

void GtkViewPresenter::treeEnding(ViewNode& root) {
  // Only the widget that is still in this container is removed; a newer tree's root that already
  // replaced it stays.
  if (GtkWidget* widget = widgetOf(root); widget != nullptr && gtk_widget_get_parent(widget) == container_) {
    gtk_widget_unparent(widget);
  }
}

void GtkViewPresenter::showRoot() {
  ViewTree* tree = currentTree_ ? currentTree_() : nullptr;
  if (tree == nullptr) return;
  GtkWidget* root = widgetOf(tree->root());
  // A root with no widget yet, or one not in the container (a new tree after a reload), goes
  // through treeStarted.
  if (root == nullptr || gtk_widget_get_parent(root) != container_) treeStarted(tree->root());
}

void GtkViewPresenter::viewCreated(ViewNode& node) { ensureWidget(node); }

void GtkViewPresenter::viewPropsChanged(ViewNode& node) {
  // A span has no widget of its own, so the paragraph that draws it is redrawn.
  if (GtkWidget* text = enclosingTextWidget(node)) gtk_widget_queue_draw(text);
  GtkWidget* widget = widgetOf(node);
  if (widget == nullptr) return;
  gtk_widget_set_visible(widget, node.props.layout.display != layout::Display::None);
  gtk_widget_queue_draw(widget);
  // A transform or a zIndex is the parent's to apply.
  if (GtkWidget* parent = gtk_widget_get_parent(widget)) {
    // The parent places its children and applies their transforms in size_allocate, and orders
    // them by zIndex in snapshot, so it must reallocate and redraw too.
    gtk_widget_queue_allocate(parent);
    gtk_widget_queue_draw(parent);
  }
}

void GtkViewPresenter::childrenChanged(ViewNode& parent) {
  GtkWidget* parentWidget = ensureWidget(parent);
  if (parentWidget == nullptr) return;
  if (isTextClass(parent)) {
    // Spans: no widgets of their own in the paragraph.
    for (ViewNode* child : parent.children) {
      GtkWidget* widget = widgetOf(*child);
      // Under a Text, a child's widget (for example a nested Text placed earlier) is unparented;
      // it stays alive through presenterData.
      if (widget != nullptr && gtk_widget_get_parent(widget) != nullptr) gtk_widget_unparent(widget);
    }
    if (GtkWidget* text = enclosingTextWidget(parent)) gtk_widget_queue_draw(text);
    gtk_widget_queue_draw(parentWidget);
    return;
  }
  // The children's widgets in node order; children without a widget (a RawText outside a Text) are
  // left out.
  std::vector<GtkWidget*> wanted;
  for (ViewNode* child : parent.children) {
    if (GtkWidget* widget = ensureWidget(*child)) wanted.push_back(widget);
  }
  // The next sibling is read before unparenting, which would unlink `child` from the list.
  for (GtkWidget* child = gtk_widget_get_first_child(parentWidget); child != nullptr;) {
    GtkWidget* next = gtk_widget_get_next_sibling(child);
    if (std::find(wanted.begin(), wanted.end(), child) == wanted.end()) gtk_widget_unparent(child);
    child = next;
  }
  // In the children's order: each one after the one before it.
  GtkWidget* previous = nullptr;
  // Each widget goes right after the one before it, and a null `previous` puts it first. Example:
  // the nodes say [4, 2, 3] and GTK has [2, 3], with 4 under widget 2. Widget 4 is unparented and
  // inserted first, while 2 and 3 already follow the right sibling and are left alone.
  for (GtkWidget* widget : wanted) {
    GtkWidget* current = gtk_widget_get_parent(widget);
    if (current != parentWidget) {
      if (current != nullptr) gtk_widget_unparent(widget);
      gtk_widget_insert_after(widget, parentWidget, previous);
    } else if (gtk_widget_get_prev_sibling(widget) != previous) {
      gtk_widget_insert_after(widget, parentWidget, previous);
    }
    previous = widget;
  }
  gtk_widget_queue_allocate(parentWidget);
  gtk_widget_queue_draw(parentWidget);
  // A child change can be the first thing that shows a tree attached late, so the root is checked
  // here too.
  showRoot();
}

void GtkViewPresenter::viewDestroyed(ViewNode& node) {
  GtkWidget* widget = widgetOf(node);
  if (widget == nullptr) return;
  if (gtk_widget_get_parent(widget) != nullptr) gtk_widget_unparent(widget);
  // The node pointer is cleared in the widget before the presenter's reference goes, so any other
  // holder of the widget never reads a freed node.
  quorin_view_set_node(QUORIN_VIEW(widget), nullptr);
  node.presenterData = nullptr;
  g_object_unref(widget);
}

void GtkViewPresenter::layoutApplied(const std::vector<ViewNode*>& changed) {
  // Checked before drawing, so a root that is not yet placed is in the container when its layout
  // lands.
  showRoot();
  for (ViewNode* node : changed) {
    GtkWidget* widget = widgetOf(*node);
    if (widget == nullptr) continue;
    gtk_widget_queue_draw(widget);
    // A child's position comes from its parent's size_allocate, which reads the new frame.
    if (GtkWidget* parent = gtk_widget_get_parent(widget)) gtk_widget_queue_allocate(parent);
  }
}

void GtkViewPresenter::textChanged(ViewNode& textNode) {
  if (GtkWidget* widget = widgetOf(textNode)) {
    // The font scale is read again from the current tree, so a scale change reaches the text on
    // its next draw.
    quorin_view_set_font_scale(QUORIN_VIEW(widget), fontScale());
    gtk_widget_queue_draw(widget);
  }
  if (GtkWidget* text = enclosingTextWidget(textNode)) gtk_widget_queue_draw(text);
}

}  // namespace quorin::ui
