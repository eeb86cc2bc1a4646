#pragma once

#include <gtk/gtk.h>

namespace quorin::ui {
struct ViewNode;
class TextMeasurer;
}  // namespace quorin::ui

G_BEGIN_DECLS

// The widget of one view of the tree: one GtkWidget class with the
// operations GTK asks of a widget, as GTK's own widgets are written.
//  - measure: the view's laid-out size (layout decides frames; GTK never
//    sizes a view by itself);
//  - size_allocate: places each child widget at its view's frame, with the
//    child's transform about its centre;
//  - snapshot: the view's own box (shadow, background, border, a Text's
//    text), with its opacity and, for `overflow: hidden`, its clip around
//    the children, which GTK draws, in zIndex order (later siblings on top).
// Pointer input goes to the root's gesture, not to these widgets (they are
// not targets). Main thread only.
#define QUORIN_TYPE_VIEW (quorin_view_get_type())
G_DECLARE_FINAL_TYPE(QuorinView, quorin_view, QUORIN, VIEW, GtkWidget)

// A widget for `node` (which it draws until quorin_view_set_node(nullptr));
// `measurer` lays a Text's text out (the one used for layout, so measure and
// drawing agree) and outlives the widget.
GtkWidget* quorin_view_new(quorin::ui::ViewNode* node, quorin::ui::TextMeasurer* measurer);
void quorin_view_set_node(QuorinView* view, quorin::ui::ViewNode* node);
quorin::ui::ViewNode* quorin_view_get_node(QuorinView* view);
// The colour drawn under the view's own background (the root view's
// system background); null: none.
void quorin_view_set_base_color(QuorinView* view, const GdkRGBA* color);
// Called from the view's size_allocate when its size or scale may have
// changed, before its children are placed (the window's content: the root
// view takes the window's new size, and layout runs, first).
typedef void (*QuorinViewResized)(QuorinView* view, int width, int height, gpointer data);
void quorin_view_set_resize_callback(QuorinView* view, QuorinViewResized callback, gpointer data);
// The desktop's text scale, for a Text's layout.
void quorin_view_set_font_scale(QuorinView* view, double fontScale);

G_END_DECLS
