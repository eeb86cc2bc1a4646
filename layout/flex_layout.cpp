// The flex layout algorithm of CSS Flexbox Level 1, section 9, over quorin::layout::Node.
//
// Widths are always decided top-down (the inline axis): a node is laid out for a known border-box
// width, and for a known or unknown border-box height. Where a parent needs a child's width from its
// content it asks the child's intrinsic widths (min-content, max-content) first. So one entry point,
// layoutNode(), answers both "how tall are you for this width" (measuring) and "lay your children
// out at this size" (performing), and its answers are cached per node by those inputs.
//
// Incremental layout: a node changed since the last layout is "dirty"; its ancestors know they hold
// a dirty descendant. Before the pass from the root, settle() walks to the dirty nodes and, from the
// bottom up, recomputes each one's remembered answers: where none of them changed (a text's width
// changed but not the row's height), the node is laid out again in place and its parent is left
// alone; otherwise the parent is laid out again too.
#include "layout/flex_layout.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

namespace quorin::layout {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kUnknown = std::numeric_limits<double>::quiet_NaN();

bool known(double v) { return !std::isnan(v); }
// A size, a padding or a border: finite and not negative.
double sizeValue(double v) { return std::isfinite(v) && v > 0 ? v : 0; }
// A margin or an inset: finite, of either sign.
double signedValue(double v) { return std::isfinite(v) ? v : 0; }
// A clamp that never asserts: max wins over min as CSS says (min > max: min).
double clampSize(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

// A width, height, min, max or basis: a size when definite, kUnknown for auto or a percentage
// of an unknown base.
double resolveSize(const Length& l, double base) {
  switch (l.unit) {
    case Length::Unit::Points: return sizeValue(l.value);
    case Length::Unit::Percent: return known(base) ? sizeValue(l.value * base / 100) : kUnknown;
    case Length::Unit::Auto: break;
  }
  return kUnknown;
}
// A margin or inset: auto and percentages of an unknown base count as 0.
double resolveEdge(const Length& l, double base) {
  switch (l.unit) {
    case Length::Unit::Points: return signedValue(l.value);
    case Length::Unit::Percent: return known(base) ? signedValue(l.value * base / 100) : 0;
    case Length::Unit::Auto: break;
  }
  return 0;
}
double resolvePadding(const Length& l, double base) { return sizeValue(resolveEdge(l, base)); }
double borderValue(const Length& l) { return l.unit == Length::Unit::Points ? sizeValue(l.value) : 0; }

std::optional<double> aspectRatioOf(const Style& s) {
  if (s.aspectRatio && std::isfinite(*s.aspectRatio) && *s.aspectRatio > 0) return s.aspectRatio;
  return std::nullopt;
}
double flexFactor(double v) { return std::isfinite(v) && v > 0 ? v : 0; }

bool isRow(FlexDirection d) { return d == FlexDirection::Row || d == FlexDirection::RowReverse; }
bool isReverse(FlexDirection d) { return d == FlexDirection::RowReverse || d == FlexDirection::ColumnReverse; }
bool inFlow(const Node& n) { return n.style().display != Display::None && n.style().position != Position::Absolute; }

// Padding plus border on each side, percentages against the containing block's width.
struct BoxEdges {
  double top = 0, right = 0, bottom = 0, left = 0;
  double horizontal() const { return left + right; }
  double vertical() const { return top + bottom; }
};
BoxEdges paddingAndBorder(const Style& s, double containingWidth) {
  return {resolvePadding(s.padding.top, containingWidth) + borderValue(s.border.top),
          resolvePadding(s.padding.right, containingWidth) + borderValue(s.border.right),
          resolvePadding(s.padding.bottom, containingWidth) + borderValue(s.border.bottom),
          resolvePadding(s.padding.left, containingWidth) + borderValue(s.border.left)};
}

// What a layout of one node is asked: its border-box width (known), its border-box height (known or
// kUnknown: then it is the content's), whether that height counts as definite for the children's
// percentages and flex bases, and the containing block's width (for the node's own percentage
// paddings).
struct LayoutInput {
  double width = 0;
  double height = kUnknown;
  bool heightDefinite = false;
  double containingWidth = kUnknown;
  bool operator==(const LayoutInput& o) const {
    auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    return width == o.width && same(height, o.height) && heightDefinite == o.heightDefinite &&
           same(containingWidth, o.containingWidth);
  }
};
// What it answers: the border-box height and the first baseline from the border box's top.
struct LayoutOutput {
  double height = 0;
  double baseline = 0;
  bool operator==(const LayoutOutput&) const = default;
};
// A node's content-based border-box widths.
struct IntrinsicWidths {
  double minContent = 0, maxContent = 0;
  bool operator==(const IntrinsicWidths&) const = default;
};

}  // namespace

// A node's remembered answers, valid while the node is clean.
struct LayoutCache {
  static constexpr size_t kMeasureEntries = 6;
  struct Entry {
    LayoutInput input;
    LayoutOutput output;
  };
  std::optional<IntrinsicWidths> intrinsic;
  double intrinsicContainingWidth = 0;
  std::array<std::optional<Entry>, kMeasureEntries> measured;
  size_t nextMeasured = 0;
  std::optional<Entry> performed;  // the last layout that placed the children
  void clear() { *this = LayoutCache{}; }
};

namespace {

// The intermediate state of one flex item while its container is laid out (flow-relative: main and
// cross axes, start and end along each). Sizes are border boxes unless said otherwise.
struct FlexItem {
  Node* node = nullptr;
  const Style* style = nullptr;
  Align align = Align::Stretch;  // align-self with auto resolved to the container's align-items
  // Margins along the main and cross axes, in flow order; auto ones count as 0 until aligned.
  double marginMainStart = 0, marginMainEnd = 0, marginCrossStart = 0, marginCrossEnd = 0;
  bool autoMainStart = false, autoMainEnd = false, autoCrossStart = false, autoCrossEnd = false;
  BoxEdges box;                      // padding plus border
  double paddingBorderMain = 0;      // along the main axis
  double paddingBorderCross = 0;     // along the cross axis
  double minMain = 0, maxMain = kInfinity, minCross = 0, maxCross = kInfinity;  // clamps, border box
  double definiteMain = kUnknown;    // the main size property when definite (or from the aspect ratio)
  double definiteCross = kUnknown;   // the cross size property when definite
  double flexBaseSize = 0;           // 9.2.3: the size the item starts flexing from
  double hypotheticalMainSize = 0;   // the flex base size clamped by min and max
  double targetMainSize = 0;         // 9.7: the size being resolved; the used main size at the end
  bool frozen = false;               // 9.7: the target main size is final
  double violation = 0;              // 9.7: clamped size minus unclamped size in this round
  double scaledShrinkFactor = 0;     // 9.7: flex-shrink times the inner flex base size
  double crossSize = 0;              // 9.4: the hypothetical cross size, then the used one
  bool stretched = false;            // 9.4.11: the cross size is the line's
  double baseline = 0;               // from the margin box's cross start (rows only)
  double mainPosition = 0, crossPosition = 0;  // the border box's offset in its line (flow-relative)
  size_t line = 0;                   // the index of its flex line
  bool crossFromRatio = false;       // the cross size follows the main size through aspect-ratio

