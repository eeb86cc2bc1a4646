#include "ui/view_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "ui/text_layout.h"
#include "ui/view_presenter.h"

namespace quorin::ui {
namespace {

namespace json = boost::json;

// Records what the tree tells its presenter, as "call tag" lines.
class RecordingPresenter final : public ViewPresenter {
 public:
  void viewCreated(ViewNode& node) override { calls.push_back("created " + std::to_string(node.tag)); }
  void viewPropsChanged(ViewNode& node) override { calls.push_back("props " + std::to_string(node.tag)); }
  void childrenChanged(ViewNode& parent) override { calls.push_back("children " + std::to_string(parent.tag)); }
  void viewDestroyed(ViewNode& node) override { calls.push_back("destroyed " + std::to_string(node.tag)); }
  void layoutApplied(const std::vector<ViewNode*>& changed) override {
    calls.push_back("layout " + std::to_string(changed.size()));
  }
  void textChanged(ViewNode& text) override { calls.push_back("text " + std::to_string(text.tag)); }
  std::vector<std::string> calls;
};

struct Event {
  int64_t target;
  std::string type;
  json::object payload;
};

class ViewTreeTest : public ::testing::Test {
 protected:
  ViewTreeTest() : tree(1, {390, 844}, &presenter, measurer) {
    tree.setEventSink([this](int64_t target, std::string_view type, json::object payload) {
      events.push_back({target, std::string(type), std::move(payload)});
    });
  }

  Status commit(std::string_view operations) { return tree.commit(json::parse(operations).as_array()); }
  void commitOk(std::string_view operations) {
    Status status = commit(operations);
    ASSERT_TRUE(status.ok()) << status.error().localizedDescription;
  }
  std::string described() const { return json::serialize(tree.describe()); }
  std::vector<std::string> eventsOf(std::string_view type) const {
    std::vector<std::string> out;
    for (const Event& e : events) {
      if (e.type == type) out.push_back(std::to_string(e.target) + " " + json::serialize(e.payload));
    }
    return out;
  }

  TextMeasurer measurer;
  RecordingPresenter presenter;
  ViewTree tree;
  std::vector<Event> events;
};

// A bad commit of the contract's list, after a fixed set-up.
struct BadCommit {
  const char* name;
  const char* operations;
  const char* message;
};

class BadCommitTest : public ViewTreeTest, public ::testing::WithParamInterface<BadCommit> {};

// Every bad commit is refused with its message, and the tree, its tags and the presenter are as they were.
TEST_P(BadCommitTest, IsRefusedWholeAndChangesNothing) {
  // Set-up: 1 > 2 > 3 (a Text holding the RawText 4), 1 > 5; 6 made but not in the tree.
  commitOk(R"([["create", 2, "View", {"height": 50}], ["create", 3, "Text", {}], ["create", 4, "RawText", {"text": "a"}],
               ["create", 5, "View", {}], ["create", 6, "View", {}],
               ["insert", 3, 4, null], ["insert", 2, 3, null], ["insert", 1, 2, null], ["insert", 1, 5, null]])");
  const std::string before = described();
  const size_t count = tree.viewCount();
  presenter.calls.clear();
  events.clear();

