/*
 * Keeps the retained view tree and runs commits against it in two passes. check() replays each
 * operation on a Shadow, which copies only the entries an operation touches, and enforces the tag,
 * root, RawText, cycle, depth and count rules, so a refused commit changes neither the nodes nor
 * the presenter. apply() then performs the operations on the real ViewNodes and gathers the
 * parents and Texts that changed, so the presenter hears of each tag once at the end.
 * layoutAndReport() runs the flex engine from the root, copies frames and page positions, and
 * sends layout events. Hit testing, testID lookup and describe() walk the same nodes without
 * recursion.
 */
#include "ui/view_tree.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "ui/text_layout.h"
#include "ui/view_commit.h"
#include "ui/view_presenter.h"

namespace quorin::ui {
namespace {

namespace json = boost::json;
using Kind = PreparedOperation::Kind;

std::string tagText(int64_t tag) { return std::to_string(tag); }

// Whether the node takes part in layout as a box: anything but what lies
// inside a Text (its RawText and nested spans).
bool inLayoutUnder(const ViewNode& parent) { return !parent.isText() && !parent.isRawText(); }

// A null value erases the key, so parsing falls back to that prop's default; any other value
// replaces it. For example, {"width":10,"height":20} merged with {"width":null,"opacity":0.5}
// gives {"height":20,"opacity":0.5}.
void mergeProps(json::object& into, const json::object& delta) {
  for (const auto& [key, value] : delta) {
    if (value.is_null()) {
      into.erase(key);
    } else {
      into[key] = value;
    }
  }
}

}  // namespace

// Below 2^53 every whole double converts to int64 exactly, so 390.0 becomes 390 while 12.5, NaN
// and infinities stay doubles.
json::value pointsValue(double points) {
  constexpr double kExact = 9007199254740992.0;  // 2^53
  if (std::isfinite(points) && std::trunc(points) == points && std::fabs(points) < kExact) {
    return static_cast<int64_t>(points);
  }
  return points;
}

// The tree as the commit leaves it, built up while the commit is checked: only
// the views the commit touches are copied here; the tree is not changed.
struct ViewTree::Shadow {
  // exists is false for a tag that neither the tree nor the commit so far has made.
  struct Entry {
    bool exists = false;
    bool created = false;  // made (again) by this commit
    std::string viewClass;
    int64_t parent = 0;  // 0: none
    // nullopt means the list has not yet been copied from the tree; children() fills it on first
    // use.
    std::optional<std::vector<int64_t>> children;  // loaded when needed
    std::optional<json::object> props;             // loaded when an update needs them
    // Points into the PreparedCommit's operation and is read by props() during check, before apply
    // moves the props out.
    const json::object* createdProps = nullptr;    // a create's props, until then
  };
  // Per operation: an update's merged props and their parse, for apply().
  struct Update {
    json::object merged;
    ViewProps parsed;
  };

  // count starts at the tree's view count and follows every create and delete the commit makes.
  explicit Shadow(const ViewTree& t) : tree(t), count(t.nodes_.size()) {}