  double outerHypotheticalMain() const { return hypotheticalMainSize + marginMainStart + marginMainEnd; }
  double outerTargetMain() const { return targetMainSize + marginMainStart + marginMainEnd; }
  double outerCross() const { return crossSize + marginCrossStart + marginCrossEnd; }
};

// One flex line: a run of items [begin, end).
struct FlexLine {
  size_t begin = 0, end = 0;
  double crossSize = 0;
  double crossPosition = 0;
  double maxBaseline = 0;  // the baseline-aligned items' largest baseline (from the line's start)
};

}  // namespace

// The algorithm reaches Node's private state through this one class.
struct LayoutAccess {
  static Node& childAt(Node& n, size_t i) { return *n.children_[i]; }
  static const std::vector<Node*>& children(const Node& n) { return n.children_; }
  static const MeasureFunction& measure(const Node& n) { return n.measure_; }
  static const BaselineFunction& baseline(const Node& n) { return n.baseline_; }
  static LayoutCache& cache(Node& n) { return *n.cache_; }
  static void setFrame(Node& n, Frame f) {
    // Overflowing arithmetic of absurd inputs (1e300 times a ratio) ends here as 0, never as inf.
    for (double* v : {&f.x, &f.y, &f.width, &f.height}) {
      if (!std::isfinite(*v)) *v = 0;
    }
    if (!(n.frame_ == f)) {
      n.frame_ = f;
      n.hasNewLayout_ = true;
    }
  }
  static void setContentSize(Node& n, Size s) { n.contentSize_ = s; }
  static bool& dirty(Node& n) { return n.dirty_; }
  static bool& dirtyDescendant(Node& n) { return n.dirtyDescendant_; }
};

namespace {

bool isMeasuredLeaf(const Node& n) { return n.childCount() == 0 && LayoutAccess::measure(n); }

Size callMeasure(const Node& n, double width, MeasureMode wm, double height, MeasureMode hm) {
  ++layoutStatsForTesting().measureCalls;
  Size s = LayoutAccess::measure(n)(wm == MeasureMode::Undefined ? kInfinity : width, wm,
                                    hm == MeasureMode::Undefined ? kInfinity : height, hm);
  return {sizeValue(s.width), sizeValue(s.height)};
}

// Gives a subtree that is not displayed an empty frame everywhere, and forgets its cached results.
void hideSubtree(Node& n) {
  LayoutAccess::setFrame(n, {});
  LayoutAccess::setContentSize(n, {});
  LayoutAccess::cache(n).clear();
  LayoutAccess::dirty(n) = false;
  LayoutAccess::dirtyDescendant(n) = false;
  for (Node* c : LayoutAccess::children(n)) hideSubtree(*c);
}

IntrinsicWidths intrinsicWidths(Node& n, double containingWidth);
double widthContribution(Node& child, bool maxContent, bool rowContainer);
LayoutOutput layoutNode(Node& n, const LayoutInput& input, bool perform);

// A child's min-content or max-content contribution to its container's intrinsic width: its outer
// width when it is sized by its content, or its width property when that is fixed. In a row, an item
// that cannot grow contributes no more than its flex base size, and one that cannot shrink no less.
double widthContribution(Node& child, bool maxContent, bool rowContainer) {
  const Style& s = child.style();
  double fixed = resolveSize(s.width, kUnknown);
  if (!known(fixed)) {
    double h = resolveSize(s.height, kUnknown);
    if (auto ratio = aspectRatioOf(s); ratio && known(h)) fixed = h * *ratio;
  }
  IntrinsicWidths content = known(fixed) ? IntrinsicWidths{fixed, fixed} : intrinsicWidths(child, kUnknown);
  double w = maxContent ? content.maxContent : content.minContent;
  if (rowContainer) {
    double base = s.flexBasis.unit == Length::Unit::Points ? sizeValue(s.flexBasis.value) : kUnknown;
    if (!known(base)) base = known(fixed) ? fixed : content.maxContent;
    if (flexFactor(s.flexGrow) == 0) w = std::min(w, base);
    if (flexFactor(s.flexShrink) == 0) w = std::max(w, base);
  }
  double lo = resolveSize(s.minWidth, kUnknown), hi = resolveSize(s.maxWidth, kUnknown);
  w = clampSize(w, known(lo) ? lo : 0, known(hi) ? hi : kInfinity);
  w = std::max(w, paddingAndBorder(s, kUnknown).horizontal());
  return w + resolveEdge(s.margin.left, kUnknown) + resolveEdge(s.margin.right, kUnknown);
}

// A wrapping column whose height is given in points: its max-content width is its columns', the items
// broken into columns at that height, each column as wide as its widest item (kUnknown without such a
// height). Its min-content width stays its widest item's.
double columnWrapWidth(Node& n) {
  const Style& s = n.style();
  BoxEdges box = paddingAndBorder(s, kUnknown);
  double height = resolveSize(s.height, kUnknown), lo = resolveSize(s.minHeight, kUnknown);
  double hi = resolveSize(s.maxHeight, kUnknown);
  if (!known(height)) height = hi;
  if (!known(height)) return kUnknown;
  height = clampSize(height, known(lo) ? lo : 0, known(hi) ? hi : kInfinity);
  double limit = std::max(0.0, height - box.vertical());
  double rowGap = resolvePadding(s.rowGap, kUnknown), columnGap = resolvePadding(s.columnGap, kUnknown);
  double total = 0, lineWidth = 0, lineHeight = 0;
  size_t inLine = 0, lines = 0;
  for (Node* c : LayoutAccess::children(n)) {
    if (!inFlow(*c)) continue;
    const Style& cs = c->style();
    double outerWidth = widthContribution(*c, true, false);
    double marginsX = resolveEdge(cs.margin.left, kUnknown) + resolveEdge(cs.margin.right, kUnknown);
    double h = resolveSize(cs.height, limit);
    if (!cs.flexBasis.isAuto()) h = resolveSize(cs.flexBasis, limit);
    if (!known(h)) h = layoutNode(*c, {std::max(0.0, outerWidth - marginsX), kUnknown, false, kUnknown}, false).height;
    double minH = resolveSize(cs.minHeight, limit), maxH = resolveSize(cs.maxHeight, limit);
    h = clampSize(h, known(minH) ? minH : 0, known(maxH) ? maxH : kInfinity);
    h += resolveEdge(cs.margin.top, kUnknown) + resolveEdge(cs.margin.bottom, kUnknown);
    if (inLine > 0 && lineHeight + rowGap + h > limit) {
      total += lineWidth;
      ++lines;
      lineWidth = lineHeight = 0;
      inLine = 0;
    }
    lineHeight += (inLine > 0 ? rowGap : 0) + h;
    lineWidth = std::max(lineWidth, outerWidth);
    ++inLine;
  }
  if (inLine > 0) {
    total += lineWidth;
    ++lines;
  }
  return total + (lines > 1 ? columnGap * static_cast<double>(lines - 1) : 0);
}

// The min-content and max-content widths of a node's border box from its content.
IntrinsicWidths computeIntrinsicWidths(Node& n, double containingWidth) {
  const Style& s = n.style();
  double edges = paddingAndBorder(s, containingWidth).horizontal();
  if (isMeasuredLeaf(n)) {
    double maxContent = callMeasure(n, 0, MeasureMode::Undefined, 0, MeasureMode::Undefined).width;
    double minContent = callMeasure(n, 0, MeasureMode::AtMost, 0, MeasureMode::Undefined).width;
    return {std::min(minContent, maxContent) + edges, maxContent + edges};
  }
  bool row = isRow(s.flexDirection), wrap = s.flexWrap != FlexWrap::NoWrap;
  double gap = resolvePadding(s.columnGap, kUnknown);
  double sumMin = 0, sumMax = 0, largestMin = 0, largestMax = 0;
  size_t count = 0;
  for (Node* c : LayoutAccess::children(n)) {
    if (!inFlow(*c)) continue;
    double lo = widthContribution(*c, false, row), hi = widthContribution(*c, true, row);
    sumMin += lo;
    sumMax += hi;
    largestMin = std::max(largestMin, lo);
    largestMax = std::max(largestMax, hi);
    ++count;
  }
  double gaps = count > 1 ? gap * static_cast<double>(count - 1) : 0;
  if (!row && wrap) {
    if (double lines = columnWrapWidth(n); known(lines)) return {largestMin + edges, lines + edges};
  }
  if (!row) return {largestMin + edges, largestMax + edges};
  return {(wrap ? largestMin : sumMin + gaps) + edges, sumMax + gaps + edges};
}

// The node's own percentage paddings resolve against the containing block's width when the caller
// knows it; its children's, in their contributions, against nothing (0).
IntrinsicWidths intrinsicWidths(Node& n, double containingWidth) {
  LayoutCache& cache = LayoutAccess::cache(n);
  auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  if (!cache.intrinsic || !same(cache.intrinsicContainingWidth, containingWidth)) {
    ++layoutStatsForTesting().nodesLaidOut;
    cache.intrinsic = computeIntrinsicWidths(n, containingWidth);
    cache.intrinsicContainingWidth = containingWidth;
  }
  return *cache.intrinsic;
}

// The flex layout of one container for one LayoutInput: CSS Flexbox section 9, step by step.
class FlexLayout {
 public:
  FlexLayout(Node& node, const LayoutInput& input, bool perform)
      : node_(node), style_(node.style()), input_(input), perform_(perform) {}