  Status status = commit(GetParam().operations);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().localizedDescription, GetParam().message);
  EXPECT_EQ(described(), before);
  EXPECT_EQ(tree.viewCount(), count);
  EXPECT_EQ(tree.find(100), nullptr);  // made by some of the bad commits before their bad operation
  ASSERT_NE(tree.find(6), nullptr);
  EXPECT_EQ(tree.find(6)->parent, nullptr);
  EXPECT_TRUE(presenter.calls.empty());
  EXPECT_TRUE(events.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Commits, BadCommitTest,
    ::testing::Values(
        BadCommit{"NotAnArray", R"([["create", 100, "View", {}], 5])", "operation 1 (?): not an array"},
        BadCommit{"NoName", R"([[]])", "operation 0 (?): the first member is not an operation's name"},
        BadCommit{"UnknownName", R"([["explode", 2]])",
                  "operation 0 (explode): not an operation (create, update, insert, remove, delete)"},
        BadCommit{"WrongCount", R"([["create", 100, "View"]])", "operation 0 (create): takes 3 arguments, not 2"},
        BadCommit{"TagZero", R"([["create", 0, "View", {}]])",
                  "operation 0 (create): tag: out of range (1 to 2147483647): 0"},
        BadCommit{"TagTooLarge", R"([["create", 2147483648, "View", {}]])",
                  "operation 0 (create): tag: out of range (1 to 2147483647): 2147483648"},
        BadCommit{"TagNotInteger", R"([["delete", "2"]])", R"(operation 0 (delete): tag: not an integer tag: "2")"},
        BadCommit{"TagFraction", R"([["delete", 2.5]])", "operation 0 (delete): tag: not an integer tag: 2.5E0"},
        BadCommit{"TagInUse", R"([["create", 100, "View", {}], ["create", 2, "View", {}]])",
                  "operation 1 (create): tag 2 is in use"},
        BadCommit{"TagInUseInCommit", R"([["create", 100, "View", {}], ["create", 100, "Text", {}]])",
                  "operation 1 (create): tag 100 is in use"},
        BadCommit{"UnknownClass", R"([["create", 100, "Blob", {}]])", R"(operation 0 (create): not a view class: "Blob")"},
        BadCommit{"PropsNotObject", R"([["create", 100, "View", []]])", "operation 0 (create): props: not an object"},
        BadCommit{"UpdatePropsNotObject", R"([["update", 2, "x"]])", "operation 0 (update): props: not an object"},
        BadCommit{"BadPropOnCreate", R"([["create", 100, "View", {"width": "abc"}]])",
                  R"(operation 0 (create): width: not a length: "abc")"},
        BadCommit{"BadPropOnUpdate", R"([["update", 2, {"backgroundColor": "#zz"}]])",
                  R"(operation 0 (update): backgroundColor: not a colour: "#zz")"},
        BadCommit{"UpdateUnknownTag", R"([["update", 99, {}]])", "operation 0 (update): tag: no view has tag 99"},
        BadCommit{"InsertUnknownParent", R"([["insert", 99, 6, null]])",
                  "operation 0 (insert): parentTag: no view has tag 99"},
        BadCommit{"InsertUnknownChild", R"([["insert", 1, 99, null]])", "operation 0 (insert): childTag: no view has tag 99"},
        BadCommit{"InsertIntoItself", R"([["insert", 6, 6, null]])",
                  "operation 0 (insert): view 6 cannot be inserted into itself"},
        BadCommit{"InsertUnderItself", R"([["insert", 3, 2, null]])",
                  "operation 0 (insert): view 2 cannot be inserted under itself (into 3)"},
        BadCommit{"UnderItselfThroughThisCommit", R"([["insert", 6, 5, null], ["insert", 5, 6, null]])",
                  "operation 1 (insert): view 6 cannot be inserted under itself (into 5)"},
        BadCommit{"BeforeNotAChild", R"([["insert", 1, 6, 3]])", "operation 0 (insert): beforeTag: view 3 is not a child of 1"},
        BadCommit{"BeforeUnknown", R"([["insert", 1, 6, 99]])", "operation 0 (insert): beforeTag: no view has tag 99"},
        BadCommit{"RootCreated", R"([["create", 1, "View", {}]])",
                  "operation 0 (create): the root view 1 exists and cannot be created"},
        BadCommit{"RootMoved", R"([["insert", 6, 1, null]])", "operation 0 (insert): the root view 1 cannot be moved"},
        BadCommit{"RootRemoved", R"([["remove", 6, 1]])", "operation 0 (remove): the root view 1 cannot be removed"},
        BadCommit{"RootDeleted", R"([["delete", 1]])", "operation 0 (delete): the root view 1 cannot be deleted"},
        BadCommit{"RemoveNotAChild", R"([["remove", 1, 3]])", "operation 0 (remove): view 3 is not a child of 1"},
        BadCommit{"RawTextInView", R"([["create", 100, "RawText", {"text": "x"}], ["insert", 2, 100, null]])",
                  "operation 1 (insert): a RawText goes directly in a Text, not in a View"},
        BadCommit{"RawTextMovedOutOfText", R"([["insert", 5, 4, null]])",
                  "operation 0 (insert): a RawText goes directly in a Text, not in a View"},
        BadCommit{"UseAfterDelete", R"([["delete", 2], ["update", 3, {}]])",
                  "operation 1 (update): tag: no view has tag 3"},
        BadCommit{"BadAfterGood",
                  R"([["create", 100, "View", {}], ["insert", 1, 100, null], ["update", 5, {"opacity": 7}]])",
                  "operation 2 (update): opacity: out of range (0 to 1): 7"},
        BadCommit{"TreeErrorBeforeShapeError", R"([["update", 99, {}], ["create", 100, "Blob", {}]])",
                  "operation 0 (update): tag: no view has tag 99"}),
    [](const ::testing::TestParamInfo<BadCommit>& param) { return std::string(param.param.name); });

// Update merges: props not given stay, null returns a prop to its default.
TEST_F(ViewTreeTest, UpdateMergesAndNullRestoresTheDefault) {
  commitOk(R"([["create", 2, "View", {"width": 10, "height": 20, "testID": "a"}], ["insert", 1, 2, null]])");
  commitOk(R"([["update", 2, {"width": null, "opacity": 0.5}]])");
  const ViewNode& node = *tree.find(2);
  EXPECT_EQ(node.props.layout.width, layout::Length::autoLength());
  EXPECT_EQ(node.props.layout.height, layout::Length::points(20));
  EXPECT_EQ(node.props.opacity, 0.5);
  EXPECT_EQ(node.props.testID, "a");
  EXPECT_FALSE(node.rawProps.contains("width"));
  // Stretched across the root once its width is auto again.
  EXPECT_EQ(node.frame.width, 390);
}

// Inserting a child that has a parent moves it; beforeTag places it; remove keeps it alive for later.
TEST_F(ViewTreeTest, MovesRemovesAndReinserts) {
  commitOk(R"([["create", 2, "View", {"height": 10}], ["create", 3, "View", {"height": 20}],
               ["create", 4, "View", {}], ["insert", 1, 2, null], ["insert", 1, 3, null], ["insert", 1, 4, null]])");
  commitOk(R"([["insert", 1, 3, 2]])");
  auto order = [&](int64_t tag) {
    std::vector<int64_t> tags;
    for (const ViewNode* child : tree.find(tag)->children) tags.push_back(child->tag);
    return tags;
  };
  EXPECT_EQ(order(1), (std::vector<int64_t>{3, 2, 4}));
  EXPECT_EQ(tree.find(2)->pageY, 20);
  commitOk(R"([["insert", 4, 3, null]])");
  EXPECT_EQ(order(1), (std::vector<int64_t>{2, 4}));
  EXPECT_EQ(order(4), (std::vector<int64_t>{3}));
  EXPECT_EQ(tree.find(3)->parent, tree.find(4));
  commitOk(R"([["remove", 4, 3]])");
  EXPECT_EQ(tree.find(3)->parent, nullptr);
  commitOk(R"([["insert", 1, 3, null]])");
  EXPECT_EQ(order(1), (std::vector<int64_t>{2, 4, 3}));
}

// Delete destroys the subtree (children told first) and frees its tags for new views.
TEST_F(ViewTreeTest, DeleteFreesTheSubtreesTags) {
  commitOk(R"([["create", 2, "View", {}], ["create", 3, "View", {}], ["create", 4, "Text", {}],
               ["create", 5, "RawText", {"text": "x"}], ["insert", 4, 5, null], ["insert", 2, 3, null],
               ["insert", 2, 4, null], ["insert", 1, 2, null]])");
  presenter.calls.clear();
  commitOk(R"([["delete", 2]])");
  EXPECT_EQ(tree.find(2), nullptr);
  EXPECT_EQ(tree.find(3), nullptr);
  EXPECT_EQ(tree.find(5), nullptr);
  EXPECT_EQ(tree.viewCount(), 1u);
  EXPECT_EQ(presenter.calls, (std::vector<std::string>{"destroyed 5", "destroyed 4", "destroyed 3", "destroyed 2",
                                                       "children 1"}));
  commitOk(R"([["create", 3, "Text", {}], ["create", 5, "View", {}], ["insert", 1, 5, null]])");
  EXPECT_EQ(tree.find(3)->viewClass, "Text");
}