  // The first lookup of a tag copies its existence, class and parent from the tree; an unknown tag
  // is stored with exists false. Element references in an unordered_map survive later inserts, so
  // callers may keep an Entry& across further get() calls.
  Entry& get(int64_t tag) {
    auto [it, inserted] = entries.try_emplace(tag);
    if (inserted) {
      if (const ViewNode* node = tree.find(tag)) {
        it->second.exists = true;
        it->second.viewClass = node->viewClass;
        it->second.parent = node->parent ? node->parent->tag : 0;
      }
    }
    return it->second;
  }
  std::vector<int64_t>& children(int64_t tag) {
    Entry& e = get(tag);
    if (!e.children) {
      e.children.emplace();
      // A view created in this commit, or erased from it, must not read children from an old tree
      // view with the same tag.
      const ViewNode* node = e.created ? nullptr : tree.find(tag);
      if (node) {
        e.children->reserve(node->children.size() + 1);
        for (const ViewNode* child : node->children) e.children->push_back(child->tag);
      }
    }
    return *e.children;
  }
  // Props come from the tree view's rawProps, else from the create's props, else an empty object
  // (for an entry reset by erase).
  json::object& props(int64_t tag) {
    Entry& e = get(tag);
    if (!e.props) {
      const ViewNode* node = e.created ? nullptr : tree.find(tag);
      e.props = node ? node->rawProps : e.createdProps ? *e.createdProps : json::object();
    }
    return *e.props;
  }
  // 1 for a view without a parent.
  size_t depth(int64_t tag) {
    // Counting stops once d passes kMaxDepth, so even a long chain costs at most about kMaxDepth+1
    // steps. For example, a child of the root gives 2.
    size_t d = 1;
    for (int64_t p = get(tag).parent; p != 0 && d <= kMaxDepth; p = get(p).parent) ++d;
    return d;
  }
  // The levels of the subtree under `tag` (1: a leaf); stops counting past `limit`.
  size_t height(int64_t tag, size_t limit) {
    // With a limit of 0 the children are never read. A parent at depth 999 leaves room 1: a leaf
    // child has height 1 and fits, but a child holding one view reaches h = 2 > 1 and the walk
    // stops early.
    if (limit == 0) return 1;
    size_t h = 1;
    for (int64_t child : children(tag)) {
      h = std::max(h, 1 + height(child, limit - 1));
      if (h > limit) break;
    }
    return h;
  }
  // The walk ends because inserts that would form a cycle are refused before they reach the
  // shadow.
  bool isUnder(int64_t tag, int64_t ancestor) {
    for (int64_t p = get(tag).parent; p != 0; p = get(p).parent) {
      if (p == ancestor) return true;
    }
    return false;
  }
  void unlink(int64_t child) {
    Entry& e = get(child);
    if (e.parent == 0) return;
    std::vector<int64_t>& siblings = children(e.parent);
    // The parent's list holds the child here, because insert and unlink keep parent and children
    // in step.
    siblings.erase(std::find(siblings.begin(), siblings.end(), child));
    e.parent = 0;
  }
  // Marks the subtree under `tag` gone; returns how many views it held.
  size_t erase(int64_t tag) {
    size_t n = 1;
    // Recursion is bounded by the depth limit that insert enforces.
    for (int64_t child : children(tag)) n += erase(child);
    Entry& e = get(tag);
    // Resetting clears exists, so later operations see the tag as unknown. Setting created keeps
    // children() and props() from reading the tree's old view, so a re-create of this tag starts
    // empty.
    e = Entry{};
    e.created = true;  // nothing of the tree's old view shows through
    return n;
  }