  LayoutOutput run() {
    // 9.1 Initial Setup
    generateFlexItems();  // 1. Generate anonymous flex items (here: the in-flow children)
    // 9.2 Line Length Determination
    determineAvailableSpace();  // 2. Determine the available main and cross space for the flex items
    // 3. Determine the flex base size and hypothetical main size of each item
    for (FlexItem& item : items_) determineFlexBaseSize(item);
    determineMainSize();  // 4. Determine the main size of the flex container
    // 9.3 Main Size Determination
    collectFlexItemsIntoLines();  // 5. Collect flex items into flex lines
    for (FlexLine& line : lines_) resolveFlexibleLengths(line);  // 6. Resolve the flexible lengths (9.7)
    // 9.4 Cross Size Determination
    // 7. Determine the hypothetical cross size of each item
    for (FlexItem& item : items_) determineHypotheticalCrossSize(item);
    calculateCrossSizeOfEachLine();  // 8. Calculate the cross size of each flex line
    handleAlignContentStretch();     // 9. Handle 'align-content: stretch'
                                     // 10. Collapse visibility:collapse items: the style has none
    determineUsedCrossSizes();       // 11. Determine the used cross size of each flex item
    // 9.5 Main-Axis Alignment
    for (FlexLine& line : lines_) distributeRemainingFreeSpace(line);  // 12. Distribute any remaining free space
    // 9.6 Cross-Axis Alignment
    // 13. Resolve cross-axis auto margins; 14. Align all flex items along the cross axis per align-self
    for (FlexLine& line : lines_) alignItemsInLine(line);
    determineContainerCrossSize();  // 15. Determine the flex container's used cross size
    alignAllFlexLines();            // 16. Align all flex lines per align-content
    // 9.8 Definite and Indefinite Sizes: carried by LayoutInput::heightDefinite to each child.
    LayoutOutput output{borderBoxHeight(), determineBaseline()};  // 8.5 Flex Container Baselines
    if (perform_) {
      placeFlexItems();
      layOutAbsoluteChildren();  // 4.1 Absolutely-Positioned Flex Children
      recordContentSize();
    }
    return output;
  }

 private:
  // --- 9.1 Initial Setup ---------------------------------------------------------------------------
  void generateFlexItems() {
    row_ = isRow(style_.flexDirection);
    mainReverse_ = isReverse(style_.flexDirection);
    wrapReverse_ = style_.flexWrap == FlexWrap::WrapReverse;
    multiLine_ = style_.flexWrap != FlexWrap::NoWrap;
    box_ = paddingAndBorder(style_, input_.containingWidth);
    innerWidth_ = std::max(0.0, input_.width - box_.horizontal());
    innerHeight_ = known(input_.height) ? std::max(0.0, input_.height - box_.vertical()) : kUnknown;
    percentHeight_ = input_.heightDefinite ? innerHeight_ : kUnknown;
    items_.reserve(node_.childCount());
    for (Node* child : LayoutAccess::children(node_)) {
      if (child->style().display == Display::None) {
        if (perform_) hideSubtree(*child);
        continue;
      }
      if (child->style().position == Position::Absolute) {
        absolute_.push_back(child);
        continue;
      }
      items_.push_back(makeItem(*child));
    }
  }

