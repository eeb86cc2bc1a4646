/*
 * A GTK widget that lays out and paints one view node. measure offers the node's frame size as the
 * natural size with a minimum of zero. size_allocate places each visible QuorinView child at its
 * node's frame, with the child's transform turned about its centre. snapshot paints, in order, the
 * shadow, background, border, text, then the children by zIndex, clipped when overflow asks and
 * inside an opacity group when translucent. A widget with no node acts as the window's container:
 * an optional base colour with its children drawn as they are.
 */
#include "ui/gtk/gtk_view.h"
#include "ui/gtk/geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "ui/text_layout.h"
#include "ui/view_props.h"
#include "ui/view_tree.h"

using quorin::ui::ViewNode;

struct _QuorinView {
  GtkWidget parent_instance;
  ViewNode* node;                       // not owned; null once the view is gone
  quorin::ui::TextMeasurer* measurer;   // not owned
  GdkRGBA base;
  // `base` is read only while this is TRUE.
  gboolean hasBase;
  // Passed to the measurer when the text layout is built, so it changes glyph size, not the frame.
  double fontScale;
  // Called at the start of every size_allocate with the whole-pixel allocation, before children
  // are placed.
  QuorinViewResized resized;
  gpointer resizedData;
};

G_DEFINE_TYPE(QuorinView, quorin_view, GTK_TYPE_WIDGET)