  const ViewTree& tree;
  std::unordered_map<int64_t, Entry> entries;
  // apply() takes the merged props and parse stored for operation i and does not parse them again.
  std::unordered_map<size_t, Update> updates;  // by operation index
  size_t count;
};

ViewTree::ViewTree(int64_t rootTag, layout::Size rootSize, ViewPresenter* presenter, TextMeasurer& measurer,
                   double fontScale)
    : rootSize_(rootSize), presenter_(presenter), measurer_(measurer), fontScale_(fontScale) {
  // Empty props for a View are taken to parse, since value() is read without a check.
  Result<ViewProps> props = parseViewProps("View", {});
  root_ = &makeNode(rootTag, "View", {}, std::move(props).value());
  if (presenter_) {
    presenter_->viewCreated(*root_);
    presenter_->treeStarted(*root_);
  }
  // Gives the root its frame before any commit arrives.
  layoutAndReport();
}

void ViewTree::setPresenter(ViewPresenter* presenter) {
  presenter_ = presenter;
  if (!presenter_) return;
  // Nodes without a parent include detached subtrees, so those views are announced too. Children
  // are pushed in order and popped last first, so each parent comes before its children.
  std::vector<ViewNode*> order;  // parents before children
  std::vector<ViewNode*> stack;
  for (auto& [tag, node] : nodes_) {
    if (node->parent == nullptr) stack.push_back(node.get());
  }
  while (!stack.empty()) {
    ViewNode* node = stack.back();
    stack.pop_back();
    order.push_back(node);
    for (ViewNode* child : node->children) stack.push_back(child);
  }
  for (ViewNode* node : order) presenter_->viewCreated(*node);
  presenter_->treeStarted(*root_);
  for (ViewNode* node : order) {
    if (!node->children.empty()) presenter_->childrenChanged(*node);
  }
  for (ViewNode* node : order) {
    // Only outermost Texts are told, because a Text inside a Text is part of the outer paragraph.
    if (node->isText() && !(node->parent && node->parent->isText())) presenter_->textChanged(*node);
  }
  presenter_->layoutApplied(order);
}

ViewTree::~ViewTree() {
  if (presenter_) presenter_->treeEnding(*root_);
  // Detached subtrees first, then the root's: every view is told.
  std::vector<ViewNode*> tops;
  // The tops are collected first because destroySubtree erases from nodes_, which would break this
  // loop.
  for (auto& [tag, node] : nodes_) {
    if (node->parent == nullptr) tops.push_back(node.get());
  }
  for (ViewNode* top : tops) destroySubtree(*top);
}

ViewNode* ViewTree::find(int64_t tag) const {
  auto it = nodes_.find(tag);
  return it == nodes_.end() ? nullptr : it->second.get();
}

// prepareCommit parses the JSON. A shape error is kept in badIndex/badMessage, and check reports
// it only if the prepared operations show no tree error first.
Status ViewTree::commit(const json::array& operations) {
  PreparedCommit prepared = prepareCommit(operations);
  return commit(prepared);
}

Status ViewTree::commit(PreparedCommit& prepared) {
  Shadow shadow(*this);
  // The shadow dies with this call: on error nothing has touched the nodes, the presenter or the
  // event sink.
  if (Status checked = check(prepared, shadow); !checked.ok()) return checked;
  apply(prepared, shadow);
  layoutAndReport();
  return {};
}

// Each case changes the shadow as the operation would, so later operations are checked against the
// state the earlier ones leave; for example, "delete 2" then "update 3" fails when 3 lay under 2.
Status ViewTree::check(const PreparedCommit& commit, Shadow& shadow) const {
  const int64_t rootTag = root_->tag;
  for (size_t i = 0; i < commit.operations.size(); ++i) {
    const PreparedOperation& op = commit.operations[i];
    std::string_view name = operationName(op.kind);
    auto bad = [&](std::string what) { return Status(uiError(operationError(i, name, what))); };
    auto unknown = [&](std::string_view member, int64_t tag) {
      return bad(std::string(member) + ": no view has tag " + tagText(tag));
    };
    switch (op.kind) {
      case Kind::Create: {
        // The root's tag is refused before get(), since the root always exists in the tree.
        if (op.tag == rootTag) return bad("the root view " + tagText(rootTag) + " exists and cannot be created");
        Shadow::Entry& e = shadow.get(op.tag);
        if (e.exists) return bad("tag " + tagText(op.tag) + " is in use");
        // With 1,000,000 views already alive, a create is refused before count grows.
        if (shadow.count >= kMaxViews) return bad("the tree would hold more than 1,000,000 views");
        ++shadow.count;
        // The entry may belong to a tag deleted earlier in this commit; resetting it drops
        // anything left from that view.
        e = Shadow::Entry{};
        e.exists = true;
        e.created = true;
        e.viewClass = op.viewClass;
        e.children.emplace();
        e.createdProps = &op.props;
        break;
      }
      case Kind::Update: {
        Shadow::Entry& e = shadow.get(op.tag);
        if (!e.exists) return unknown("tag", op.tag);
        // The merge works on a copy. The shadow's props are replaced only after the result parses
        // for the view's class, so a later update of the same view builds on this merge.
        json::object& merged = shadow.props(op.tag);
        json::object next = merged;
        mergeProps(next, op.props);
        Result<ViewProps> parsed = parseViewProps(e.viewClass, next);
        if (!parsed.ok()) return bad(parsed.error().localizedDescription);
        merged = next;
        shadow.updates[i] = Shadow::Update{std::move(next), std::move(parsed).value()};
        break;
      }
      case Kind::Insert: {
        Shadow::Entry& parent = shadow.get(op.parent);
        if (!parent.exists) return unknown("parentTag", op.parent);
        Shadow::Entry& child = shadow.get(op.tag);
        if (!child.exists) return unknown("childTag", op.tag);
        if (op.tag == rootTag) return bad("the root view " + tagText(rootTag) + " cannot be moved");
        if (op.tag == op.parent) return bad("view " + tagText(op.tag) + " cannot be inserted into itself");
        // Inserting a view under one of its own descendants would make a cycle; the shadow also
        // sees links made earlier in this commit.
        if (shadow.isUnder(op.parent, op.tag)) {
          return bad("view " + tagText(op.tag) + " cannot be inserted under itself (into " + tagText(op.parent) + ")");
        }
        std::string parentClass = shadow.get(op.parent).viewClass;
        std::string childClass = shadow.get(op.tag).viewClass;
        // A RawText may sit only directly in a Text, and a RawText may hold no views.
        if (childClass == "RawText" && parentClass != "Text") {
          return bad("a RawText goes directly in a Text, not in a " + parentClass);
        }
        if (parentClass == "RawText") return bad("a RawText holds no views");
        if (op.before) {
          if (*op.before == op.tag) return bad("beforeTag: the child itself");
          Shadow::Entry& before = shadow.get(*op.before);
          if (!before.exists) return unknown("beforeTag", *op.before);
          // beforeTag must already be a child of this parent in the shadow.
          if (before.parent != op.parent) {
            return bad("beforeTag: view " + tagText(*op.before) + " is not a child of " + tagText(op.parent));
          }
        }
        // The child's whole subtree has to fit below the parent. For example, a parent at depth
        // 1000 leaves no room, so even a leaf is refused.
        size_t parentDepth = shadow.depth(op.parent);
        size_t room = parentDepth >= kMaxDepth ? 0 : kMaxDepth - parentDepth;
        if (parentDepth >= kMaxDepth || shadow.height(op.tag, room) > room) {
          return bad("the tree would be deeper than 1,000 views");
        }
        // The child is unlinked first so that a move within the same parent leaves no duplicate;
        // beforeTag is still in the list because it differs from the child.
        shadow.unlink(op.tag);
        std::vector<int64_t>& siblings = shadow.children(op.parent);
        if (op.before) {
          siblings.insert(std::find(siblings.begin(), siblings.end(), *op.before), op.tag);
        } else {
          siblings.push_back(op.tag);
        }
        shadow.get(op.tag).parent = op.parent;
        break;
      }
      case Kind::Remove: {
        // remove only detaches: the view stays alive and counted and can be inserted again later.
        if (!shadow.get(op.parent).exists) return unknown("parentTag", op.parent);
        if (!shadow.get(op.tag).exists) return unknown("childTag", op.tag);
        if (op.tag == rootTag) return bad("the root view " + tagText(rootTag) + " cannot be removed");
        if (shadow.get(op.tag).parent != op.parent) {
          return bad("view " + tagText(op.tag) + " is not a child of " + tagText(op.parent));
        }
        shadow.unlink(op.tag);
        break;
      }
      case Kind::Delete: {
        if (op.tag == rootTag) return bad("the root view " + tagText(rootTag) + " cannot be deleted");
        if (!shadow.get(op.tag).exists) return unknown("tag", op.tag);
        shadow.unlink(op.tag);
        // Delete subtracts the size of the whole subtree from the live count.
        shadow.count -= shadow.erase(op.tag);
        break;
      }
    }
  }
  if (commit.badIndex) return uiError(commit.badMessage);
  return {};
}

// Replays the operations that check accepted, so find() is dereferenced without a null test. Props
// and classes are moved out of the PreparedCommit, which cannot be applied twice.
void ViewTree::apply(PreparedCommit& commit, Shadow& shadow) {
  childrenChanged_.clear();
  textsChanged_.clear();
  for (size_t i = 0; i < commit.operations.size(); ++i) {
    PreparedOperation& op = commit.operations[i];
    switch (op.kind) {
      case Kind::Create: {
        ViewNode& node = makeNode(op.tag, std::move(op.viewClass), std::move(op.props), std::move(*op.parsed));
        if (presenter_) presenter_->viewCreated(node);
        break;
      }
      case Kind::Update: {
        ViewNode& node = *find(op.tag);
        Shadow::Update& update = shadow.updates.at(i);
        const int oldZ = node.props.zIndex;
        const bool textChanged = setProps(node, std::move(update.merged), std::move(update.parsed));
        if (presenter_) presenter_->viewPropsChanged(node);
        // A zIndex change reorders the parent's stacking, so the parent is reported like a change
        // of its children.
        if (node.parent && node.props.zIndex != oldZ) childrenChanged_.push_back(node.parent->tag);
        if (textChanged) textTouched(&node);
        break;
      }
      case Kind::Insert: {
        ViewNode& parent = *find(op.parent);
        ViewNode& child = *find(op.tag);
        // The old parent is reported as well as the new one.
        if (child.parent) {
          childrenChanged_.push_back(child.parent->tag);
          detach(child);
        }
        attach(parent, child, op.before ? find(*op.before) : nullptr);
        childrenChanged_.push_back(parent.tag);
        break;
      }
      case Kind::Remove: {
        ViewNode& child = *find(op.tag);
        childrenChanged_.push_back(op.parent);
        detach(child);
        break;
      }
      case Kind::Delete: {
        ViewNode& node = *find(op.tag);
        if (node.parent) {
          childrenChanged_.push_back(node.parent->tag);
          detach(node);
        }
        // destroySubtree erases the node from nodes_, so `node` dangles after this line.
        destroySubtree(node);
        break;
      }
    }
  }
  if (presenter_) {
    std::unordered_set<int64_t> told;
    // Each tag is reported once, and tags destroyed later in the commit are skipped by find().
    // Children changes are reported before text changes.
    for (int64_t tag : childrenChanged_) {
      if (ViewNode* node = find(tag); node && told.insert(tag).second) presenter_->childrenChanged(*node);
    }
    told.clear();
    for (int64_t tag : textsChanged_) {
      if (ViewNode* node = find(tag); node && told.insert(tag).second) presenter_->textChanged(*node);
    }
  }
  childrenChanged_.clear();
  textsChanged_.clear();
}

// The measure lambdas hold the node's address, which stays fixed because the unique_ptr owns the
// node. They read props and fontScale_ only when the engine measures.
ViewNode& ViewTree::makeNode(int64_t tag, std::string viewClass, json::object props, ViewProps parsed) {
  auto owned = std::make_unique<ViewNode>();
  ViewNode& node = *owned;
  node.tag = tag;
  node.viewClass = std::move(viewClass);
  if (node.isText()) {
    ViewNode* self = &node;
    node.layoutNode.setMeasureFunction(
        [this, self](double width, layout::MeasureMode widthMode, double, layout::MeasureMode) {
          return measurer_.measure(*self, width, widthMode, fontScale_);
        });
    node.layoutNode.setBaselineFunction(
        [this, self](double width, double) { return measurer_.baseline(*self, width, fontScale_); });
  }
  setProps(node, std::move(props), std::move(parsed));
  // check has made sure the tag is free, so nothing is replaced here.
  nodes_[tag] = std::move(owned);
  return node;
}

bool ViewTree::setProps(ViewNode& node, json::object raw, ViewProps parsed) {
  node.rawProps = std::move(raw);
  // Old and new props are compared before the swap. On the first call the old props are the
  // defaults.
  const bool textChanged = (node.isText() || node.isRawText()) &&
                           (node.props.text != parsed.text || node.props.rawText != parsed.rawText ||
                            node.props.numberOfLines != parsed.numberOfLines ||
                            node.props.layout.display != parsed.layout.display);
  node.props = std::move(parsed);
  node.layoutNode.setStyle(node.props.layout);  // marks it dirty when it changed
  return textChanged;
}

// For example, a RawText in Text 5 in Text 3 in View 2 gives outer = 3. A RawText outside any Text
// finds no Text and is ignored.
void ViewTree::textTouched(ViewNode* node) {
  // The outermost Text around (or at) the node: its paragraph changed.
  ViewNode* outer = nullptr;
  for (ViewNode* n = node; n && (n->isText() || n->isRawText()); n = n->parent) {
    if (n->isText()) outer = n;
  }
  if (!outer) return;
  outer->layoutNode.markDirty();
  textsChanged_.push_back(outer->tag);
}

void ViewTree::attach(ViewNode& parent, ViewNode& child, ViewNode* before) {
  // A beforeTag missing from the list gives end(), so the child is appended. The index is taken
  // before the insert.
  auto at = before ? std::find(parent.children.begin(), parent.children.end(), before) : parent.children.end();
  size_t index = static_cast<size_t>(at - parent.children.begin());
  parent.children.insert(at, &child);
  child.parent = &parent;
  // Children of a Text or RawText are not layout children; the paragraph is re-measured instead.
  if (inLayoutUnder(parent)) {
    parent.layoutNode.insertChild(child.layoutNode, index);
  } else {
    textTouched(&parent);
  }
}

void ViewTree::detach(ViewNode& child) {
  ViewNode* parent = child.parent;
  if (!parent) return;
  parent->children.erase(std::find(parent->children.begin(), parent->children.end(), &child));
  child.parent = nullptr;
  // Only children laid out as boxes have a layout parent to leave.
  if (child.layoutNode.parent()) child.layoutNode.parent()->removeChild(child.layoutNode);
  if (!inLayoutUnder(*parent)) textTouched(parent);
}

// Children are popped from the back, so the last child is destroyed first and each node is told
// after its whole subtree.
void ViewTree::destroySubtree(ViewNode& node) {
  // Children first, so that each node is empty when it goes.
  while (!node.children.empty()) {
    ViewNode* child = node.children.back();
    node.children.pop_back();
    child->parent = nullptr;
    if (child->layoutNode.parent()) child->layoutNode.parent()->removeChild(child->layoutNode);
    destroySubtree(*child);
  }
  if (presenter_) presenter_->viewDestroyed(node);
  // This frees the node, so it must come last.
  nodes_.erase(node.tag);
}

void ViewTree::setRootSize(layout::Size size) {
  rootSize_ = size;
  layoutAndReport();
}

void ViewTree::setFontScale(double fontScale) {
  // An unchanged scale skips the re-measure and the layout pass.
  if (fontScale == fontScale_) return;
  fontScale_ = fontScale;
  for (auto& [tag, node] : nodes_) {
    if (node->isText()) {
      node->layoutNode.markDirty();
      if (presenter_ && !(node->parent && node->parent->isText())) presenter_->textChanged(*node);
    }
  }
  layoutAndReport();
}

void ViewTree::layoutAndReport() {
  // The root is exactly the window's content.
  layout::Style rootStyle = root_->props.layout;
  rootStyle.width = layout::Length::points(rootSize_.width);
  rootStyle.height = layout::Length::points(rootSize_.height);
  // setStyle is called only when the style differs, so the root is not made dirty for nothing.
  if (!(root_->layoutNode.style() == rootStyle)) root_->layoutNode.setStyle(rootStyle);
  layout::calculateLayout(root_->layoutNode, rootSize_.width, rootSize_.height);

  std::vector<ViewNode*> changed;
  // Depth first, without recursion: (node, its page origin, whether an
  // ancestor moved on the page).
  struct Visit {
    ViewNode* node;
    double pageX, pageY;
  };
  std::vector<Visit> stack{{root_, 0, 0}};
  while (!stack.empty()) {
    Visit v = stack.back();
    stack.pop_back();
    ViewNode& node = *v.node;
    // Only nodes that the engine marks as newly laid out have their frame copied.
    bool laidOut = node.layoutNode.hasNewLayout();
    if (laidOut) {
      node.frame = node.layoutNode.frame();
      node.layoutNode.clearNewLayout();
    }
    if (&node == root_) {
      // The root is the window's content, whatever the engine made of it.
      layout::Frame whole{0, 0, rootSize_.width, rootSize_.height};
      laidOut = laidOut || !(node.frame == whole);
      node.frame = whole;
    }
    double pageX = v.pageX + node.frame.x, pageY = v.pageY + node.frame.y;
    // A node can move on the page while its own frame stays the same. For example, inserting 3
    // (height 20) before 2 shifts 2's pageY from 0 to 20.
    const bool moved = pageX != node.pageX || pageY != node.pageY;
    node.pageX = pageX;
    node.pageY = pageY;
    if (laidOut || moved) changed.push_back(&node);
    // Layout events follow only a new frame, not a page move alone.
    if (laidOut && sink_ && node.props.asks("layout")) {
      sink_(node.tag, "layout",
            json::object{{"x", pointsValue(node.frame.x)}, {"y", pointsValue(node.frame.y)},
                         {"width", pointsValue(node.frame.width)}, {"height", pointsValue(node.frame.height)}});
    }
    if (node.isText()) {
      // Spans and runs have no box of their own: the Text's page origin.
      for (ViewNode* child : node.children) {
        // Only the direct children get the Text's origin: the walk does not descend into them, and
        // they are not added to `changed`.
        child->pageX = pageX;
        child->pageY = pageY;
      }
      continue;
    }
    // Children are pushed in reverse so that they are popped in child order.
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) stack.push_back({*it, pageX, pageY});
  }
  if (presenter_ && !changed.empty()) presenter_->layoutApplied(changed);
}

