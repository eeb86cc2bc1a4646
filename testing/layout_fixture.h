// Layout trees built from the app's style props, as the layout tests and the benchmark need them:
// the props folded into layout::Style the way the view tree folds them, and the fixture files of
// layout/fixtures/ (written by scripts/layout_goldens.py) turned into node trees.
#pragma once

#include <boost/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "layout/flex_layout.h"

namespace quorin::testing {

// The style of one node from its props: `flex: N` as N 1 0% (N > 0) or 0 0 auto, the specific prop
// over the general one (marginTop over marginVertical over margin, rowGap/columnGap over gap).
// Numbers are points; a text ending in % is a percentage; "auto" is auto.
layout::Style layoutStyleFromProps(const boost::json::object& props);

// A tree of nodes in pre-order (the root first). A node with "measure": [width, height] is a leaf of
// that fixed content size, whose baseline is its content's bottom (as a browser synthesizes it).
struct LayoutTree {
  std::vector<std::unique_ptr<layout::Node>> nodes;
  layout::Node& root() { return *nodes.front(); }
};
LayoutTree buildLayoutTree(const boost::json::value& node);

// One fixture file: the tree and the root's size.
struct LayoutFixture {
  std::string name;
  double width = 0, height = 0;
  boost::json::value root;
  std::optional<std::string> knownDifference;  // why the engine knowingly differs from the browser here
};
LayoutFixture readLayoutFixture(const std::string& path);

}  // namespace quorin::testing