// The presenter hears of a commit's changes once each, after the views exist.
TEST_F(ViewTreeTest, PresenterIsToldOncePerChange) {
  presenter.calls.clear();
  commitOk(R"([["create", 2, "View", {}], ["create", 3, "View", {}], ["insert", 1, 2, null], ["insert", 1, 3, null],
               ["update", 2, {"height": 5}]])");
  EXPECT_EQ(presenter.calls, (std::vector<std::string>{"created 2", "created 3", "props 2", "children 1", "layout 2"}));
}

// layout events go to views that ask, when a commit or a resize changed their frame, and only then.
TEST_F(ViewTreeTest, LayoutEventsWhenTheFrameChanges) {
  commitOk(R"([["create", 2, "View", {"height": 100, "onLayout": true}], ["create", 3, "View", {"height": 10}],
               ["insert", 1, 2, null], ["insert", 1, 3, null]])");
  EXPECT_EQ(eventsOf("layout"), (std::vector<std::string>{R"(2 {"x":0,"y":0,"width":390,"height":100})"}));
  events.clear();
  commitOk(R"([["update", 3, {"height": 30}], ["update", 2, {"backgroundColor": "red"}]])");
  EXPECT_TRUE(eventsOf("layout").empty());
  tree.setRootSize({200, 300});
  EXPECT_EQ(eventsOf("layout"), (std::vector<std::string>{R"(2 {"x":0,"y":0,"width":200,"height":100})"}));
  EXPECT_EQ(tree.root().frame.width, 200);
}

