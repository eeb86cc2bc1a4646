#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "base/result.h"
#include "layout/flex_layout.h"
#include "ui/view_props.h"

// The retained view tree of the app's screens: views made, changed and
// arranged by tag through commits, laid out by the flex engine. Main thread
// only (the script's thread never touches it: it posts commits).

namespace quorin::ui {

class ViewPresenter;
class TextMeasurer;
struct PreparedCommit;

// The limits of one tree.
inline constexpr int64_t kMaxTag = 2147483647;        // tags are 1..2^31-1
inline constexpr size_t kMaxViews = 1'000'000;        // views alive, the root included
inline constexpr size_t kMaxDepth = 1'000;            // the root is at depth 1

// Where the tree's events go (`viewEvent` of the UIManager module): the
// target's tag, the event's type ("layout", "press", ...) and its other
// members. Called on the main thread; must not wait.
using ViewEventSink = std::function<void(int64_t target, std::string_view type, boost::json::object payload)>;

// A number of points as JSON: an integer when it is a whole number (so it is
// written 390, not 3.9E2), else the double.
boost::json::value pointsValue(double points);

struct ViewNode {
  ViewNode() = default;
  ViewNode(const ViewNode&) = delete;
  ViewNode& operator=(const ViewNode&) = delete;

  int64_t tag = 0;
  std::string viewClass;
  boost::json::object rawProps;  // the props as merged from the commits
  ViewProps props;
  ViewNode* parent = nullptr;
  std::vector<ViewNode*> children;  // in insertion order
  layout::Node layoutNode;
  layout::Frame frame;  // relative to the parent's border box, as last laid out
  double pageX = 0, pageY = 0;  // relative to the root view
  void* presenterData = nullptr;  // the presenter's widget for this node (owned by the presenter)

  bool isText() const { return viewClass == "Text"; }
  bool isRawText() const { return viewClass == "RawText"; }
};

class ViewTree {
 public:
  // `presenter` (null: headless) and `measurer` are not owned and outlive the
  // tree. The root view `rootTag` exists from the start, a flex column of
  // exactly `rootSize`.
  ViewTree(int64_t rootTag, layout::Size rootSize, ViewPresenter* presenter, TextMeasurer& measurer,
           double fontScale = 1);
  // Tells the presenter of every view's end.
  ~ViewTree();
  ViewTree(const ViewTree&) = delete;
  ViewTree& operator=(const ViewTree&) = delete;

  // Checks the whole commit, then applies it, then lays out; on a bad
  // operation returns the error "operation N (name): …" and changes nothing
  // (neither a view nor a tag nor the presenter). Calls the presenter for
  // every change applied, and the event sink for the `layout` events of
  // views whose frame changed and that ask for it.
  Status commit(const boost::json::array& operations);
  // The same for operations prepared (and checked in themselves) elsewhere.
  Status commit(PreparedCommit& commit);

  // Window resized: lays out again at `size`, tells the presenter, sends layout
  // events.
  void setRootSize(layout::Size size);
  layout::Size rootSize() const { return rootSize_; }
  // The desktop's text scale changed: every text is measured again.
  void setFontScale(double fontScale);
  double fontScale() const { return fontScale_; }

  void setEventSink(ViewEventSink sink) { sink_ = std::move(sink); }
  // Shows the tree through another presenter (null: none): the new one is
  // told of every view as if it had just been made (parents first), then of
  // every list of children, every text and every frame.
  void setPresenter(ViewPresenter* presenter);

  ViewNode* find(int64_t tag) const;
  ViewNode& root() const { return *root_; }
  size_t viewCount() const { return nodes_.size(); }

  // The deepest view under `point` (root-view coordinates) that asks for
  // `event` ("press"), honouring pointerEvents, display: none, zIndex (and,
  // among equal zIndex, later siblings on top), transforms and overflow
  // clipping; null when none. Views under the found one's ancestors are not
  // considered once a deeper view asks.
  ViewNode* hitTest(double x, double y, std::string_view event) const;
  // As hitTest, for a view that asks for any of `events`.
  ViewNode* hitTestAny(double x, double y, std::initializer_list<std::string_view> events) const;
  // The first view (depth first, in child order) whose testID is `testID`.
  ViewNode* findByTestId(std::string_view testID) const;

  // `quorin ui tree`'s JSON: {tag, class, testID, frame: [pageX, pageY,
  // width, height], text, children}, members without a value left out.
  boost::json::object describe() const;

  // The whole text of a Text (its RawText and nested Text, in order), as
  // drawn (textTransform applied).
  static std::string textOf(const ViewNode& text);

 private:
  struct Shadow;
  Status check(const PreparedCommit& commit, Shadow& shadow) const;
  void apply(PreparedCommit& commit, Shadow& shadow);
  void layoutAndReport();
  ViewNode& makeNode(int64_t tag, std::string viewClass, boost::json::object props, ViewProps parsed);
  // Returns whether what a Text draws changed.
  bool setProps(ViewNode& node, boost::json::object raw, ViewProps parsed);
  void destroySubtree(ViewNode& node);
  void attach(ViewNode& parent, ViewNode& child, ViewNode* before);
  void detach(ViewNode& child);
  void textTouched(ViewNode* node);
  ViewNode* topmostAt(ViewNode& node, double x, double y) const;

  // Gathered while a commit is applied, told to the presenter at its end.
  std::vector<int64_t> childrenChanged_;
  std::vector<int64_t> textsChanged_;

  std::unordered_map<int64_t, std::unique_ptr<ViewNode>> nodes_;
  ViewNode* root_ = nullptr;
  layout::Size rootSize_;
  ViewPresenter* presenter_;
  TextMeasurer& measurer_;
  double fontScale_;
  ViewEventSink sink_;
};

}  // namespace quorin::ui