namespace {

using quorin::layout::Length;

GdkRGBA toRgba(const quorin::ui::Color& color) {
  return GdkRGBA{static_cast<float>(color.red), static_cast<float>(color.green), static_cast<float>(color.blue),
                 static_cast<float>(color.alpha)};
}

// A colour with zero alpha would draw nothing, so shadows and backgrounds in it are skipped.
bool isVisibleColor(const quorin::ui::Color& color) { return color.alpha > 0; }

// A padding length in points: percentages of the parent's width, as CSS
// resolves padding on both axes.
double paddingPoints(const Length& length, const ViewNode& node) {
  // For example, 10% with a parent 200 wide gives 20. A percentage on a view with no parent, or
  // any other unit, gives 0.
  if (length.unit == Length::Unit::Points) return length.value;
  if (length.unit == Length::Unit::Percent && node.parent != nullptr) {
    return length.value * node.parent->frame.width / 100;
  }
  return 0;
}

// The view's border box as a rounded rectangle, its radii scaled down where
// they would overlap (as CSS does).
GskRoundedRect outlineOf(const quorin::ui::ViewProps& props, double width, double height) {
  graphene_rect_t bounds = quorin::ui::rectAt(0, 0, static_cast<float>(width), static_cast<float>(height));
  auto corner = [](double radius) {
    // Negative radii are treated as square corners.
    float r = static_cast<float>(std::max(0.0, radius));
    return graphene_size_t{r, r};
  };
  graphene_size_t topLeft = corner(props.borderRadii.topLeft), topRight = corner(props.borderRadii.topRight),
                  bottomRight = corner(props.borderRadii.bottomRight),
                  bottomLeft = corner(props.borderRadii.bottomLeft);
  GskRoundedRect outline;
  gsk_rounded_rect_init(&outline, &bounds, &topLeft, &topRight, &bottomRight, &bottomLeft);
  // Normalising shrinks all radii by one shared factor where two corners on a side would overlap;
  // for instance, top radii of 80 and 80 on a side 100 wide both become 50.
  gsk_rounded_rect_normalize(&outline);
  return outline;
}

bool isRounded(const GskRoundedRect& outline) {
  // Any corner with a nonzero radius makes the outline rounded, which makes the background clip
  // itself to the outline.
  for (const graphene_size_t& corner : outline.corner) {
    if (corner.width > 0 || corner.height > 0) return true;
  }
  return false;
}

// Dashed and dotted borders, which GSK has no node for: each side stroked
// along its middle, clipped to the outline.
void appendStyledBorder(GtkSnapshot* snapshot, const GskRoundedRect& outline, const std::array<float, 4>& widths,
                        const std::array<GdkRGBA, 4>& colors, bool dotted) {
  const graphene_rect_t& b = outline.bounds;
  cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &b);
  // The outline as a clip path (its corners rounded).
  const double x = b.origin.x, y = b.origin.y, w = b.size.width, h = b.size.height;
  cairo_new_path(cr);
  auto arcCorner = [cr](double cx, double cy, double rx, double ry, double from) {
    // A square corner (either radius zero) takes a straight line to its point instead of an arc.
    if (rx <= 0 || ry <= 0) {
      cairo_line_to(cr, cx + (from == M_PI ? -rx : from == 0 ? rx : 0), cy);
      return;
    }
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    // Scaling the unit circle by rx and ry gives an elliptic quarter arc; restoring afterwards
    // keeps the line width in unscaled units.
    cairo_scale(cr, rx, ry);
    cairo_arc(cr, 0, 0, 1, from, from + M_PI / 2);
    cairo_restore(cr);
  };
  const graphene_size_t* c = outline.corner;  // top-left, top-right, bottom-right, bottom-left
  // The path runs clockwise from the end of the top-left arc, each corner sweeping a quarter turn
  // from `from`.
  cairo_move_to(cr, x + c[0].width, y);
  arcCorner(x + w - c[1].width, y + c[1].height, c[1].width, c[1].height, -M_PI / 2);
  arcCorner(x + w - c[2].width, y + h - c[2].height, c[2].width, c[2].height, 0);
  arcCorner(x + c[3].width, y + h - c[3].height, c[3].width, c[3].height, M_PI / 2);
  arcCorner(x + c[0].width, y + c[0].height, c[0].width, c[0].height, M_PI);
  cairo_close_path(cr);
  // The clip trims the strokes where the sides meet and keeps them inside the rounded corners.
  cairo_clip(cr);
  struct Side {
    double x0, y0, x1, y1;
  };
  // Each line runs half its side's width in from the edge, so a stroke of that width exactly fills
  // the side's band; the order top, right, bottom, left matches the width and colour arrays.
  const Side sides[4] = {
      {x, y + widths[0] / 2, x + w, y + widths[0] / 2},              // top
      {x + w - widths[1] / 2, y, x + w - widths[1] / 2, y + h},      // right
      {x + w, y + h - widths[2] / 2, x, y + h - widths[2] / 2},      // bottom
      {x + widths[3] / 2, y + h, x + widths[3] / 2, y},              // left
  };
  for (int i = 0; i < 4; ++i) {
    if (widths[i] <= 0 || colors[i].alpha <= 0) continue;
    gdk_cairo_set_source_rgba(cr, &colors[i]);
    cairo_set_line_width(cr, widths[i]);
    if (dotted) {
      // A dash of length zero with round caps draws a dot as wide as the line. For width 3 that
      // means dots 3 across with centres 6 apart.
      const double dots[2] = {0, 2.0 * widths[i]};
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      cairo_set_dash(cr, dots, 2, 0);
    } else {
      // Dashes and gaps are each three times the width; width 2 gives 6 on and 6 off.
      const double dashes[2] = {3.0 * widths[i], 3.0 * widths[i]};
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
      cairo_set_dash(cr, dashes, 2, 0);
    }
    cairo_move_to(cr, sides[i].x0, sides[i].y0);
    cairo_line_to(cr, sides[i].x1, sides[i].y1);
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
}

void snapshotText(QuorinView* self, GtkSnapshot* snapshot, const ViewNode& node, double width) {
  // A widget made without a measurer (the container) draws no text.
  if (self->measurer == nullptr) return;
  const quorin::ui::ViewProps& props = node.props;
  const quorin::layout::Style& style = props.layout;
  // Text starts inside the border and padding. It wraps to the width left after both sides; no
  // bottom inset is needed, since text is laid out from the top.
  const double left = props.borderWidths[3] + paddingPoints(style.padding.left, node);
  const double right = props.borderWidths[1] + paddingPoints(style.padding.right, node);
  const double top = props.borderWidths[0] + paddingPoints(style.padding.top, node);
  g_autoptr(PangoLayout) layout =
      self->measurer->createTextLayout(node, std::max(0.0, width - left - right), self->fontScale);
  if (layout == nullptr) return;
  // Text with no colour set is opaque black.
  const GdkRGBA color = toRgba(props.text.color.value_or(quorin::ui::Color{0, 0, 0, 1}));
  gtk_snapshot_save(snapshot);
  graphene_point_t origin = quorin::ui::pointAt(static_cast<float>(left), static_cast<float>(top));
  gtk_snapshot_translate(snapshot, &origin);
  gtk_snapshot_append_layout(snapshot, layout, &color);
  gtk_snapshot_restore(snapshot);
}

void quorinViewMeasure(GtkWidget* widget, GtkOrientation orientation, int, int* minimum, int* natural,
                       int* minimumBaseline, int* naturalBaseline) {
  // Layout decides the size: GTK may give a view any size (the parent
  // allocates what layout said), so none is asked for as a minimum.
  QuorinView* self = QUORIN_VIEW(widget);
  *minimum = 0;
  *natural = 0;
  if (self->node != nullptr) {
    // The natural size is the frame rounded up, so a width of 30.2 asks for 31.
    const double size = orientation == GTK_ORIENTATION_HORIZONTAL ? self->node->frame.width : self->node->frame.height;
    *natural = static_cast<int>(std::ceil(size));
  }
  *minimumBaseline = -1;
  *naturalBaseline = -1;
}

// `transform` followed by the affine `t` (its translation aside from x0/y0),
// built from 2D steps: t's linear part is R(θ)·[sx m; 0 sy], that is
// rotate(θ) · scale(sx, sy) · skewX(atan(m / sx)).
GskTransform* appendAffine(GskTransform* transform, const quorin::ui::Transform2D& t) {
  // The translation goes first, so the linear part that follows acts about the point the caller
  // has moved to.
  graphene_point_t shift = quorin::ui::pointAt(static_cast<float>(t.x0), static_cast<float>(t.y0));
  transform = gsk_transform_translate(transform, &shift);
  // sx is the length of the first column, det/sx gives sy, and m is the shear. For a 90° rotation
  // (xx 0, yx 1, xy -1, yy 0) that is sx 1, sy 1, m 0 and an angle of atan2(1, 0) = 90°.
  const double sx = std::hypot(t.xx, t.yx);
  // A zero or non-finite first column has no angle to take, so the view collapses to nothing.
  if (!(sx > 0) || !std::isfinite(sx)) return gsk_transform_scale(transform, 0, 0);
  const double det = t.xx * t.yy - t.xy * t.yx;
  const double sy = det / sx;
  const double m = (t.xx * t.xy + t.yx * t.yy) / sx;
  constexpr double kDegrees = 180 / 3.14159265358979323846;
  transform = gsk_transform_rotate(transform, static_cast<float>(std::atan2(t.yx, t.xx) * kDegrees));
  transform = gsk_transform_scale(transform, static_cast<float>(sx), static_cast<float>(sy));
  // scale(sx, sy) · skewX(a) has sx·tan a in its shear slot, so tan a = m / sx. For example, xx 1,
  // xy 1, yx 0, yy 1 gives m 1 and a 45° skew.
  const double skew = std::atan(m / sx) * kDegrees;
  if (skew != 0) transform = gsk_transform_skew(transform, static_cast<float>(skew), 0);
  return transform;
}

void quorinViewSizeAllocate(GtkWidget* widget, int width, int height, int) {
  QuorinView* self = QUORIN_VIEW(widget);
  if (self->resized != nullptr) self->resized(self, width, height, self->resizedData);
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    // Hidden children and children that are not QuorinViews are not allocated here.
    if (!gtk_widget_get_visible(child) || !QUORIN_IS_VIEW(child)) continue;
    ViewNode* node = QUORIN_VIEW(child)->node;
    if (node == nullptr) continue;
    const quorin::layout::Frame& frame = node->frame;
    graphene_point_t origin = quorin::ui::pointAt(static_cast<float>(frame.x), static_cast<float>(frame.y));
    // Each child's frame origin is in its parent's coordinates.
    GskTransform* transform = gsk_transform_translate(nullptr, &origin);
    if (node->props.transform) {
      // About the view's centre, as the style's transform is.
      const quorin::ui::Transform2D& t = *node->props.transform;
      // Moving to the centre, applying t, then moving back turns the view about its centre.
      // Example: a 20×20 frame at x 50 with translateX 5 ends with its left edge at 55.
      graphene_point_t centre =
          quorin::ui::pointAt(static_cast<float>(frame.width / 2), static_cast<float>(frame.height / 2));
      graphene_point_t back = quorin::ui::pointAt(-centre.x, -centre.y);
      // As rotate · scale · skewX, which every renderer draws as a 2D
      // transform (a general matrix is 3D to GSK, which the cairo renderer
      // cannot draw).
      transform = gsk_transform_translate(transform, &centre);
      transform = appendAffine(transform, t);
      transform = gsk_transform_translate(transform, &back);
    }
    // A frame of a fraction of a point is drawn at that fraction: the size
    // given to GTK is rounded up, the drawing uses the frame itself.
    gtk_widget_allocate(child, static_cast<int>(std::ceil(frame.width)), static_cast<int>(std::ceil(frame.height)), -1,
                        transform);
  }
}

void quorinViewSnapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
  QuorinView* self = QUORIN_VIEW(widget);
  ViewNode* node = self->node;
  // A view is drawn at its exact frame size, not at the rounded-up allocation; the container uses
  // its allocation.
  const double width = node != nullptr ? node->frame.width : gtk_widget_get_width(widget);
  const double height = node != nullptr ? node->frame.height : gtk_widget_get_height(widget);
  graphene_rect_t bounds = quorin::ui::rectAt(0, 0, static_cast<float>(width), static_cast<float>(height));
  // The base colour fills the whole box beneath everything else.
  if (self->hasBase) gtk_snapshot_append_color(snapshot, &self->base, &bounds);
  if (node == nullptr) {
    // The window's content: the root view's widget on its background.
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
      gtk_widget_snapshot_child(widget, child, snapshot);
    }
    return;
  }
  const quorin::ui::ViewProps& props = node->props;
  // Display none draws nothing, not even the view's children.
  if (props.layout.display == quorin::layout::Display::None) return;
  // Its own transform turned it over: the back of a hidden backface shows
  // nothing, of the view or its children.
  if (props.backfaceHidden && props.transform && props.transform->showsBack()) return;

  // The opacity group wraps the view and its children together; it is popped last.
  const bool translucent = props.opacity < 1;
  if (translucent) gtk_snapshot_push_opacity(snapshot, std::clamp(props.opacity, 0.0, 1.0));
  const GskRoundedRect outline = outlineOf(props, width, height);
  const bool rounded = isRounded(outline);

  // The shadow's alpha is the colour's alpha times its opacity, so 0.5 × 0.4 gives 0.2. Spread is
  // 0 and the blur is the radius, floored at 0.
  if (props.shadow && isVisibleColor(props.shadow->color) && props.shadow->opacity > 0) {
    GdkRGBA color = toRgba(props.shadow->color);
    color.alpha = static_cast<float>(color.alpha * std::clamp(props.shadow->opacity, 0.0, 1.0));
    gtk_snapshot_append_outset_shadow(snapshot, &outline, &color, static_cast<float>(props.shadow->offsetX),
                                      static_cast<float>(props.shadow->offsetY), 0,
                                      static_cast<float>(std::max(0.0, props.shadow->radius)));
  }
  if (props.backgroundColor && isVisibleColor(*props.backgroundColor)) {
    const GdkRGBA color = toRgba(*props.backgroundColor);
    // The background is clipped to the rounded outline only when a corner is rounded.
    if (rounded) gtk_snapshot_push_rounded_clip(snapshot, &outline);
    gtk_snapshot_append_color(snapshot, &color, &bounds);
    if (rounded) gtk_snapshot_pop(snapshot);
  }
  const std::array<float, 4> widths = {
      static_cast<float>(props.borderWidths[0]), static_cast<float>(props.borderWidths[1]),
      static_cast<float>(props.borderWidths[2]), static_cast<float>(props.borderWidths[3])};
  if (widths[0] > 0 || widths[1] > 0 || widths[2] > 0 || widths[3] > 0) {
    const std::array<GdkRGBA, 4> colors = {toRgba(props.borderColors.top), toRgba(props.borderColors.right),
                                           toRgba(props.borderColors.bottom), toRgba(props.borderColors.left)};
    // Solid borders use GSK's border node; any other style goes to the cairo stroke path, dotted
    // when the style is Dotted and dashed otherwise.
    if (props.borderStyle == quorin::ui::BorderStyle::Solid) {
      gtk_snapshot_append_border(snapshot, &outline, widths.data(), colors.data());
    } else {
      appendStyledBorder(snapshot, outline, widths, colors, props.borderStyle == quorin::ui::BorderStyle::Dotted);
    }
  }
  // Text goes above the background and border and below the children.
  if (node->isText()) snapshotText(self, snapshot, *node, width);

  // Any overflow other than Visible clips the children, but not the view's own background, border
  // or text.
  const bool clips = props.overflow != quorin::layout::Overflow::Visible;
  if (clips) {
    // The padding box: inside the border, with the inner radii.
    GskRoundedRect inner = outline;
    // Shrinking by the border widths gives the padding box, with its radii reduced to match.
    gsk_rounded_rect_shrink(&inner, widths[0], widths[1], widths[2], widths[3]);
    gtk_snapshot_push_rounded_clip(snapshot, &inner);
  }
  // Children in zIndex order; of equal ones the later sibling on top.
  std::vector<GtkWidget*> children;
  for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
       child = gtk_widget_get_next_sibling(child)) {
    children.push_back(child);
  }
  auto zIndexOf = [](GtkWidget* child) {
    ViewNode* childNode = QUORIN_IS_VIEW(child) ? QUORIN_VIEW(child)->node : nullptr;
    return childNode != nullptr ? childNode->props.zIndex : 0;
  };
  // A stable sort keeps sibling order among equal zIndex values, and children without a node count
  // as 0. Children with zIndex 1, 0, 1 are drawn as the 0, then the first 1, then the second 1.
  std::stable_sort(children.begin(), children.end(),
                   [&](GtkWidget* a, GtkWidget* b) { return zIndexOf(a) < zIndexOf(b); });
  for (GtkWidget* child : children) gtk_widget_snapshot_child(widget, child, snapshot);
  // The clip and the opacity group are popped in the reverse order of pushing.
  if (clips) gtk_snapshot_pop(snapshot);
  if (translucent) gtk_snapshot_pop(snapshot);
}

