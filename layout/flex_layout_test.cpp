// The engine's edge cases and its incremental behaviour. Frames against a browser are the golden
// test's (flex_layout_golden_test.cpp); here: what only the engine's own contract says.
#include "layout/flex_layout.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quorin::layout {

// Found by argument-dependent lookup because it sits in Frame's own namespace, so gtest prints a
// failing frame comparison as {x, y, width, height} instead of raw bytes.
void PrintTo(const Frame& f, std::ostream* os) { *os << "{" << f.x << ", " << f.y << ", " << f.width << ", " << f.height << "}"; }

namespace {

// Used only as bad style values in kBadValues, together with kInf.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A text stand-in: a fixed content size that the test can change (then it marks the node dirty).
struct FixedText {
  // Returned by every measure call, whatever space is offered; a test changes it and then calls
  // markDirty, since the engine keeps cached answers until then.
  Size size;
  int calls = 0;
};

// The lambda holds its own shared_ptr to the text, so the text lives as long as the node's measure
// function, and later changes to text->size are seen by the next measure call.
void measureAs(Node& node, std::shared_ptr<FixedText> text) {
  node.setMeasureFunction([text](double, MeasureMode, double, MeasureMode) {
    ++text->calls;
    return text->size;
  });
}

// Rows lay their cells out left to right, with 4 points of padding top and bottom and 8 left and
// right, so a row of 16-high texts is 4 + 16 + 4 = 24 high.
Style rowStyle() {
  Style s;
  s.flexDirection = FlexDirection::Row;
  s.padding = {Length::points(4), Length::points(8), Length::points(4), Length::points(8)};
  return s;
}

// A list of rows under a root column: each row a View (row, padding) holding `cells` measured texts.
struct RowList {
  // A default style: a column that stretches each row to its own width. Declared first, so it is
  // destroyed last, after the rows and cells that leave it.
  Node root;
  // Held by unique_ptr so a node's address stays put while the vector grows; the tree keeps raw
  // pointers to it.
  std::vector<std::unique_ptr<Node>> rows;
  // All cells of all rows in one flat vector, row-major: cell c of row r is at r * cellsPerRow +
  // c, which is why the tests index with 3 * 10 + 4 or 7 * 3 + 1.
  std::vector<std::unique_ptr<Node>> cells;
  std::vector<std::shared_ptr<FixedText>> texts;