  FlexItem makeItem(Node& child) {
    const Style& s = child.style();
    FlexItem item;
    item.node = &child;
    item.style = &s;
    item.align = s.alignSelf == Align::Auto ? style_.alignItems : s.alignSelf;
    if (item.align == Align::Auto) item.align = Align::Stretch;
    item.box = paddingAndBorder(s, innerWidth_);
    // Margins: percentages of the container's inner width on every side.
    auto margin = [&](const Length& l, bool& isAuto) {
      isAuto = l.isAuto();
      return resolveEdge(l, innerWidth_);
    };
    const Edges& m = s.margin;
    // Flow-relative sides: main start is left (row), right (row-reverse), top (column), bottom
    // (column-reverse); cross start is top (row) or left (column), the opposite under wrap-reverse.
    const Length& mainStart = row_ ? (mainReverse_ ? m.right : m.left) : (mainReverse_ ? m.bottom : m.top);
    const Length& mainEnd = row_ ? (mainReverse_ ? m.left : m.right) : (mainReverse_ ? m.top : m.bottom);
    const Length& crossStart = row_ ? (wrapReverse_ ? m.bottom : m.top) : (wrapReverse_ ? m.right : m.left);
    const Length& crossEnd = row_ ? (wrapReverse_ ? m.top : m.bottom) : (wrapReverse_ ? m.left : m.right);
    item.marginMainStart = margin(mainStart, item.autoMainStart);
    item.marginMainEnd = margin(mainEnd, item.autoMainEnd);
    item.marginCrossStart = margin(crossStart, item.autoCrossStart);
    item.marginCrossEnd = margin(crossEnd, item.autoCrossEnd);
    item.paddingBorderMain = row_ ? item.box.horizontal() : item.box.vertical();
    item.paddingBorderCross = row_ ? item.box.vertical() : item.box.horizontal();

    double width = resolveSize(s.width, innerWidth_), height = resolveSize(s.height, percentHeight_);
    double minW = resolveSize(s.minWidth, innerWidth_), maxW = resolveSize(s.maxWidth, innerWidth_);
    double minH = resolveSize(s.minHeight, percentHeight_), maxH = resolveSize(s.maxHeight, percentHeight_);
    double mainMin = row_ ? minW : minH, mainMax = row_ ? maxW : maxH;
    double crossMin = row_ ? minH : minW, crossMax = row_ ? maxH : maxW;
    item.minMain = std::max(known(mainMin) ? mainMin : automaticMinimum(item, row_ ? s.minWidth : s.minHeight),
                            item.paddingBorderMain);
    item.maxMain = known(mainMax) ? mainMax : kInfinity;
    item.minCross = std::max(known(crossMin) ? crossMin : 0, item.paddingBorderCross);
    item.maxCross = known(crossMax) ? crossMax : kInfinity;
    item.definiteMain = row_ ? width : height;
    item.definiteCross = row_ ? height : width;
    if (aspectRatioOf(s)) {
      // A size given on one axis gives the other through the ratio: the main size from a cross size
      // now, the cross size from the main size once flexed.
      if (known(item.definiteCross) && !known(item.definiteMain)) item.definiteMain = mainFromCross(item, item.definiteCross);
      else if (known(item.definiteMain) && !known(item.definiteCross)) item.crossFromRatio = true;
    }
    return item;
  }

  double mainFromCross(const FlexItem& item, double cross) const {
    double ratio = *aspectRatioOf(*item.style);
    return row_ ? cross * ratio : cross / ratio;
  }
  double crossFromMain(const FlexItem& item, double main) const {
    double ratio = *aspectRatioOf(*item.style);
    return row_ ? main / ratio : main * ratio;
  }

  // min-width/min-height: auto of a flex item (4.5): its content size in the main axis, unless it is a
  // scroll container; 0 along the cross axis.
  double automaticMinimum(const FlexItem& item, const Length& minLength) {
    if (!minLength.isAuto() || item.style->overflow != Overflow::Visible) return 0;
    if (row_) return intrinsicWidths(*item.node, innerWidth_).minContent;
    return 0;  // a column item's content height needs its width: taken as 0 (min-height: 0 is the default)
  }

  // --- 9.2 Line Length Determination -----------------------------------------------------------------
  void determineAvailableSpace() {
    mainGap_ = resolvePadding(row_ ? style_.columnGap : style_.rowGap, row_ ? innerWidth_ : percentHeight_);
    crossGap_ = resolvePadding(row_ ? style_.rowGap : style_.columnGap, row_ ? percentHeight_ : innerWidth_);
    innerMain_ = row_ ? innerWidth_ : innerHeight_;
    innerCross_ = row_ ? innerHeight_ : innerWidth_;
    definiteMain_ = row_ ? innerWidth_ : percentHeight_;
  }

  // The width a column item takes before flexing (its cross size): its width, the stretched width of
  // a single line, or its fit-content width in the container.
  double columnItemWidth(FlexItem& item) {
    if (known(item.definiteCross)) return clampSize(item.definiteCross, item.minCross, item.maxCross);
    double available = innerWidth_ - item.marginCrossStart - item.marginCrossEnd;
    if (willStretch(item) && !multiLine_) return clampSize(available, item.minCross, item.maxCross);
    if (item.crossFromRatio) return clampSize(crossFromMain(item, item.definiteMain), item.minCross, item.maxCross);
    IntrinsicWidths content = intrinsicWidths(*item.node, innerWidth_);
    double fit = std::min(content.maxContent, std::max(content.minContent, available));
    return clampSize(fit, item.minCross, item.maxCross);
  }

  bool willStretch(const FlexItem& item) const {
    // Only a cross size that is auto stretches: a percentage of an unknown size behaves as auto but
    // does not.
    const Length& crossLength = row_ ? item.style->height : item.style->width;
    return item.align == Align::Stretch && crossLength.isAuto() && !known(item.definiteCross) && !item.autoCrossStart &&
           !item.autoCrossEnd;
  }

  // 3. Determine the flex base size and hypothetical main size of each item.
  void determineFlexBaseSize(FlexItem& item) {
    const Style& s = *item.style;
    if (!row_) item.crossSize = columnItemWidth(item);
    double basis = resolveSize(s.flexBasis, definiteMain_);
    if (s.flexBasis.isAuto()) basis = item.definiteMain;  // A. the main size property
    if (!known(basis) && aspectRatioOf(s)) {
      // B. a ratio and a definite cross size: a column item's width, a row item's stretched height.
      if (!row_) {
        if (known(item.definiteCross) || (willStretch(item) && !multiLine_)) basis = mainFromCross(item, item.crossSize);
      } else if (willStretch(item) && !multiLine_ && known(innerCross_)) {
        basis = mainFromCross(item, clampSize(innerCross_ - item.marginCrossStart - item.marginCrossEnd, item.minCross,
                                              item.maxCross));
      }
    }
    if (!known(basis)) {
      // E. the item's max-content main size.
      if (row_) {
        basis = intrinsicWidths(*item.node, innerWidth_).maxContent;
      } else {
        LayoutInput in{item.crossSize, kUnknown, false, innerWidth_};
        basis = layoutNode(*item.node, in, false).height;
      }
    }
    item.flexBaseSize = std::max(basis, item.paddingBorderMain);
    item.hypotheticalMainSize = clampSize(item.flexBaseSize, item.minMain, item.maxMain);
  }

  // 4. Determine the main size of the flex container: given, or the sum of the items' (an unknown
  // column height; the caller clamps it by the container's min and max).
  void determineMainSize() {
    if (known(innerMain_)) return;
    double sum = 0;
    for (const FlexItem& item : items_) sum += item.outerHypotheticalMain();
    if (items_.size() > 1) sum += mainGap_ * static_cast<double>(items_.size() - 1);
    innerMain_ = sum;
  }

  // --- 9.3 Main Size Determination -------------------------------------------------------------------
  // 5. Collect flex items into flex lines.
  void collectFlexItemsIntoLines() {
    size_t begin = 0;
    while (begin < items_.size()) {
      size_t end = begin + 1;
      double used = items_[begin].outerHypotheticalMain();
      if (multiLine_) {
        while (end < items_.size()) {
          double next = used + mainGap_ + items_[end].outerHypotheticalMain();
          if (next > innerMain_ + kEpsilon) break;
          used = next;
          ++end;
        }
      } else {
        end = items_.size();
      }
      for (size_t i = begin; i < end; ++i) items_[i].line = lines_.size();
      lines_.push_back({begin, end});
      begin = end;
    }
  }