void quorinViewDispose(GObject* object) {
  GtkWidget* widget = GTK_WIDGET(object);
  while (GtkWidget* child = gtk_widget_get_first_child(widget)) gtk_widget_unparent(child);
  G_OBJECT_CLASS(quorin_view_parent_class)->dispose(object);
}

}  // namespace

// Wires GObject dispose and GTK measure, allocation and snapshot to the functions above; the
// widget adds no signals or properties.
static void quorin_view_class_init(QuorinViewClass* klass) {
  GObjectClass* objectClass = G_OBJECT_CLASS(klass);
  objectClass->dispose = quorinViewDispose;
  GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(klass);
  widgetClass->measure = quorinViewMeasure;
  widgetClass->size_allocate = quorinViewSizeAllocate;
  widgetClass->snapshot = quorinViewSnapshot;
  gtk_widget_class_set_css_name(widgetClass, "quorinview");
  gtk_widget_class_set_accessible_role(widgetClass, GTK_ACCESSIBLE_ROLE_GROUP);
}

static void quorin_view_init(QuorinView* self) {
  self->node = nullptr;
  self->measurer = nullptr;
  self->hasBase = FALSE;
  self->fontScale = 1;
  self->resized = nullptr;
  self->resizedData = nullptr;
  // Presses are the root's (its gesture hit-tests the tree).
  gtk_widget_set_can_target(GTK_WIDGET(self), FALSE);
  // Children are not clipped to this widget's box, so transforms, shadows and visible overflow can
  // paint outside it.
  gtk_widget_set_overflow(GTK_WIDGET(self), GTK_OVERFLOW_VISIBLE);
}

// The new widget holds a floating reference, which the presenter sinks and owns.
GtkWidget* quorin_view_new(ViewNode* node, quorin::ui::TextMeasurer* measurer) {
  auto* self = static_cast<QuorinView*>(g_object_new(QUORIN_TYPE_VIEW, nullptr));
  self->node = node;
  self->measurer = measurer;
  return GTK_WIDGET(self);
}

// Redrawn at once, since a null node turns the widget into a nodeless one when it next draws.
void quorin_view_set_node(QuorinView* view, ViewNode* node) {
  view->node = node;
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

ViewNode* quorin_view_get_node(QuorinView* view) { return view->node; }

void quorin_view_set_base_color(QuorinView* view, const GdkRGBA* color) {
  // A null colour clears the base.
  view->hasBase = color != nullptr;
  if (color != nullptr) view->base = *color;
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

void quorin_view_set_font_scale(QuorinView* view, double fontScale) {
  view->fontScale = fontScale;
  gtk_widget_queue_draw(GTK_WIDGET(view));
}

// Nothing is redrawn; the callback takes effect on the next allocation.
void quorin_view_set_resize_callback(QuorinView* view, QuorinViewResized callback, gpointer data) {
  view->resized = callback;
  view->resizedData = data;
}