  RowList(size_t rowCount, size_t cellsPerRow) {
    for (size_t r = 0; r < rowCount; ++r) {
      rows.push_back(std::make_unique<Node>());
      rows.back()->setStyle(rowStyle());
      root.insertChild(*rows.back(), r);
      for (size_t c = 0; c < cellsPerRow; ++c) {
        cells.push_back(std::make_unique<Node>());
        // Widths vary from 20 to 32 so rows differ; for example, row 500, cell 0 gives 3500 % 13 =
        // 3, so it is 23 wide, and row 3, cell 4 gives 25 % 13 = 12, so it is 32 wide. Every text
        // is 16 high.
        texts.push_back(std::make_shared<FixedText>(FixedText{{20.0 + static_cast<double>((r * 7 + c) % 13), 16}}));
        measureAs(*cells.back(), texts.back());
        rows.back()->insertChild(*cells.back(), c);
      }
    }
  }
};

// Pre-order, the same order the golden test uses, so index i names the same node in two trees of
// the same shape.
void collect(const Node& n, std::vector<const Node*>& out) {
  out.push_back(&n);
  for (size_t i = 0; i < n.childCount(); ++i) collect(*n.childAt(i), out);
}

// Every frame of two trees of the same shape, in pre-order.
void expectSameFrames(const Node& a, const Node& b) {
  std::vector<const Node*> x, y;
  collect(a, x);
  collect(b, y);
  // Stops the helper if the shapes differ, because pairing frames by index would then compare
  // unrelated nodes.
  ASSERT_EQ(x.size(), y.size());
  for (size_t i = 0; i < x.size(); ++i) {
    EXPECT_EQ(x[i]->frame(), y[i]->frame()) << "node " << i;
  }
}

TEST(FlexLayoutIncremental, ALeafsWidthChangeLaysOutOnlyItsRow) {
  RowList list(1000, 1);
  calculateLayout(list.root, 390, 844);
  // Cleared so that hasNewLayout after the second layout reports only what that layout changed.
  for (auto& cell : list.cells) cell->clearNewLayout();
  for (auto& row : list.rows) row->clearNewLayout();

  // From 23 to 77 while the height stays 16, so the row stays 24 high and nothing outside the row
  // needs to move.
  list.texts[500]->size.width = 77;
  list.cells[500]->markDirty();
  layoutStatsForTesting() = {};
  calculateLayout(list.root, 390, 844);
  // The text and its row are asked again what their parents had asked (the text: its intrinsic
  // widths, then, inside the row's layout, its height, its baseline at its size while the row is
  // measured and while it is placed, and its placement; the row: its height and its placement), and
  // the row's height stands, so the root is not laid out: 7, against 2,000 and more for the tree.
  EXPECT_LE(layoutStatsForTesting().nodesLaidOut, 7u);
  // No more than the measure calls made for the one changed text; every other text answers from
  // the cache.
  EXPECT_LE(layoutStatsForTesting().measureCalls, 4u);
  EXPECT_EQ(list.cells[500]->frame().width, 77);
  EXPECT_TRUE(list.cells[500]->hasNewLayout());
  for (size_t i = 0; i < list.rows.size(); ++i) {
    EXPECT_FALSE(list.rows[i]->hasNewLayout()) << "row " << i;
    if (i != 500) {
      EXPECT_FALSE(list.cells[i]->hasNewLayout()) << "cell " << i;
    }
  }

  // A tree laid out once with the change already made gives the reference frames that the
  // incremental result must match.
  RowList fresh(1000, 1);
  fresh.texts[500]->size.width = 77;
  calculateLayout(fresh.root, 390, 844);
  expectSameFrames(list.root, fresh.root);
}

TEST(FlexLayoutIncremental, ALeafsHeightChangeMovesTheRowsBelowWithoutLayingThemOut) {
  RowList list(1000, 10);
  calculateLayout(list.root, 390, 844);
  uint64_t full = 0;
  {
    RowList fresh(1000, 10);
    layoutStatsForTesting() = {};
    calculateLayout(fresh.root, 390, 844);
    full = layoutStatsForTesting().nodesLaidOut;
  }
  // Cell 4 of row 3. At 40 high, the row becomes 4 + 40 + 4 = 48, and its stretched cells follow.
  list.texts[3 * 10 + 4]->size.height = 40;
  list.cells[3 * 10 + 4]->markDirty();
  layoutStatsForTesting() = {};
  calculateLayout(list.root, 390, 844);
  // The root, the row and its cells; the other rows keep their cached layouts and only move.
  EXPECT_LE(layoutStatsForTesting().nodesLaidOut, 30u);
  // 1000 rows of 10 cells plus the rows and the root make 11,001 nodes, so a full layout visits
  // far more than the 30 allowed above.
  EXPECT_GT(full, 10000u);
  EXPECT_EQ(list.rows[3]->frame().height, 48);
  // Rows 0 to 2 are 24 high each, so row 3 starts at 72 and row 4 at 72 + 48 = 120.
  EXPECT_EQ(list.rows[4]->frame().y, 3 * 24 + 48);

  RowList fresh(1000, 10);
  fresh.texts[3 * 10 + 4]->size.height = 40;
  calculateLayout(fresh.root, 390, 844);
  expectSameFrames(list.root, fresh.root);
}

TEST(FlexLayoutIncremental, NothingChangedLaysOutNothing) {
  RowList list(50, 3);
  calculateLayout(list.root, 390, 844);
  layoutStatsForTesting() = {};
  calculateLayout(list.root, 390, 844);
  EXPECT_EQ(layoutStatsForTesting().nodesLaidOut, 0u);
  // No measure call either: an unchanged tree is answered wholly from the caches.
  EXPECT_EQ(layoutStatsForTesting().measureCalls, 0u);
  EXPECT_FALSE(list.root.isDirty());
}

// Each change made to a laid-out tree and to a fresh one: the frames agree.
struct Change {
  // Used both as the test's name and by PrintTo, so it must be alphanumeric.
  const char* name;
  // Applied the same way to a laid-out list and to a fresh one, so the change has to be
  // deterministic.
  void (*apply)(RowList&);
};
void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

// Each change acts on a list of 20 rows with 3 cells each, so cell c of row r is at r * 3 + c.
const Change kChanges[] = {
    {"RowStyle", [](RowList& l) {
       Style s = rowStyle();
       s.justifyContent = Justify::SpaceBetween;
       s.padding.left = Length::points(30);
       l.rows[7]->setStyle(s);
     }},
    {"CellStyle", [](RowList& l) {
       // A default style replaces the cell's; its measure function stays, so the cell is still
       // measured as text but now grows into free space, pushed right by its auto left margin.
       Style s;
       s.flexGrow = 1;
       s.margin.left = Length::autoLength();
       l.cells[7 * 3 + 1]->setStyle(s);
     }},
    {"RootStyle", [](RowList& l) {
       // Rows are no longer stretched to the root's width; each one is centered at its own content
       // width.
       Style s;
       s.alignItems = Align::Center;
       l.root.setStyle(s);
     }},
    {"RemoveRow", [](RowList& l) { l.root.removeChild(*l.rows[5]); }},
    {"MoveRow", [](RowList& l) {
       // Removed first because insertChild refuses a node that already has a parent.
       l.root.removeChild(*l.rows[5]);
       l.root.insertChild(*l.rows[5], 0);
     }},
    {"MoveCellToAnotherRow", [](RowList& l) {
       // Cell 0 of row 2 moves to index 1 of row 9, so two rows change their child lists in one
       // layout.
       l.rows[2]->removeChild(*l.cells[2 * 3]);
       l.rows[9]->insertChild(*l.cells[2 * 3], 1);
     }},
    {"HideRow", [](RowList& l) {
       Style s = rowStyle();
       s.display = Display::None;
       l.rows[4]->setStyle(s);
     }},
    {"CellGrowsAndShrinks", [](RowList& l) {
       // Row 3's last cell grows and row 4's first cell shrinks, so two rows change in opposite
       // directions in one layout.
       l.texts[11]->size = {300, 50};
       l.cells[11]->markDirty();
       l.texts[12]->size = {1, 1};
       l.cells[12]->markDirty();
     }},
};

class FlexLayoutChange : public ::testing::TestWithParam<Change> {};

// The fresh tree gets the change before its first layout, so its frames are a full layout's
// answer.
TEST_P(FlexLayoutChange, MatchesAFullLayout) {
  RowList list(20, 3);
  calculateLayout(list.root, 390, 844);
  GetParam().apply(list);
  calculateLayout(list.root, 390, 844);
  RowList fresh(20, 3);
  GetParam().apply(fresh);
  calculateLayout(fresh.root, 390, 844);
  expectSameFrames(list.root, fresh.root);
}

INSTANTIATE_TEST_SUITE_P(Changes, FlexLayoutChange, ::testing::ValuesIn(kChanges),
                         [](const auto& param) { return std::string(param.param.name); });

// A new window size changes what the root is offered, so cached results for the old size must not
// be reused.
TEST(FlexLayoutIncremental, AWindowResizeLaysOutAgain) {
  RowList list(10, 2);
  calculateLayout(list.root, 390, 844);
  calculateLayout(list.root, 600, 400);
  // The root takes exactly the space offered, and the rows stretch with it.
  EXPECT_EQ(list.root.frame(), (Frame{0, 0, 600, 400}));
  EXPECT_EQ(list.rows[3]->frame().width, 600);
  RowList fresh(10, 2);
  calculateLayout(fresh.root, 600, 400);
  expectSameFrames(list.root, fresh.root);
}

// Both children are 10 high in a 100 by 100 column, so b sits at y 10; only b's height changes,
// which leaves a's frame and its flag alone.
TEST(FlexLayout, HasNewLayoutMarksOnlyChangedFrames) {
  Node root, a, b;
  root.insertChild(a, 0);
  root.insertChild(b, 1);
  Style s;
  s.height = Length::points(10);
  a.setStyle(s);
  b.setStyle(s);
  calculateLayout(root, 100, 100);
  EXPECT_TRUE(a.hasNewLayout());
  EXPECT_TRUE(b.hasNewLayout());
  a.clearNewLayout();
  b.clearNewLayout();
  s.height = Length::points(30);
  b.setStyle(s);
  calculateLayout(root, 100, 100);
  EXPECT_FALSE(a.hasNewLayout());
  EXPECT_TRUE(b.hasNewLayout());
  EXPECT_EQ(b.frame(), (Frame{0, 10, 100, 30}));
}

// Box and inner each have 5 points of padding, so the leaf is 200 - 10 - 10 = 180 wide, at 5, 5 in
// inner.
TEST(FlexLayout, DisplayNoneEmptiesTheWholeSubtreeAfterItWasShown) {
  Node root, box, inner, leaf;
  root.insertChild(box, 0);
  box.insertChild(inner, 0);
  inner.insertChild(leaf, 0);
  auto text = std::make_shared<FixedText>(FixedText{{40, 20}});
  measureAs(leaf, text);
  Style padded;
  padded.padding = {Length::points(5), Length::points(5), Length::points(5), Length::points(5)};
  box.setStyle(padded);
  inner.setStyle(padded);
  calculateLayout(root, 200, 200);
  EXPECT_EQ(leaf.frame(), (Frame{5, 5, 180, 20}));
  Style hidden = padded;
  hidden.display = Display::None;
  box.setStyle(hidden);
  calculateLayout(root, 200, 200);
  // Every node under a display: none node gets an empty frame, not just the hidden node itself.
  for (const Node* n : {&box, &inner, &leaf}) EXPECT_EQ(n->frame(), Frame{});
  // Shown again, and a change under it while it was hidden is taken.
  text->size.height = 30;
  leaf.markDirty();
  calculateLayout(root, 200, 200);
  box.setStyle(padded);
  calculateLayout(root, 200, 200);
  EXPECT_EQ(leaf.frame(), (Frame{5, 5, 180, 30}));
}

// Records how the leaf is asked for its size, to check the mode and width the engine passes.
TEST(FlexLayout, MeasureIsAskedForTheSpaceOffered) {
  struct Call {
    double width;
    MeasureMode widthMode;
    MeasureMode heightMode;
  };
  std::vector<Call> calls;
  Node root, leaf;
  root.insertChild(leaf, 0);
  leaf.setMeasureFunction([&](double w, MeasureMode wm, double, MeasureMode hm) {
    calls.push_back({w, wm, hm});
    return Size{50, 20};
  });
  Style padded;
  padded.padding.left = Length::points(10);
  leaf.setStyle(padded);
  // The leaf is stretched to 300, less its 10 of left padding, so its content is offered exactly
  // 290 wide, with the height left open.
  calculateLayout(root, 300, 100);  // a stretched column item: its content width exactly
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].width, 290);
  EXPECT_EQ(calls[0].widthMode, MeasureMode::Exactly);
  EXPECT_EQ(calls[0].heightMode, MeasureMode::Undefined);
  EXPECT_EQ(leaf.frame(), (Frame{0, 0, 300, 20}));

  calls.clear();
  Style row;
  row.flexDirection = FlexDirection::Row;
  root.setStyle(row);
  // Only the first call is checked, because more calls follow as the row resolves its items.
  calculateLayout(root, 300, 100);  // a row item: its max-content width first
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].widthMode, MeasureMode::Undefined);
  EXPECT_TRUE(std::isinf(calls[0].width));
  // 50 measured plus 10 of padding gives 60 wide; the item stretches across the row to the root's
  // full 100 height.
  EXPECT_EQ(leaf.frame(), (Frame{0, 0, 60, 100}));
}