// ---- hit testing -------------------------------------------------------------

ViewNode* ViewTree::topmostAt(ViewNode& node, double x, double y) const {
  // (x, y) is in the parent's border-box coordinates.
  const ViewProps& p = node.props;
  // display none and pointerEvents none hide the whole subtree from hits.
  if (p.layout.display == layout::Display::None || p.pointerEvents == PointerEvents::None) return nullptr;
  double lx = x - node.frame.x, ly = y - node.frame.y;
  // The transform acts about the box's centre. With translateX 100 on a 100×100 box at (50,50),
  // the point (175,75) gives lx 125, then (75,−25) around the centre, which maps back to (25,25):
  // inside.
  if (p.transform) {
    double cx = node.frame.width / 2, cy = node.frame.height / 2;
    std::optional<std::array<double, 2>> back = p.transform->inverseApply(lx - cx, ly - cy);
    if (!back) return nullptr;  // flattened to nothing: nothing of it is hit
    lx = (*back)[0] + cx;
    ly = (*back)[1] + cy;
  }
  // The box is half-open, so x == width misses.
  const bool inside = lx >= 0 && ly >= 0 && lx < node.frame.width && ly < node.frame.height;
  const bool clips = p.overflow != layout::Overflow::Visible;
  // Children are searched unless the view is box-only or a Text, whose runs are not hit on their
  // own. When the view does not clip, children that stick out of its box can still be hit.
  if (p.pointerEvents != PointerEvents::BoxOnly && !node.isText() && (inside || !clips) && !node.children.empty()) {
    // Topmost first: higher zIndex, then later siblings.
    std::vector<ViewNode*> order(node.children.begin(), node.children.end());
    // The stable sort keeps child order within an equal zIndex; walking it in reverse tries the
    // highest zIndex and the latest sibling first.
    std::stable_sort(order.begin(), order.end(),
                     [](const ViewNode* a, const ViewNode* b) { return a->props.zIndex < b->props.zIndex; });
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      if (ViewNode* hit = topmostAt(**it, lx, ly)) return hit;
    }
  }
  if (inside && p.pointerEvents != PointerEvents::BoxNone) return &node;
  return nullptr;
}