// A tree deeper than 1,000 views is refused; up to 1,000 is laid out (and described) without trouble.
TEST_F(ViewTreeTest, DepthLimit) {
  json::array ops;
  for (int64_t tag = 2; tag <= 1000; ++tag) {
    ops.push_back(json::array{"create", tag, "View", json::object{}});
    ops.push_back(json::array{"insert", tag - 1, tag, nullptr});
  }
  Status built = tree.commit(ops);
  ASSERT_TRUE(built.ok()) << built.error().localizedDescription;
  EXPECT_EQ(json::serialize(tree.describe()).size() > 1000, true);
  Status deeper = commit(R"([["create", 1001, "View", {}], ["insert", 1000, 1001, null]])");
  ASSERT_FALSE(deeper.ok());
  EXPECT_EQ(deeper.error().localizedDescription, "operation 1 (insert): the tree would be deeper than 1,000 views");
  // A detached chain counts too: hung under the root's grandchild it would pass the limit.
  Status chain = commit(R"([["create", 1001, "View", {}], ["create", 1002, "View", {}], ["insert", 1001, 1002, null],
                            ["insert", 999, 1001, null]])");
  ASSERT_FALSE(chain.ok());
  EXPECT_EQ(chain.error().localizedDescription, "operation 3 (insert): the tree would be deeper than 1,000 views");
}

// More than 1,000,000 views are refused; deleting frees room again.
TEST_F(ViewTreeTest, ViewCountLimit) {
  for (int64_t start = 2; start <= 1'000'000; start += 100'000) {
    json::array ops;
    for (int64_t tag = start; tag < start + 100'000 && tag <= 1'000'000; ++tag) {
      ops.push_back(json::array{"create", tag, "View", json::object{}});
    }
    ASSERT_TRUE(tree.commit(ops).ok());
  }
  EXPECT_EQ(tree.viewCount(), 1'000'000u);
  Status more = commit(R"([["create", 1000001, "View", {}]])");
  ASSERT_FALSE(more.ok());
  EXPECT_EQ(more.error().localizedDescription, "operation 0 (create): the tree would hold more than 1,000,000 views");
  commitOk(R"([["delete", 5], ["create", 1000001, "View", {}]])");
}