// Leaf a's baseline is at 24 and leaf b's at 10, so a stays at the top and b moves down 24 - 10 =
// 14 to line them up.
TEST(FlexLayout, BaselineFunctionAlignsLeavesOfARow) {
  Node root, a, b;
  root.insertChild(a, 0);
  root.insertChild(b, 1);
  Style row;
  row.flexDirection = FlexDirection::Row;
  row.alignItems = Align::Baseline;
  root.setStyle(row);
  a.setMeasureFunction([](double, MeasureMode, double, MeasureMode) { return Size{10, 30}; });
  a.setBaselineFunction([](double, double) { return 24.0; });
  b.setMeasureFunction([](double, MeasureMode, double, MeasureMode) { return Size{10, 12}; });
  b.setBaselineFunction([](double, double) { return 10.0; });
  calculateLayout(root, 100, 100);
  EXPECT_EQ(a.frame().y, 0);
  EXPECT_EQ(b.frame().y, 14);
}

// Shrink defaults to 0, so the two 150-high children overflow the 100-high scroll view instead of
// shrinking into it.
TEST(FlexLayout, ContentSizeOfAScrollContainer) {
  Node root, scroll, a, b;
  root.insertChild(scroll, 0);
  scroll.insertChild(a, 0);
  scroll.insertChild(b, 1);
  Style s;
  s.overflow = Overflow::Scroll;
  s.height = Length::points(100);
  s.padding = {Length::points(10), Length::points(10), Length::points(10), Length::points(10)};
  scroll.setStyle(s);
  Style tall;
  tall.height = Length::points(150);
  tall.margin.bottom = Length::points(5);
  a.setStyle(tall);
  b.setStyle(tall);
  calculateLayout(root, 200, 400);
  // The leading padding of 10, two margin boxes of 150 + 5, and the trailing padding of 10 give
  // 330.
  EXPECT_EQ(scroll.contentSize().height, 10 + 155 + 155 + 10);
  // The scroll view is stretched to 200, and its children fill its 180 content width plus 10 of
  // padding on each side.
  EXPECT_EQ(scroll.contentSize().width, 200);
  EXPECT_EQ(b.frame().y, 10 + 155);
}

