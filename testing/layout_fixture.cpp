/*
 * Turns JSON layout fixtures into layout trees. readLayoutFixture loads a file's name, viewport
 * size, root description and optional known difference, and buildLayoutTree walks the root
 * description into nodes. Each node's "style" object passes through layoutStyleFromProps, which
 * maps JSON keys onto a layout::Style and keeps the defaults for absent keys. Unknown keywords and
 * malformed lengths throw std::invalid_argument. A "measure" pair gives a node a fixed size,
 * "children" are added in order, and the tree owns every node.
 */
#include "testing/layout_fixture.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quorin::testing {
namespace {

using layout::Length;

// A number is points. A string must be "auto" or end in "%", so "25%" gives Length::percent(25).
// Anything else, such as "10px", throws, as does "abc%" through std::stod. A value that is neither
// a number nor a string throws from as_string.
Length lengthOf(const boost::json::value& v) {
  if (v.is_number()) return Length::points(v.to_number<double>());
  std::string text(v.as_string());
  if (text == "auto") return Length::autoLength();
  if (!text.empty() && text.back() == '%') return Length::percent(std::stod(text.substr(0, text.size() - 1)));
  throw std::invalid_argument("not a length: " + text);
}

// The first of `keys` that the props give.
const boost::json::value* firstOf(const boost::json::object& props, std::initializer_list<const char*> keys) {
  // The order of `keys` sets precedence: the first key present wins, and null means none is given.
  for (const char* key : keys) {
    if (const boost::json::value* v = props.if_contains(key)) return v;
  }
  return nullptr;
}

// margin / padding / border: the four sides, specific over axis over general.
layout::Edges edgesOf(const boost::json::object& props, const std::string& base, const std::string& suffix,
                      layout::Edges edges) {
  // For the top margin, this looks at marginTop, then marginVertical, then margin. Borders use the
  // suffix "Width", giving borderTopWidth, borderVerticalWidth and borderWidth. A side that no key
  // gives keeps its incoming value.
  const char* sides[] = {"Top", "Right", "Bottom", "Left"};
  Length* out[] = {&edges.top, &edges.right, &edges.bottom, &edges.left};
  for (int i = 0; i < 4; ++i) {
    // Even indices are Top and Bottom, so they take the Vertical key, and Right and Left take
    // Horizontal.
    std::string axis = i % 2 == 0 ? "Vertical" : "Horizontal";
    std::string specific = base + sides[i] + suffix, byAxis = base + axis + suffix, general = base + suffix;
    if (const auto* v = firstOf(props, {specific.c_str(), byAxis.c_str(), general.c_str()})) *out[i] = lengthOf(*v);
  }
  return edges;
}

template <typename Enum>
Enum keyword(const boost::json::object& props, const char* key, Enum fallback,
             std::initializer_list<std::pair<const char*, Enum>> values) {
  // An absent key keeps `fallback`. A string not in `values` throws with the key's name, and a
  // non-string throws from as_string.
  const boost::json::value* v = props.if_contains(key);
  if (v == nullptr) return fallback;
  for (const auto& [name, value] : values) {
    if (v->as_string() == name) return value;
  }
  throw std::invalid_argument(std::string("unknown value of ") + key);
}

}  // namespace