  // 6. Resolve the flexible lengths of all the flex items (9.7 Resolving Flexible Lengths).
  void resolveFlexibleLengths(FlexLine& line) {
    auto lineItems = [&] { return std::span<FlexItem>(items_.data() + line.begin, line.end - line.begin); };
    double gaps = mainGap_ * static_cast<double>(line.end - line.begin - 1);
    // 1. Determine the used flex factor.
    double hypotheticalSum = gaps;
    for (const FlexItem& item : lineItems()) hypotheticalSum += item.outerHypotheticalMain();
    bool growing = hypotheticalSum < innerMain_;
    // 2. Size inflexible items.
    for (FlexItem& item : lineItems()) {
      double factor = growing ? flexFactor(item.style->flexGrow) : flexFactor(item.style->flexShrink);
      item.targetMainSize = item.hypotheticalMainSize;
      item.frozen = factor == 0 || (growing && item.flexBaseSize > item.hypotheticalMainSize) ||
                    (!growing && item.flexBaseSize < item.hypotheticalMainSize);
      item.scaledShrinkFactor = flexFactor(item.style->flexShrink) * (item.flexBaseSize - item.paddingBorderMain);
    }
    // 3. Calculate initial free space.
    auto freeSpace = [&] {
      double used = gaps;
      for (const FlexItem& item : lineItems()) {
        used += item.frozen ? item.outerTargetMain()
                            : item.flexBaseSize + item.marginMainStart + item.marginMainEnd;
      }
      return innerMain_ - used;
    };
    const double initialFreeSpace = freeSpace();
    // 4. Loop; each round freezes at least one item, so it ends.
    for (size_t round = 0; round <= line.end - line.begin; ++round) {
      // a. Check for flexible items.
      bool anyUnfrozen = false;
      double factorSum = 0, scaledShrinkSum = 0;
      for (const FlexItem& item : lineItems()) {
        if (item.frozen) continue;
        anyUnfrozen = true;
        factorSum += growing ? flexFactor(item.style->flexGrow) : flexFactor(item.style->flexShrink);
        scaledShrinkSum += item.scaledShrinkFactor;
      }
      if (!anyUnfrozen) break;
      // b. Calculate the remaining free space.
      double remaining = freeSpace();
      if (factorSum < 1) {
        double scaled = initialFreeSpace * factorSum;
        if (std::abs(scaled) < std::abs(remaining)) remaining = scaled;
      }
      // c. Distribute free space proportional to the flex factors.
      for (FlexItem& item : lineItems()) {
        if (item.frozen) continue;
        double share = 0;
        if (growing) {
          share = factorSum > 0 ? remaining * flexFactor(item.style->flexGrow) / factorSum : 0;
        } else if (scaledShrinkSum > 0) {
          share = remaining * item.scaledShrinkFactor / scaledShrinkSum;
        }
        item.targetMainSize = item.flexBaseSize + (std::isfinite(share) ? share : 0);
      }
      // d. Fix min/max violations.
      double totalViolation = 0;
      for (FlexItem& item : lineItems()) {
        if (item.frozen) continue;
        double clamped = clampSize(item.targetMainSize, item.minMain, item.maxMain);
        item.violation = clamped - item.targetMainSize;
        item.targetMainSize = clamped;
        totalViolation += item.violation;
      }
      // e. Freeze over-flexed items.
      for (FlexItem& item : lineItems()) {
        if (item.frozen) continue;
        if (totalViolation == 0 || (totalViolation > 0 && item.violation > 0) ||
            (totalViolation < 0 && item.violation < 0)) {
          item.frozen = true;
        }
      }
    }
    for (FlexItem& item : lineItems()) item.frozen = true;  // 5. the targets are the used main sizes
  }

  // --- 9.4 Cross Size Determination ------------------------------------------------------------------
  // 7. Determine the hypothetical cross size of each item.
  void determineHypotheticalCrossSize(FlexItem& item) {
    if (!row_) {
      // The width was decided before the flex base size; through a ratio it follows the flexed height.
      if (!known(item.definiteCross) && aspectRatioOf(*item.style) && !(willStretch(item) && !multiLine_)) {
        item.crossSize = clampSize(crossFromMain(item, item.targetMainSize), item.minCross, item.maxCross);
      }
      item.crossSize = std::max(item.crossSize, item.paddingBorderCross);
      return;
    }
    double cross = item.definiteCross;
    if (!known(cross) && aspectRatioOf(*item.style) && !(willStretch(item) && !multiLine_ && known(innerCross_))) {
      cross = crossFromMain(item, item.targetMainSize);
    }
    if (!known(cross)) {
      LayoutInput in{item.targetMainSize, kUnknown, false, innerWidth_};
      cross = layoutNode(*item.node, in, false).height;
    }
    item.crossSize = clampSize(cross, item.minCross, item.maxCross);
  }

  // The item's baseline from its margin box's cross start, at its current size (rows only).
  double itemBaseline(const FlexItem& item) {
    LayoutInput in{item.targetMainSize, item.crossSize, childHeightDefinite(item), innerWidth_};
    return item.marginCrossStart + layoutNode(*item.node, in, false).baseline;
  }

  bool participatesInBaseline(const FlexItem& item) const {
    return row_ && item.align == Align::Baseline && !item.autoCrossStart && !item.autoCrossEnd;
  }

  // 8. Calculate the cross size of each flex line.
  void calculateCrossSizeOfEachLine() {
    for (FlexLine& line : lines_) {
      if (!multiLine_ && known(innerCross_)) {
        line.crossSize = innerCross_;
      }
      double largestOuter = 0, ascent = 0, descent = 0;
      for (size_t i = line.begin; i < line.end; ++i) {
        FlexItem& item = items_[i];
        if (participatesInBaseline(item)) {
          item.baseline = itemBaseline(item);
          ascent = std::max(ascent, item.baseline);
          descent = std::max(descent, item.outerCross() - item.baseline);
        } else {
          largestOuter = std::max(largestOuter, item.outerCross());
        }
      }
      line.maxBaseline = ascent;
      if (multiLine_ || !known(innerCross_)) line.crossSize = std::max(largestOuter, ascent + descent);
    }
  }

  // 9. Handle 'align-content: stretch'.
  void handleAlignContentStretch() {
    if (!multiLine_ || style_.alignContent != AlignContent::Stretch || !known(innerCross_) || lines_.empty()) return;
    double free = innerCross_ - linesCrossSum();
    if (free <= 0) return;
    for (FlexLine& line : lines_) line.crossSize += free / static_cast<double>(lines_.size());
  }

  double linesCrossSum() const {
    double sum = 0;
    for (const FlexLine& line : lines_) sum += line.crossSize;
    if (lines_.size() > 1) sum += crossGap_ * static_cast<double>(lines_.size() - 1);
    return sum;
  }

  // 11. Determine the used cross size of each flex item.
  void determineUsedCrossSizes() {
    for (FlexLine& line : lines_) {
      for (size_t i = line.begin; i < line.end; ++i) {
        FlexItem& item = items_[i];
        if (!willStretch(item)) continue;
        double stretched = line.crossSize - item.marginCrossStart - item.marginCrossEnd;
        item.crossSize = clampSize(stretched, item.minCross, item.maxCross);
        item.stretched = true;
      }
    }
  }