// Values the view tree refuses, given to the engine anyway: no crash, no loop, finite frames.
struct BadValue {
  const char* name;
  double value;
};
void PrintTo(const BadValue& b, std::ostream* os) { *os << b.name; }
// Each value goes into every length, factor and callback result of the test below.
const BadValue kBadValues[] = {{"NaN", kNaN}, {"Infinity", kInf}, {"MinusInfinity", -kInf}, {"Negative", -50},
                               {"Huge", 1e300}};

class FlexLayoutBadValue : public ::testing::TestWithParam<BadValue> {};

// Four styles: every length in points, then every length in percent, each once relative and once
// absolute.
TEST_P(FlexLayoutBadValue, EveryNumberClampsToAFiniteFrame) {
  double v = GetParam().value;
  Length points = Length::points(v), percent = Length::percent(v);
  std::vector<Style> styles;
  for (Length l : {points, percent}) {
    Style s;
    s.flexDirection = FlexDirection::Row;
    s.flexWrap = FlexWrap::Wrap;
    s.width = s.height = s.minWidth = s.maxWidth = s.minHeight = s.maxHeight = s.flexBasis = l;
    s.margin = s.padding = s.border = s.inset = {l, l, l, l};
    s.rowGap = s.columnGap = l;
    s.flexGrow = s.flexShrink = v;
    s.aspectRatio = v;
    styles.push_back(s);
    s.position = Position::Absolute;
    styles.push_back(s);
  }
  Node root;
  std::vector<std::unique_ptr<Node>> nodes;
  for (const Style& s : styles) {
    // Two nodes per style: the first an empty leaf, the second one whose measure and baseline
    // functions also return the bad value.
    for (int i = 0; i < 2; ++i) {
      nodes.push_back(std::make_unique<Node>());
      nodes.back()->setStyle(s);
      root.insertChild(*nodes.back(), root.childCount());
    }
    nodes.back()->setMeasureFunction([v](double, MeasureMode, double, MeasureMode) { return Size{v, v}; });
    nodes.back()->setBaselineFunction([v](double, double) { return v; });
  }
  // The root takes the first style (points, relative) but keeps an auto size, so it is sized by
  // the space it is offered.
  Style rootStyle = styles.front();
  rootStyle.width = rootStyle.height = Length::autoLength();
  root.setStyle(rootStyle);
  // Laid out once with a normal window, then with the bad value itself offered as the window's
  // size.
  for (double available : {390.0, v}) {
    calculateLayout(root, available, available);
    for (const auto& n : nodes) {
      const Frame& f = n->frame();
      EXPECT_TRUE(std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.width) && std::isfinite(f.height))
          << "x " << f.x << " y " << f.y << " w " << f.width << " h " << f.height;
      EXPECT_GE(f.width, 0);
      EXPECT_GE(f.height, 0);
    }
  }
  // Detaches every child before the nodes are destroyed.
  for (auto& n : nodes) root.removeChild(*n);
}