layout::Style layoutStyleFromProps(const boost::json::object& props) {
  using namespace layout;
  Style s;
  s.display = keyword(props, "display", s.display, {{"flex", Display::Flex}, {"none", Display::None}});
  s.position = keyword(props, "position", s.position, {{"relative", Position::Relative}, {"absolute", Position::Absolute}});
  s.flexDirection = keyword(props, "flexDirection", s.flexDirection,
                            {{"row", FlexDirection::Row}, {"row-reverse", FlexDirection::RowReverse},
                             {"column", FlexDirection::Column}, {"column-reverse", FlexDirection::ColumnReverse}});
  s.flexWrap = keyword(props, "flexWrap", s.flexWrap,
                       {{"nowrap", FlexWrap::NoWrap}, {"wrap", FlexWrap::Wrap}, {"wrap-reverse", FlexWrap::WrapReverse}});
  s.justifyContent = keyword(props, "justifyContent", s.justifyContent,
                             {{"flex-start", Justify::FlexStart}, {"flex-end", Justify::FlexEnd}, {"center", Justify::Center},
                              {"space-between", Justify::SpaceBetween}, {"space-around", Justify::SpaceAround},
                              {"space-evenly", Justify::SpaceEvenly}});
  // One table serves both alignItems and alignSelf.
  std::initializer_list<std::pair<const char*, Align>> aligns = {
      {"auto", Align::Auto}, {"flex-start", Align::FlexStart}, {"flex-end", Align::FlexEnd},
      {"center", Align::Center}, {"stretch", Align::Stretch}, {"baseline", Align::Baseline}};
  s.alignItems = keyword(props, "alignItems", s.alignItems, aligns);
  s.alignSelf = keyword(props, "alignSelf", s.alignSelf, aligns);
  s.alignContent = keyword(props, "alignContent", s.alignContent,
                           {{"flex-start", AlignContent::FlexStart}, {"flex-end", AlignContent::FlexEnd},
                            {"center", AlignContent::Center}, {"space-between", AlignContent::SpaceBetween},
                            {"space-around", AlignContent::SpaceAround}, {"space-evenly", AlignContent::SpaceEvenly},
                            {"stretch", AlignContent::Stretch}});
  s.overflow = keyword(props, "overflow", s.overflow,
                       {{"visible", Overflow::Visible}, {"hidden", Overflow::Hidden}, {"scroll", Overflow::Scroll}});
  // The flex shorthand is read first, so explicit flexGrow, flexShrink and flexBasis below
  // override it. flex 2 gives grow 2, shrink 1 and basis 0%. flex 0 or a negative value gives grow
  // 0, shrink 0 and basis auto.
  if (const auto* flex = props.if_contains("flex")) {
    double n = flex->to_number<double>();
    if (n > 0) {
      s.flexGrow = n;
      s.flexShrink = 1;
      s.flexBasis = Length::percent(0);
    } else {
      s.flexGrow = 0;
      s.flexShrink = 0;
      s.flexBasis = Length::autoLength();
    }
  }
  if (const auto* v = props.if_contains("flexGrow")) s.flexGrow = v->to_number<double>();
  if (const auto* v = props.if_contains("flexShrink")) s.flexShrink = v->to_number<double>();
  if (const auto* v = props.if_contains("flexBasis")) s.flexBasis = lengthOf(*v);
  std::pair<const char*, Length*> lengths[] = {
      {"width", &s.width}, {"height", &s.height}, {"minWidth", &s.minWidth}, {"maxWidth", &s.maxWidth},
      {"minHeight", &s.minHeight}, {"maxHeight", &s.maxHeight}, {"top", &s.inset.top}, {"right", &s.inset.right},
      {"bottom", &s.inset.bottom}, {"left", &s.inset.left}};
  for (auto [key, out] : lengths) {
    if (const auto* v = props.if_contains(key)) *out = lengthOf(*v);
  }
  s.margin = edgesOf(props, "margin", "", s.margin);
  s.padding = edgesOf(props, "padding", "", s.padding);
  s.border = edgesOf(props, "border", "Width", s.border);
  // The specific gap wins over "gap": {"gap": 8, "columnGap": 4} gives a row gap of 8 and a column
  // gap of 4.
  if (const auto* v = firstOf(props, {"rowGap", "gap"})) s.rowGap = lengthOf(*v);
  if (const auto* v = firstOf(props, {"columnGap", "gap"})) s.columnGap = lengthOf(*v);
  if (const auto* v = props.if_contains("aspectRatio")) s.aspectRatio = v->to_number<double>();
  return s;
}

namespace {

void addNode(LayoutTree& tree, layout::Node* parent, const boost::json::object& description) {
  // Stored in tree.nodes before its children, so the list is in pre-order with the root first. The
  // tree owns each node, and the parent only links to it.
  auto node = std::make_unique<layout::Node>();
  layout::Node& n = *node;
  tree.nodes.push_back(std::move(node));
  // A shared empty object, so a node without "style" gets every default.
  static const boost::json::object kNoProps;
  const auto* style = description.if_contains("style");
  n.setStyle(layoutStyleFromProps(style != nullptr ? style->as_object() : kNoProps));
  if (const auto* measure = description.if_contains("measure")) {
    // The measure function ignores the offered sizes and modes and always answers [w, h]. The
    // baseline sits at the bottom, at h.
    double w = measure->as_array().at(0).to_number<double>(), h = measure->as_array().at(1).to_number<double>();
    n.setMeasureFunction([w, h](double, layout::MeasureMode, double, layout::MeasureMode) { return layout::Size{w, h}; });
    n.setBaselineFunction([h](double, double) { return h; });
  }
  // Inserted at the current child count, so children keep their JSON order.
  if (parent != nullptr) parent->insertChild(n, parent->childCount());
  if (const auto* children = description.if_contains("children")) {
    for (const auto& child : children->as_array()) addNode(tree, &n, child.as_object());
  }
}

}  // namespace

LayoutTree buildLayoutTree(const boost::json::value& node) {
  LayoutTree tree;
  addNode(tree, nullptr, node.as_object());
  return tree;
}

LayoutFixture readLayoutFixture(const std::string& path) {
  std::ifstream in(path);
  // Throws when the file cannot be opened. Bad JSON, or a missing name, width, height or root,
  // throws from boost.json.
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  boost::json::value v = boost::json::parse(text.str());
  const auto& o = v.as_object();
  // The root description is copied into the fixture, so it outlives `v`. knownDifference stays
  // nullopt unless the file gives it.
  LayoutFixture fixture{std::string(o.at("name").as_string()), o.at("width").to_number<double>(),
                        o.at("height").to_number<double>(), o.at("root"), std::nullopt};
  if (const auto* known = o.if_contains("knownDifference")) fixture.knownDifference = std::string(known->as_string());
  return fixture;
}

}  // namespace quorin::testing