  // --- 9.5 Main-Axis Alignment -----------------------------------------------------------------------
  // 12. Distribute any remaining free space: auto margins first, then justify-content.
  void distributeRemainingFreeSpace(FlexLine& line) {
    size_t count = line.end - line.begin;
    double free = innerMain_ - mainGap_ * static_cast<double>(count - 1);
    size_t autoMargins = 0;
    for (size_t i = line.begin; i < line.end; ++i) {
      free -= items_[i].outerTargetMain();
      autoMargins += (items_[i].autoMainStart ? 1 : 0) + (items_[i].autoMainEnd ? 1 : 0);
    }
    if (free > 0 && autoMargins > 0) {
      double each = free / static_cast<double>(autoMargins);
      for (size_t i = line.begin; i < line.end; ++i) {
        if (items_[i].autoMainStart) items_[i].marginMainStart = each;
        if (items_[i].autoMainEnd) items_[i].marginMainEnd = each;
      }
      free = 0;
    }
    auto [start, between] = distribute(justifyAsContent(style_.justifyContent), free, count, mainReverse_);
    double position = start;
    for (size_t i = line.begin; i < line.end; ++i) {
      FlexItem& item = items_[i];
      position += item.marginMainStart;
      item.mainPosition = position;
      position += item.targetMainSize + item.marginMainEnd + mainGap_ + between;
    }
  }

  static AlignContent justifyAsContent(Justify j) {
    switch (j) {
      case Justify::FlexStart: return AlignContent::FlexStart;
      case Justify::FlexEnd: return AlignContent::FlexEnd;
      case Justify::Center: return AlignContent::Center;
      case Justify::SpaceBetween: return AlignContent::SpaceBetween;
      case Justify::SpaceAround: return AlignContent::SpaceAround;
      case Justify::SpaceEvenly: return AlignContent::SpaceEvenly;
    }
    return AlignContent::FlexStart;
  }

  // The offset of the first of `count` boxes and the extra space between two, for `free` space left
  // (justify-content along the main axis, align-content across lines). Negative free space:
  // space-between falls back to flex-start; space-around and space-evenly to safe center, which is
  // the physical start (the flex end when the axis is `reversed`); center stays centred.
  static std::pair<double, double> distribute(AlignContent how, double free, size_t count, bool reversed) {
    double n = static_cast<double>(count);
    switch (how) {
      case AlignContent::FlexStart:
      case AlignContent::Stretch: return {0, 0};
      case AlignContent::FlexEnd: return {free, 0};
      case AlignContent::Center: return {free / 2, 0};
      case AlignContent::SpaceBetween:
        if (free <= 0 || count < 2) return {0, 0};
        return {0, free / (n - 1)};
      case AlignContent::SpaceAround:
        if (free <= 0) return {reversed ? free : 0, 0};
        return {free / n / 2, free / n};
      case AlignContent::SpaceEvenly:
        if (free <= 0) return {reversed ? free : 0, 0};
        return {free / (n + 1), free / (n + 1)};
    }
    return {0, 0};
  }

  // --- 9.6 Cross-Axis Alignment ----------------------------------------------------------------------
  // 13. Resolve cross-axis auto margins; 14. align all flex items along the cross axis.
  void alignItemsInLine(FlexLine& line) {
    for (size_t i = line.begin; i < line.end; ++i) {
      FlexItem& item = items_[i];
      double free = line.crossSize - item.outerCross();
      if (item.autoCrossStart || item.autoCrossEnd) {
        if (free > 0) {
          if (item.autoCrossStart && item.autoCrossEnd) {
            item.marginCrossStart += free / 2;
            item.marginCrossEnd += free / 2;
          } else if (item.autoCrossStart) {
            item.marginCrossStart += free;
          } else {
            item.marginCrossEnd += free;
          }
        }
        item.crossPosition = item.marginCrossStart;
        continue;
      }
      switch (item.align) {
        case Align::FlexEnd: item.crossPosition = free + item.marginCrossStart; break;
        case Align::Center: item.crossPosition = free / 2 + item.marginCrossStart; break;
        case Align::Baseline:
          item.crossPosition = participatesInBaseline(item) ? line.maxBaseline - item.baseline + item.marginCrossStart
                                                            : item.marginCrossStart;
          break;
        case Align::Auto:
        case Align::FlexStart:
        case Align::Stretch: item.crossPosition = item.marginCrossStart; break;
      }
    }
  }

  // 15. Determine the flex container's used cross size: given, or the lines' (the caller clamps it).
  void determineContainerCrossSize() {
    if (!known(innerCross_)) innerCross_ = linesCrossSum();
  }

  // 16. Align all flex lines per align-content.
  void alignAllFlexLines() {
    double free = innerCross_ - linesCrossSum();
    AlignContent how = multiLine_ ? style_.alignContent : AlignContent::FlexStart;
    auto [start, between] = distribute(how, free, lines_.size(), wrapReverse_);
    double position = start;
    for (FlexLine& line : lines_) {
      line.crossPosition = position;
      position += line.crossSize + crossGap_ + between;
    }
  }

  // --- Results -----------------------------------------------------------------------------------------
  double borderBoxHeight() const {
    if (known(input_.height)) return input_.height;
    return (row_ ? innerCross_ : innerMain_) + box_.vertical();
  }

  // The item's border box in the container's border box, physical.
  Frame physicalFrame(const FlexItem& item) const {
    const FlexLine& line = lineOf(item);
    double main = item.mainPosition, cross = line.crossPosition + item.crossPosition;
    if (mainReverse_) main = innerMain_ - main - item.targetMainSize;
    if (wrapReverse_) cross = innerCross_ - cross - item.crossSize;
    if (row_) return {box_.left + main, box_.top + cross, item.targetMainSize, item.crossSize};
    return {box_.left + cross, box_.top + main, item.crossSize, item.targetMainSize};
  }

  const FlexLine& lineOf(const FlexItem& item) const { return lines_[item.line]; }

  // 8.5: the container's first baseline: the first line's baseline-aligned items', else its first item's,
  // else synthesized from the border box's end.
  double determineBaseline() {
    if (lines_.empty()) return borderBoxHeight();
    const FlexLine& first = wrapReverse_ ? lines_.back() : lines_.front();
    const FlexItem* chosen = &items_[first.begin];
    for (size_t i = first.begin; i < first.end; ++i) {
      if (participatesInBaseline(items_[i])) {
        chosen = &items_[i];
        break;
      }
    }
    Frame f = physicalFrame(*chosen);
    LayoutInput in{f.width, f.height, childHeightDefinite(*chosen), innerWidth_};
    return f.y + layoutNode(*chosen->node, in, false).baseline;
  }

  // Whether an item's used height counts as definite for its own children.
  bool childHeightDefinite(const FlexItem& item) const {
    // A stretched item's height is definite in a container of definite height, and in a multi-line one
    // (its line's size is known); in a single line of a content-sized row it is not.
    if (row_) return known(item.definiteCross) || (item.stretched && (known(percentHeight_) || multiLine_));
    return known(percentHeight_) || known(item.definiteMain);
  }

  void placeFlexItems() {
    for (const FlexItem& item : items_) {
      Frame f = physicalFrame(item);
      layoutNode(*item.node, {f.width, f.height, childHeightDefinite(item), innerWidth_}, true);
      LayoutAccess::setFrame(*item.node, f);
    }
  }

