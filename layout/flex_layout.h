// The flex layout engine: CSS Flexbox Level 1 over a tree of nodes that the
// caller owns and mirrors its own tree into. Pure computation: no toolkit, no
// host types. Single-threaded.
//
// Frames are border boxes in points relative to the parent's border box, not
// rounded. The host's defaults differ from CSS's initial values (see Style).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorin::layout {

// A length of the style: auto, points or a percentage (of what CSS resolves it against).
struct Length {
  enum class Unit : uint8_t { Auto, Points, Percent };
  Unit unit = Unit::Auto;
  double value = 0;
  static constexpr Length autoLength() { return {}; }
  static constexpr Length points(double v) { return {Unit::Points, v}; }
  static constexpr Length percent(double v) { return {Unit::Percent, v}; }  // 50 means 50%
  bool isAuto() const { return unit == Unit::Auto; }
  bool operator==(const Length&) const = default;
};

enum class FlexDirection : uint8_t { Row, RowReverse, Column, ColumnReverse };
enum class FlexWrap : uint8_t { NoWrap, Wrap, WrapReverse };
enum class Justify : uint8_t { FlexStart, FlexEnd, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Align : uint8_t { Auto, FlexStart, FlexEnd, Center, Stretch, Baseline };  // align-items / align-self
enum class AlignContent : uint8_t { FlexStart, FlexEnd, Center, SpaceBetween, SpaceAround, SpaceEvenly, Stretch };
enum class Position : uint8_t { Relative, Absolute };
enum class Display : uint8_t { Flex, None };
enum class Overflow : uint8_t { Visible, Hidden, Scroll };

struct Edges {  // one length per side
  Length top, right, bottom, left;
  bool operator==(const Edges&) const = default;
};

// One node's style, already resolved from the view's props by the caller: general and specific props
// folded (marginTop over marginVertical over margin), `flex: N` turned into grow/shrink/basis
// (N > 0: N 1 0%; 0: 0 0 auto). The defaults are the host's (not CSS's initial values):
// column, shrink 0, align-content flex-start, border-box sizing, min sizes 0, no border.
struct Style {
  Display display = Display::Flex;
  Position position = Position::Relative;
  FlexDirection flexDirection = FlexDirection::Column;
  FlexWrap flexWrap = FlexWrap::NoWrap;
  Justify justifyContent = Justify::FlexStart;
  Align alignItems = Align::Stretch;
  Align alignSelf = Align::Auto;
  AlignContent alignContent = AlignContent::FlexStart;
  Overflow overflow = Overflow::Visible;
  double flexGrow = 0;
  double flexShrink = 0;
  Length flexBasis;  // auto
  Length width, height;  // auto
  Length minWidth = Length::points(0), minHeight = Length::points(0);
  Length maxWidth, maxHeight;  // auto = none
  Edges margin{Length::points(0), Length::points(0), Length::points(0), Length::points(0)};  // auto allowed
  Edges padding{Length::points(0), Length::points(0), Length::points(0), Length::points(0)};
  Edges border{Length::points(0), Length::points(0), Length::points(0), Length::points(0)};  // points only
  Edges inset;  // top/right/bottom/left, auto
  Length rowGap = Length::points(0), columnGap = Length::points(0);
  std::optional<double> aspectRatio;  // width / height
  bool operator==(const Style&) const = default;
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
// The border box relative to the parent's border box.
struct Frame {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Frame&) const = default;
};

// How a measure callback is asked: the space offered along one axis.
enum class MeasureMode : uint8_t { Undefined, Exactly, AtMost };
// Measures a leaf's content box (a text) for the space offered. Must be a pure function of its
// arguments and the leaf's content (the engine caches answers until markDirty()). A length whose
// mode is Undefined is passed as +infinity; AtMost 0 asks for the min-content width.
using MeasureFunction = std::function<Size(double width, MeasureMode widthMode, double height, MeasureMode heightMode)>;
// The distance from a leaf's content-box top to its first baseline, for its laid-out content-box
// size. A leaf without one has its baseline at its border box's bottom (CSS's synthesized one).
using BaselineFunction = std::function<double(double width, double height)>;

struct LayoutCache;  // a node's remembered results (flex_layout.cpp)

// A node of the layout tree. The caller owns every node and mirrors its own tree into it; a node
// never owns its children. Not copyable.
class Node {
 public:
  Node();
  ~Node();  // should have been removed from its parent and have no children; if not, it detaches itself
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  void setStyle(const Style& style);  // marks the node dirty when it changes
  const Style& style() const { return style_; }
  void insertChild(Node& child, size_t index);  // child must have no parent; index past the end appends
  void removeChild(Node& child);
  size_t childCount() const { return children_.size(); }
  Node* childAt(size_t index) const { return index < children_.size() ? children_[index] : nullptr; }
  Node* parent() const { return parent_; }
  void setMeasureFunction(MeasureFunction measure);  // a leaf (no children) measured by its content
  void setBaselineFunction(BaselineFunction baseline);
  void markDirty();  // the measured content changed
  bool isDirty() const;  // the node or something under it changed since the last layout

  const Frame& frame() const { return frame_; }  // as last laid out
  // Set by calculateLayout when this node's frame changed; the caller clears it once it has acted.
  bool hasNewLayout() const { return hasNewLayout_; }
  void clearNewLayout() { hasNewLayout_ = false; }
  // The extent of the children's margin boxes beyond the padding box's origin (a scroll view's
  // content size), as last laid out.
  Size contentSize() const { return contentSize_; }

 private:
  friend struct LayoutAccess;

  Style style_;
  std::vector<Node*> children_;
  Node* parent_ = nullptr;
  MeasureFunction measure_;
  BaselineFunction baseline_;
  bool dirty_ = true;             // this node changed since it was last laid out
  bool dirtyDescendant_ = false;  // a node under it did
  bool hasNewLayout_ = false;
  Frame frame_;
  Size contentSize_;
  std::unique_ptr<LayoutCache> cache_;
};

// Lays out the tree under `root` for the space offered (the root view: exactly the window's size).
// Only dirty nodes and what their change reaches are laid out again; others keep their cached result.
void calculateLayout(Node& root, double availableWidth, double availableHeight);

// Counts of work done, for tests and benchmarks ("a changed leaf does not relayout its cousins").
struct LayoutStats {
  uint64_t nodesLaidOut = 0;
  uint64_t measureCalls = 0;
};
LayoutStats& layoutStatsForTesting();

}  // namespace quorin::layout