INSTANTIATE_TEST_SUITE_P(Values, FlexLayoutBadValue, ::testing::ValuesIn(kBadValues),
                         [](const auto& param) { return std::string(param.param.name); });

// A chain of `depth` nested nodes, each padded by 1 and holding the next.
struct Chain {
  // Front to back, from the outermost node to the innermost.
  std::vector<std::unique_ptr<Node>> nodes;
  explicit Chain(size_t depth) {
    Style s;
    // A quarter point on each side, so the innermost node sits at 0.25, 0.25 in its parent.
    s.padding = {Length::points(0.25), Length::points(0.25), Length::points(0.25), Length::points(0.25)};
    for (size_t i = 0; i < depth; ++i) {
      nodes.push_back(std::make_unique<Node>());
      // The direction alternates, column at even depths and row at odd ones, and alignment is
      // flex-start at every third depth, so the layout takes many different paths down the chain.
      s.flexDirection = i % 2 ? FlexDirection::Row : FlexDirection::Column;
      s.alignItems = i % 3 ? Align::Stretch : Align::FlexStart;
      nodes.back()->setStyle(s);
      // Each node goes into the one before it, so nodes.front() is the root and nodes.back() is
      // the 10 by 10 measured leaf.
      if (i > 0) nodes[i - 1]->insertChild(*nodes.back(), 0);
    }
    nodes.back()->setMeasureFunction([](double, MeasureMode, double, MeasureMode) { return Size{10, 10}; });
  }
};