ViewNode* ViewTree::hitTest(double x, double y, std::string_view event) const {
  return hitTestAny(x, y, {event});
}

ViewNode* ViewTree::hitTestAny(double x, double y, std::initializer_list<std::string_view> events) const {
  // NaN or infinite coordinates hit nothing.
  if (!std::isfinite(x) || !std::isfinite(y)) return nullptr;
  ViewNode* hit = topmostAt(*root_, x, y);
  // The view under the pointer, or the nearest view around it that asks
  // (a view that is box-none is never the target itself).
  for (ViewNode* n = hit; n; n = n->parent) {
    if (n->props.pointerEvents == PointerEvents::BoxNone) continue;
    for (std::string_view event : events) {
      if (n->props.asks(event)) return n;
    }
  }
  return nullptr;
}

ViewNode* ViewTree::findByTestId(std::string_view testID) const {
  std::vector<ViewNode*> stack{root_};
  while (!stack.empty()) {
    ViewNode* node = stack.back();
    stack.pop_back();
    // An empty testID never matches, even a view whose testID is empty.
    if (!testID.empty() && node->props.testID == testID) return node;
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(*it);
  }
  return nullptr;
}

// ---- description -------------------------------------------------------------

std::string ViewTree::textOf(const ViewNode& text) {
  // The runs as drawn: the same transform as the Pango layout's.
  std::string out;
  // Each run carries the transform in force. A nested Text's textTransform overrides its parent's,
  // and wordStart carries across runs. For example, "ab " under uppercase gives "AB ", then "cd
  // ef" under capitalize gives "Cd Ef".
  std::vector<std::pair<const ViewNode*, TextTransform>> stack;
  TextTransform base = text.props.text.textTransform.value_or(TextTransform::None);
  for (auto it = text.children.rbegin(); it != text.children.rend(); ++it) stack.push_back({*it, base});
  bool wordStart = true;
  while (!stack.empty()) {
    auto [node, transform] = stack.back();
    stack.pop_back();
    if (node->isRawText()) {
      appendTransformedText(out, node->props.rawText, transform, wordStart);
    } else if (node->isText() && node->props.layout.display != layout::Display::None) {
      TextTransform inner = node->props.text.textTransform.value_or(transform);
      for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back({*it, inner});
    }
  }
  return out;
}