  // 4.1: an absolutely positioned child's containing block is the padding box; with no inset on an
  // axis it sits where it would as the container's sole item.
  void layOutAbsoluteChildren() {
    double cbWidth = std::max(0.0, input_.width - borderValue(style_.border.left) - borderValue(style_.border.right));
    double cbHeight = std::max(0.0, input_.height - borderValue(style_.border.top) - borderValue(style_.border.bottom));
    for (Node* child : absolute_) {
      const Style& s = child->style();
      BoxEdges box = paddingAndBorder(s, cbWidth);
      const Edges& in = s.inset;
      double left = resolveEdge(in.left, cbWidth), right = resolveEdge(in.right, cbWidth);
      double top = resolveEdge(in.top, cbHeight), bottom = resolveEdge(in.bottom, cbHeight);
      double ml = resolveEdge(s.margin.left, cbWidth), mr = resolveEdge(s.margin.right, cbWidth);
      double mt = resolveEdge(s.margin.top, cbWidth), mb = resolveEdge(s.margin.bottom, cbWidth);
      auto clampW = [&](double w) {
        double lo = resolveSize(s.minWidth, cbWidth), hi = resolveSize(s.maxWidth, cbWidth);
        return std::max(clampSize(w, known(lo) ? lo : 0, known(hi) ? hi : kInfinity), box.horizontal());
      };
      auto clampH = [&](double h) {
        double lo = resolveSize(s.minHeight, cbHeight), hi = resolveSize(s.maxHeight, cbHeight);
        return std::max(clampSize(h, known(lo) ? lo : 0, known(hi) ? hi : kInfinity), box.vertical());
      };
      auto ratio = aspectRatioOf(s);
      double width = resolveSize(s.width, cbWidth), height = resolveSize(s.height, cbHeight);
      bool horizontalInsets = !in.left.isAuto() && !in.right.isAuto();
      bool verticalInsets = !in.top.isAuto() && !in.bottom.isAuto();
      if (!known(width) && ratio && known(height)) width = height * *ratio;
      if (!known(width) && horizontalInsets && !(ratio && known(height))) width = cbWidth - left - right - ml - mr;
      if (!known(height) && !known(width) && ratio && verticalInsets) {
        height = cbHeight - top - bottom - mt - mb;
        width = height * *ratio;
      }
      if (!known(width)) {
        IntrinsicWidths content = intrinsicWidths(*child, cbWidth);
        double available = cbWidth - left - right - ml - mr;
        if (in.left.isAuto() && in.right.isAuto()) available -= staticStartPadding(*child);
        width = std::min(content.maxContent, std::max(content.minContent, available));
      }
      width = clampW(width);
      if (!known(height) && ratio) height = width / *ratio;
      if (!known(height) && verticalInsets) height = cbHeight - top - bottom - mt - mb;
      bool heightDefinite = known(height);
      if (!known(height)) height = layoutNode(*child, {width, kUnknown, false, cbWidth}, false).height;
      height = clampH(height);
      // Both insets and a size: auto margins take what is left (shared when both are auto, the end
      // one taking an overflow).
      auto autoMargins = [](bool bothInsets, const Length& startMargin, const Length& endMargin, double free,
                            double& start, double& end) {
        if (!bothInsets) return;
        if (startMargin.isAuto() && endMargin.isAuto()) {
          start = free > 0 ? free / 2 : 0;
          end = free - start;
        } else if (startMargin.isAuto()) {
          start = free - end;
        } else if (endMargin.isAuto()) {
          end = free - start;
        }
      };
      autoMargins(horizontalInsets, s.margin.left, s.margin.right, cbWidth - left - right - width, ml, mr);
      autoMargins(verticalInsets, s.margin.top, s.margin.bottom, cbHeight - top - bottom - height, mt, mb);
      double x = !in.left.isAuto()    ? left + ml
                 : !in.right.isAuto() ? cbWidth - right - mr - width
                                      : staticPosition(*child, true, width + ml + mr) + ml;
      double y = !in.top.isAuto()      ? top + mt
                 : !in.bottom.isAuto() ? cbHeight - bottom - mb - height
                                       : staticPosition(*child, false, height + mt + mb) + mt;
      x += borderValue(style_.border.left);
      y += borderValue(style_.border.top);
      layoutNode(*child, {width, height, heightDefinite, cbWidth}, true);
      LayoutAccess::setFrame(*child, {x, y, width, height});
    }
  }

  // The padding on the side of the padding box a child with no horizontal inset is placed from.
  double staticStartPadding(const Node& child) const {
    double left = box_.left - borderValue(style_.border.left), right = box_.right - borderValue(style_.border.right);
    bool fromRight = row_ ? (mainReverse_ && style_.justifyContent != Justify::FlexEnd) ||
                                (!mainReverse_ && style_.justifyContent == Justify::FlexEnd)
                          : wrapReverse_ != (alignOf(child) == Align::FlexEnd);
    return fromRight ? right : left;
  }

  Align alignOf(const Node& child) const {
    return child.style().alignSelf == Align::Auto ? style_.alignItems : child.style().alignSelf;
  }

  // Where an absolutely positioned child with no inset along one axis sits in the padding box: as the
  // only item of the container, by justify-content (main axis) or align-self (cross axis).
  double staticPosition(const Node& child, bool horizontal, double outerSize) const {
    bool mainAxis = horizontal == row_;
    double start = horizontal ? box_.left - borderValue(style_.border.left) : box_.top - borderValue(style_.border.top);
    double inner = horizontal ? innerWidth_ : innerCross_;
    if (!horizontal && mainAxis) inner = innerMain_;
    double free = inner - outerSize;
    bool reversed = mainAxis ? mainReverse_ : wrapReverse_;
    double offset = 0;
    if (mainAxis) {
      switch (style_.justifyContent) {
        case Justify::FlexStart:
        case Justify::SpaceBetween: offset = 0; break;
        case Justify::FlexEnd: offset = free; break;
        case Justify::Center:
        case Justify::SpaceAround:
        case Justify::SpaceEvenly: offset = free / 2; break;
      }
    } else {
      Align align = child.style().alignSelf == Align::Auto ? style_.alignItems : child.style().alignSelf;
      switch (align) {
        case Align::FlexEnd: offset = free; break;
        case Align::Center: offset = free / 2; break;
        default: offset = 0; break;
      }
    }
    if (reversed) offset = free - offset;
    return start + offset;
  }