// Runs on the test's thread; `result` points to a Frame that the caller reads after joining.
void* layOutDeepChain(void* result) {
  Chain chain(1000);
  calculateLayout(*chain.nodes.front(), 1000, 1000);
  *static_cast<Frame*>(result) = chain.nodes.back()->frame();
  return nullptr;
}

TEST(FlexLayout, AThousandDeepTreeFitsAnEightMegabyteStack) {
  // On a thread whose stack is the main thread's default size, whatever the test runner's is.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 8u << 20 is 8,388,608 bytes, 8 MiB.
  pthread_attr_setstacksize(&attr, 8u << 20);
  Frame innermost;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, layOutDeepChain, &innermost), 0);
  // The frame is written on the other thread and read only after the join.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(innermost.x, 0.25);
  EXPECT_EQ(innermost.y, 0.25);
  EXPECT_GT(innermost.width, 0);
}

TEST(FlexLayoutNode, ChildrenKeepTheirOrderAndParent) {
  Node root, a, b, c;
  root.insertChild(a, 0);
  // With one child present, index 5 is past the end, so c lands at index 1; b inserted at 1 then
  // comes before it.
  root.insertChild(c, 5);  // past the end: appended
  root.insertChild(b, 1);
  ASSERT_EQ(root.childCount(), 3u);
  EXPECT_EQ(root.childAt(0), &a);
  EXPECT_EQ(root.childAt(1), &b);
  EXPECT_EQ(root.childAt(2), &c);
  EXPECT_EQ(root.childAt(3), nullptr);
  EXPECT_EQ(b.parent(), &root);
  root.insertChild(b, 0);  // has a parent: refused
  EXPECT_EQ(root.childAt(1), &b);
  // Root is a's parent, so making root a child of a would close a loop.
  a.insertChild(root, 0);  // a cycle: refused
  EXPECT_EQ(root.parent(), nullptr);
  root.removeChild(b);
  EXPECT_EQ(b.parent(), nullptr);
  EXPECT_EQ(root.childCount(), 2u);
  root.removeChild(b);  // not a child: nothing
  EXPECT_EQ(root.childCount(), 2u);
  {
    // Destroyed at the end of the block while it is still a child, so its destructor removes it
    // from root.
    Node temporary;
    root.insertChild(temporary, 0);
  }  // destroyed while a child: it leaves its parent
  EXPECT_EQ(root.childCount(), 2u);
  EXPECT_EQ(root.childAt(0), &a);
}

TEST(FlexLayoutNode, DirtyUntilLaidOut) {
  Node root, child;
  root.insertChild(child, 0);
  calculateLayout(root, 10, 10);
  EXPECT_FALSE(root.isDirty());
  EXPECT_FALSE(child.isDirty());
  child.markDirty();
  EXPECT_TRUE(child.isDirty());
  // A dirty child makes every ancestor report dirty as well, through its dirty-descendant flag.
  EXPECT_TRUE(root.isDirty());
  calculateLayout(root, 10, 10);
  EXPECT_FALSE(root.isDirty());
  Style same = child.style();
  // setStyle compares styles with ==, so an equal style marks nothing dirty.
  child.setStyle(same);  // no change: stays clean
  EXPECT_FALSE(child.isDirty());
}

}  // namespace
}  // namespace quorin::layout