// The hit test finds the deepest view that asks, honouring stacking, pointerEvents, transforms and clipping.
TEST_F(ViewTreeTest, HitTesting) {
  // Two overlapping absolute boxes at (0,0,100,100) and (50,50,100,100) in a box at the root's origin.
  commitOk(R"([["create", 2, "View", {"width": 300, "height": 300, "onPress": true}],
               ["create", 3, "View", {"position": "absolute", "left": 0, "top": 0, "width": 100, "height": 100, "onPress": true}],
               ["create", 4, "View", {"position": "absolute", "left": 50, "top": 50, "width": 100, "height": 100, "onPress": true}],
               ["create", 5, "View", {"width": 10, "height": 10}],
               ["insert", 1, 2, null], ["insert", 2, 3, null], ["insert", 2, 4, null], ["insert", 4, 5, null]])");
  auto hit = [&](double x, double y) -> int64_t {
    ViewNode* node = tree.hitTest(x, y, "press");
    return node ? node->tag : 0;
  };
  EXPECT_EQ(hit(75, 75), 4);   // the later sibling is on top
  EXPECT_EQ(hit(25, 25), 3);
  EXPECT_EQ(hit(200, 200), 2);
  EXPECT_EQ(hit(55, 55), 4);   // 5 does not ask: the nearest view around it that does
  EXPECT_EQ(hit(350, 350), 0);  // under the root only, which does not ask
  commitOk(R"([["update", 3, {"zIndex": 1}]])");
  EXPECT_EQ(hit(75, 75), 3);
  commitOk(R"([["update", 3, {"pointerEvents": "none"}]])");
  EXPECT_EQ(hit(75, 75), 4);
  EXPECT_EQ(hit(25, 25), 2);
  commitOk(R"([["update", 4, {"pointerEvents": "box-none"}]])");
  EXPECT_EQ(hit(75, 75), 2);  // 4 itself is never the target, and 5 does not ask
  commitOk(R"([["update", 5, {"onPress": true}]])");
  EXPECT_EQ(hit(55, 55), 5);
  commitOk(R"([["update", 4, {"pointerEvents": "box-only"}]])");
  EXPECT_EQ(hit(55, 55), 4);  // its children are not hit
  commitOk(R"([["update", 4, {"pointerEvents": "auto", "transform": [{"scale": 0}]}]])");
  EXPECT_EQ(hit(75, 75), 2);  // flattened to nothing: not hit, nothing under it is
  commitOk(R"([["update", 4, {"transform": [{"translateX": 100}]}]])");
  EXPECT_EQ(hit(175, 75), 4);
  // A child outside its parent is hit unless the parent clips.
  commitOk(R"([["update", 4, {"transform": null}], ["update", 5, {"position": "absolute", "left": 120, "top": 0}]])");
  EXPECT_EQ(hit(175, 55), 5);
  commitOk(R"([["update", 4, {"overflow": "hidden"}]])");
  EXPECT_EQ(hit(175, 55), 2);
  commitOk(R"([["update", 2, {"display": "none"}]])");
  EXPECT_EQ(hit(75, 75), 0);
  EXPECT_EQ(tree.hitTest(std::nan(""), 1, "press"), nullptr);
}

// A Text's whole text joins its runs and spans as drawn; a change to a run measures it again.
TEST_F(ViewTreeTest, TextIsOneParagraph) {
  commitOk(R"([["create", 2, "View", {"alignItems": "flex-start"}], ["create", 3, "Text", {"textTransform": "uppercase"}],
               ["create", 4, "RawText", {"text": "ab "}], ["create", 5, "Text", {"textTransform": "capitalize"}],
               ["create", 6, "RawText", {"text": "cd ef"}], ["insert", 5, 6, null], ["insert", 3, 4, null],
               ["insert", 3, 5, null], ["insert", 2, 3, null], ["insert", 1, 2, null]])");
  EXPECT_EQ(ViewTree::textOf(*tree.find(3)), "AB Cd Ef");
  EXPECT_EQ(tree.describe().at("children").at(0).at("children").at(0).at("text"), "AB Cd Ef");
  const double width = tree.find(3)->frame.width;
  EXPECT_GT(width, 0);
  EXPECT_GT(tree.find(3)->frame.height, 0);
  presenter.calls.clear();
  commitOk(R"([["update", 6, {"text": "cd ef gh ij kl"}]])");
  EXPECT_GT(tree.find(3)->frame.width, width);
  EXPECT_EQ(presenter.calls.front(), "props 6");
  EXPECT_NE(std::find(presenter.calls.begin(), presenter.calls.end(), "text 3"), presenter.calls.end());
  // The font scale measures every text again.
  const double height = tree.find(3)->frame.height;
  tree.setFontScale(2);
  EXPECT_GT(tree.find(3)->frame.height, height * 1.5);
}

// A long text is laid out cut to its first 32 KiB (the main thread never stalls on it); a RawText over 1 MiB is refused.
TEST_F(ViewTreeTest, LongTexts) {
  json::array ops{json::array{"create", 2, "Text", json::object{{"numberOfLines", 3}}},
                  json::array{"create", 3, "RawText", json::object{{"text", std::string(kMaxRawTextBytes, 'x')}}},
                  json::array{"insert", 2, 3, nullptr}, json::array{"insert", 1, 2, nullptr}};
  ASSERT_TRUE(tree.commit(ops).ok());
  EXPECT_GT(tree.find(2)->frame.height, 0);
  EXPECT_LT(tree.find(2)->frame.height, 200);  // three lines and an ellipsis
  // One operation, pushed: a braced list of one array would copy it under
  // some compilers rather than nest it.
  json::array tooLong;
  tooLong.push_back(json::array{"update", 3, json::object{{"text", std::string(10 << 20, 'y')}}});
  Status refused = tree.commit(tooLong);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().localizedDescription,
            "operation 0 (update): text: longer than 1048576 bytes (10485760)");
}

}  // namespace
}  // namespace quorin::ui