  // The extent of the children's margin boxes from the padding box's origin, with the end padding.
  void recordContentSize() {
    double originX = borderValue(style_.border.left), originY = borderValue(style_.border.top);
    double paddingWidth = input_.width - originX - borderValue(style_.border.right);
    double paddingHeight = input_.height - originY - borderValue(style_.border.bottom);
    double right = 0, bottom = 0;
    for (const FlexItem& item : items_) {
      const Frame& f = item.node->frame();
      double marginRight = row_ ? (mainReverse_ ? item.marginMainStart : item.marginMainEnd)
                                : (wrapReverse_ ? item.marginCrossStart : item.marginCrossEnd);
      double marginBottom = row_ ? (wrapReverse_ ? item.marginCrossStart : item.marginCrossEnd)
                                 : (mainReverse_ ? item.marginMainStart : item.marginMainEnd);
      right = std::max(right, f.x + f.width + marginRight - originX);
      bottom = std::max(bottom, f.y + f.height + marginBottom - originY);
    }
    for (const Node* child : absolute_) {
      const Frame& f = child->frame();
      right = std::max(right, f.x + f.width - originX);
      bottom = std::max(bottom, f.y + f.height - originY);
    }
    double padRight = resolvePadding(style_.padding.right, input_.containingWidth);
    double padBottom = resolvePadding(style_.padding.bottom, input_.containingWidth);
    LayoutAccess::setContentSize(node_, {std::max(paddingWidth, right + (items_.empty() ? 0 : padRight)),
                                         std::max(paddingHeight, bottom + (items_.empty() ? 0 : padBottom))});
  }

  static constexpr double kEpsilon = 1e-9;

  Node& node_;
  const Style& style_;
  const LayoutInput& input_;
  const bool perform_;
  bool row_ = false, mainReverse_ = false, wrapReverse_ = false, multiLine_ = false;
  BoxEdges box_;
  double innerWidth_ = 0, innerHeight_ = kUnknown, percentHeight_ = kUnknown;
  double innerMain_ = kUnknown, innerCross_ = kUnknown, definiteMain_ = kUnknown;
  double mainGap_ = 0, crossGap_ = 0;
  std::vector<FlexItem> items_;
  std::vector<FlexLine> lines_;
  std::vector<Node*> absolute_;
};

// A measured leaf: its content box is what the measure function says for the width given.
LayoutOutput layoutMeasuredLeaf(Node& n, const LayoutInput& input) {
  BoxEdges box = paddingAndBorder(n.style(), input.containingWidth);
  double contentWidth = std::max(0.0, input.width - box.horizontal());
  double height = input.height;
  if (!known(height)) {
    height = callMeasure(n, contentWidth, MeasureMode::Exactly, 0, MeasureMode::Undefined).height + box.vertical();
  }
  double contentHeight = std::max(0.0, height - box.vertical());
  const BaselineFunction& baseline = LayoutAccess::baseline(n);
  double b = baseline ? box.top + signedValue(baseline(contentWidth, contentHeight)) : height;
  return {height, b};
}

LayoutOutput computeLayout(Node& n, const LayoutInput& input, bool perform) {
  ++layoutStatsForTesting().nodesLaidOut;
  if (isMeasuredLeaf(n)) {
    LayoutOutput out = layoutMeasuredLeaf(n, input);
    if (perform) {
      const Style& s = n.style();
      LayoutAccess::setContentSize(n, {std::max(0.0, input.width - borderValue(s.border.left) - borderValue(s.border.right)),
                                       std::max(0.0, out.height - borderValue(s.border.top) - borderValue(s.border.bottom))});
    }
    return out;
  }
  return FlexLayout(n, input, perform).run();
}

// Lays out (perform) or measures one node, through its cache.
LayoutOutput layoutNode(Node& n, const LayoutInput& rawInput, bool perform) {
  LayoutInput input = rawInput;
  input.width = sizeValue(input.width);
  if (known(input.height)) input.height = sizeValue(input.height);
  LayoutCache& cache = LayoutAccess::cache(n);
  if (perform) {
    if (cache.performed && cache.performed->input == input) return cache.performed->output;
    LayoutOutput out = computeLayout(n, input, true);
    cache.performed = LayoutCache::Entry{input, out};
    return out;
  }
  if (cache.performed && cache.performed->input == input) return cache.performed->output;
  for (const auto& entry : cache.measured) {
    if (entry && entry->input == input) return entry->output;
  }
  LayoutOutput out = computeLayout(n, input, false);
  cache.measured[cache.nextMeasured] = LayoutCache::Entry{input, out};
  cache.nextMeasured = (cache.nextMeasured + 1) % LayoutCache::kMeasureEntries;
  return out;
}

// Brings a dirty subtree's caches up to date from the bottom up. Returns whether the answers the
// node's parent has read from it may have changed (then the parent is laid out again).
// `parentRelayouts`: the parent is laid out again anyway (it changed itself), so nothing is asked
// twice here.
bool settle(Node& n, bool parentRelayouts) {
  if (LayoutAccess::dirtyDescendant(n)) {
    LayoutAccess::dirtyDescendant(n) = false;
    bool childChanged = false;
    for (Node* c : LayoutAccess::children(n)) {
      if (LayoutAccess::dirty(*c) || LayoutAccess::dirtyDescendant(*c)) {
        childChanged |= settle(*c, LayoutAccess::dirty(n));
      }
    }
    if (childChanged) LayoutAccess::dirty(n) = true;
  }
  if (!LayoutAccess::dirty(n)) return false;
  LayoutAccess::dirty(n) = false;
  LayoutCache old = std::move(LayoutAccess::cache(n));
  LayoutAccess::cache(n).clear();
  if (parentRelayouts || !old.performed) return true;
  // Ask again what the parent asked; if every answer stands, lay the node out again where it is.
  if (old.intrinsic && !(intrinsicWidths(n, old.intrinsicContainingWidth) == *old.intrinsic)) return true;
  for (const auto& entry : old.measured) {
    if (entry && !(layoutNode(n, entry->input, false) == entry->output)) return true;
  }
  return !(layoutNode(n, old.performed->input, true) == old.performed->output);
}

}  // namespace

Node::Node() : cache_(std::make_unique<LayoutCache>()) {}

Node::~Node() {
  if (parent_ != nullptr) parent_->removeChild(*this);
  for (Node* c : children_) c->parent_ = nullptr;
}

void Node::setStyle(const Style& style) {
  if (style_ == style) return;
  style_ = style;
  markDirty();
  if (parent_ != nullptr) parent_->markDirty();  // what the parent reads of its child changed
}

void Node::insertChild(Node& child, size_t index) {
  if (child.parent_ != nullptr || &child == this) return;
  for (Node* a = parent_; a != nullptr; a = a->parent_) {
    if (a == &child) return;  // no cycles
  }
  index = std::min(index, children_.size());
  children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(index), &child);
  child.parent_ = this;
  child.markDirty();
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

void Node::markDirty() {
  dirty_ = true;
  for (Node* a = parent_; a != nullptr && !a->dirtyDescendant_; a = a->parent_) a->dirtyDescendant_ = true;
}

bool Node::isDirty() const { return dirty_ || dirtyDescendant_; }

void calculateLayout(Node& root, double availableWidth, double availableHeight) {
  const Style& s = root.style();
  double w = sizeValue(availableWidth), h = sizeValue(availableHeight);
  if (double given = resolveSize(s.width, w); known(given)) w = given;
  if (double given = resolveSize(s.height, h); known(given)) h = given;
  if (s.display == Display::None) {
    hideSubtree(root);
    return;
  }
  settle(root, true);
  layoutNode(root, {w, h, true, w}, true);
  LayoutAccess::setFrame(root, {0, 0, w, h});
}

LayoutStats& layoutStatsForTesting() {
  static LayoutStats stats;
  return stats;
}

}  // namespace quorin::layout
