// Every fixture of layout/fixtures/ laid out by the engine, against the frames a browser gave for the
// same tree (layout/goldens/, made by scripts/layout_goldens.py). One test per fixture file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "layout/flex_layout.h"
#include "testing/layout_fixture.h"

namespace quorin::layout {
namespace {

// The browser lays out in units of 1/64 point.
constexpr double kTolerance = 1.0 / 64;

std::vector<std::string> fixtureNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(QUORIN_LAYOUT_FIXTURES)) {
    if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

boost::json::value readJson(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return boost::json::parse(text.str());
}

void collect(const Node& n, std::vector<const Node*>& out) {
  out.push_back(&n);
  for (size_t i = 0; i < n.childCount(); ++i) collect(*n.childAt(i), out);
}

std::string describe(const Frame& f) {
  std::ostringstream s;
  s << "{" << f.x << ", " << f.y << ", " << f.width << ", " << f.height << "}";
  return s.str();
}

class GoldenLayout : public ::testing::TestWithParam<std::string> {};

TEST_P(GoldenLayout, FramesMatchTheBrowser) {
  auto fixture = testing::readLayoutFixture(std::string(QUORIN_LAYOUT_FIXTURES) + "/" + GetParam() + ".json");
  boost::json::value golden = readJson(std::filesystem::path(QUORIN_LAYOUT_GOLDENS) / (GetParam() + ".json"));
  testing::LayoutTree tree = testing::buildLayoutTree(fixture.root);
  calculateLayout(tree.root(), fixture.width, fixture.height);
  std::vector<const Node*> nodes;
  collect(tree.root(), nodes);
  const auto& frames = golden.at("frames").as_array();
  ASSERT_EQ(frames.size(), nodes.size());
  std::vector<std::string> differences;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const auto& g = frames[i].as_array();
    Frame expected{g[0].to_number<double>(), g[1].to_number<double>(), g[2].to_number<double>(), g[3].to_number<double>()};
    const Frame& actual = nodes[i]->frame();
    bool same = std::abs(actual.x - expected.x) <= kTolerance && std::abs(actual.y - expected.y) <= kTolerance &&
                std::abs(actual.width - expected.width) <= kTolerance &&
                std::abs(actual.height - expected.height) <= kTolerance;
    if (!same) {
      differences.push_back("node " + std::to_string(i) + " (pre-order): engine " + describe(actual) + ", browser " +
                            describe(expected));
    }
  }
  // A difference the fixture owns up to (scripts/layout_goldens.py, KNOWN_DIFFERENCES) skips, until it
  // is gone.
  if (fixture.knownDifference) {
    ASSERT_FALSE(differences.empty()) << "matches the browser now: take it out of KNOWN_DIFFERENCES";
    GTEST_SKIP() << *fixture.knownDifference << " (" << differences.front() << ")";
  }
  for (const std::string& d : differences) ADD_FAILURE() << d;
  // A scroll container's content size against the browser's scroll size (whole points there).
  for (const auto& [index, size] : golden.at("scroll").as_object()) {
    const Node& n = *nodes.at(std::stoul(std::string(index)));
    EXPECT_NEAR(n.contentSize().width, size.as_array()[0].to_number<double>(), 1.0) << "node " << index;
    EXPECT_NEAR(n.contentSize().height, size.as_array()[1].to_number<double>(), 1.0) << "node " << index;
  }
  // Laid out again from the same tree, nothing is laid out: everything comes from the caches.
  layoutStatsForTesting() = {};
  calculateLayout(tree.root(), fixture.width, fixture.height);
  EXPECT_EQ(layoutStatsForTesting().nodesLaidOut, 0u);
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenLayout, ::testing::ValuesIn(fixtureNames()), testName);

}  // namespace
}  // namespace quorin::layout