boost::json::object ViewTree::describe() const {
  // Built without recursion: a tree may be 1,000 views deep.
  struct Item {
    const ViewNode* node;
    json::object* into;
  };
  json::object top;
  std::vector<Item> stack{{root_, &top}};
  while (!stack.empty()) {
    Item item = stack.back();
    stack.pop_back();
    const ViewNode& node = *item.node;
    json::object& o = *item.into;
    o["tag"] = node.tag;
    o["class"] = node.viewClass;
    if (!node.props.testID.empty()) o["testID"] = node.props.testID;
    // The frame pairs page coordinates with the view's own width and height.
    o["frame"] = json::array{pointsValue(node.pageX), pointsValue(node.pageY), pointsValue(node.frame.width),
                             pointsValue(node.frame.height)};
    if (node.isText()) o["text"] = textOf(node);
    if (!node.children.empty()) {
      json::array& children = o["children"].emplace_array();
      children.reserve(node.children.size());
      // Placeholders are created first and the array is never resized after, so the pointers
      // pushed onto the stack stay valid.
      for (size_t i = 0; i < node.children.size(); ++i) children.emplace_back(json::object());
      for (size_t i = node.children.size(); i-- > 0;) stack.push_back({node.children[i], &children[i].get_object()});
    }
  }
  return top;
}

}  // namespace quorin::ui
