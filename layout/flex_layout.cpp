#include "layout/flex_layout.h"

#include <algorithm>
#include <cmath>

namespace quorin::layout {

struct LayoutCache {};

struct LayoutAccess {
  static double finite(double v) { return std::isfinite(v) && v > 0 ? v : 0; }
  static double resolve(const Length& l, double base, double fallback) {
    switch (l.unit) {
      case Length::Unit::Points: return finite(l.value);
      case Length::Unit::Percent: return finite(l.value * base / 100);
      case Length::Unit::Auto: break;
    }
    return fallback;
  }
  // A first stacking layout: children one after another along the main axis.
  static void layout(Node& node, double width, double height) {
    ++layoutStatsForTesting().nodesLaidOut;
    const Style& s = node.style_;
    bool row = s.flexDirection == FlexDirection::Row || s.flexDirection == FlexDirection::RowReverse;
    double pl = resolve(s.padding.left, width, 0) + finite(s.border.left.value);
    double pt = resolve(s.padding.top, width, 0) + finite(s.border.top.value);
    double pr = resolve(s.padding.right, width, 0) + finite(s.border.right.value);
    double pb = resolve(s.padding.bottom, width, 0) + finite(s.border.bottom.value);
    double innerW = std::max(0.0, width - pl - pr), innerH = std::max(0.0, height - pt - pb);
    double pos = row ? pl : pt;
    for (Node* child : node.children_) {
      const Style& c = child->style_;
      if (c.display == Display::None) {
        child->frame_ = {};
        continue;
      }
      double ml = resolve(c.margin.left, innerW, 0), mr = resolve(c.margin.right, innerW, 0);
      double mt = resolve(c.margin.top, innerW, 0), mb = resolve(c.margin.bottom, innerW, 0);
      double w = resolve(c.width, innerW, row ? 0 : innerW - ml - mr);
      double h = resolve(c.height, innerH, row ? innerH - mt - mb : 0);
      if (child->measure_ && (c.width.isAuto() || c.height.isAuto())) {
        ++layoutStatsForTesting().measureCalls;
        Size m = child->measure_(w, c.width.isAuto() ? MeasureMode::Undefined : MeasureMode::Exactly, h,
                                 c.height.isAuto() ? MeasureMode::Undefined : MeasureMode::Exactly);
        if (c.width.isAuto() && row) w = finite(m.width);
        if (c.height.isAuto() && !row) h = finite(m.height);
      }
      Frame f = row ? Frame{pos + ml, pt + mt, w, h} : Frame{pl + ml, pos + mt, w, h};
      pos += row ? ml + w + mr : mt + h + mb;
      if (!(child->frame_ == f)) child->hasNewLayout_ = true;
      child->frame_ = f;
      layout(*child, w, h);
    }
    node.dirty_ = false;
  }
};

Node::Node() : cache_(std::make_unique<LayoutCache>()) {}
Node::~Node() = default;

void Node::setStyle(const Style& style) {
  if (style_ == style) return;
  style_ = style;
  markDirty();
}

void Node::insertChild(Node& child, size_t index) {
  if (child.parent_ != nullptr || &child == this) return;
  index = std::min(index, children_.size());
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), &child);
  child.parent_ = this;
  markDirty();
}

void Node::removeChild(Node& child) {
  auto it = std::find(children_.begin(), children_.end(), &child);
  if (it == children_.end()) return;
  children_.erase(it);
  child.parent_ = nullptr;
  markDirty();
}

void Node::setMeasureFunction(MeasureFunction measure) {
  measure_ = std::move(measure);
  markDirty();
}

void Node::setBaselineFunction(BaselineFunction baseline) {
  baseline_ = std::move(baseline);
  markDirty();
}

void Node::markDirty() { markDirtyUpwards(); }

void Node::markDirtyUpwards() {
  for (Node* n = this; n != nullptr && !n->dirty_; n = n->parent_) n->dirty_ = true;
}

void calculateLayout(Node& root, double availableWidth, double availableHeight) {
  double w = LayoutAccess::resolve(root.style().width, availableWidth, LayoutAccess::finite(availableWidth));
  double h = LayoutAccess::resolve(root.style().height, availableHeight, LayoutAccess::finite(availableHeight));
  LayoutAccess::layout(root, w, h);
}

LayoutStats& layoutStatsForTesting() {
  static LayoutStats stats;
  return stats;
}

}  // namespace quorin::layout
