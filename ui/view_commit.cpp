/*
 * Checks and takes apart a commit's JSON operations before they reach the tree. prepareCommit
 * walks the array in order and matches each operation's name in kShapes for its kind and exact
 * member count. It then reads the tags through tagOf and, for a create, the class and parsed
 * props. It stops at the first bad operation, keeping those before it and recording that
 * operation's index and message. The props objects are moved out of the input array.
 */
#include "ui/view_commit.h"

#include <cmath>

#include <boost/json/serialize.hpp>

#include "ui/view_tree.h"

namespace quorin::ui {
namespace {

namespace json = boost::json;

// The names of the operations and their member counts (the name included).
struct OperationShape {
  std::string_view name;
  PreparedOperation::Kind kind;
  // Counts include the name: create is ["create", tag, class, props], 4 members, reported as
  // taking 3 arguments.
  size_t members;
};
constexpr OperationShape kShapes[] = {
    {"create", PreparedOperation::Kind::Create, 4}, {"update", PreparedOperation::Kind::Update, 3},
    {"insert", PreparedOperation::Kind::Insert, 4}, {"remove", PreparedOperation::Kind::Remove, 3},
    {"delete", PreparedOperation::Kind::Delete, 2}};

// A tag member: an integer 1..2^31-1; nothing with `what` set otherwise.
std::optional<int64_t> tagOf(const json::value& value, std::string_view member, std::string& what) {
  // Boost.JSON stores an integer as int64 whenever it fits, so a uint64 value lies above the int64
  // range and is refused outright below.
  if (value.is_int64()) {
    int64_t t = value.get_int64();
    if (t >= 1 && t <= kMaxTag) return t;
    what = std::string(member) + ": out of range (1 to 2147483647): " + json::serialize(value);
    return std::nullopt;
  }
  if (value.is_uint64()) {
    what = std::string(member) + ": out of range (1 to 2147483647): " + json::serialize(value);
    return std::nullopt;
  }
  if (value.is_double()) {
    double d = value.get_double();
    // A double with no fraction, such as 7.0, is taken as tag 7; 7.5, NaN or infinity falls
    // through to the "not an integer tag" message.
    if (std::isfinite(d) && std::trunc(d) == d) {
      if (d >= 1 && d <= static_cast<double>(kMaxTag)) return static_cast<int64_t>(d);
      what = std::string(member) + ": out of range (1 to 2147483647): " + json::serialize(value);
      return std::nullopt;
    }
  }
  std::string shown = json::serialize(value);
  if (shown.size() > 40) shown = shown.substr(0, 40) + "…";
  what = std::string(member) + ": not an integer tag: " + shown;
  return std::nullopt;
}

}  // namespace

std::string_view operationName(PreparedOperation::Kind kind) {
  // Linear scan of the five shapes; the "?" fallback is returned only for a kind not listed in
  // kShapes.
  for (const OperationShape& shape : kShapes) {
    if (shape.kind == kind) return shape.name;
  }
  return "?";
}

std::string operationError(size_t index, std::string_view name, std::string_view what) {
  return "operation " + std::to_string(index) + " (" + std::string(name) + "): " + std::string(what);
}

PreparedCommit prepareCommit(json::array operations) {
  PreparedCommit commit;
  commit.operations.reserve(operations.size());
  for (size_t i = 0; i < operations.size(); ++i) {
    // Every error path returns a copy of the commit so far with badIndex and badMessage set, so
    // the caller also gets the good operations before the bad one.
    auto bad = [&](std::string_view name, std::string_view what) {
      commit.badIndex = i;
      commit.badMessage = operationError(i, name, what);
      return commit;
    };
    json::value& item = operations[i];
    if (!item.is_array()) return bad("?", "not an array");
    json::array& op = item.get_array();
    // An empty array or one not led by a string has no name to report, hence "?".
    if (op.empty() || !op[0].is_string()) return bad("?", "the first member is not an operation's name");
    std::string name(op[0].get_string());
    const OperationShape* shape = nullptr;
    for (const OperationShape& s : kShapes) {
      if (s.name == name) shape = &s;
    }
    if (!shape) {
      std::string shown = name.size() > 40 ? name.substr(0, 40) + "…" : name;
      return bad(shown, "not an operation (create, update, insert, remove, delete)");
    }
    // E.g. ["delete", 5, 6] has 3 members against the 2 expected and fails as taking 1 argument,
    // not 2.
    if (op.size() != shape->members) {
      return bad(name, "takes " + std::to_string(shape->members - 1) + " arguments, not " + std::to_string(op.size() - 1));
    }
    PreparedOperation prepared;
    prepared.kind = shape->kind;
    std::string what;
    switch (shape->kind) {
      case PreparedOperation::Kind::Create: {
        std::optional<int64_t> tag = tagOf(op[1], "tag", what);
        if (!tag) return bad(name, what);
        prepared.tag = *tag;
        if (!op[2].is_string()) return bad(name, "viewClass: not a text");
        prepared.viewClass = std::string(op[2].get_string());
        if (!isKnownViewClass(prepared.viewClass)) {
          std::string shown = prepared.viewClass.size() > 40 ? prepared.viewClass.substr(0, 40) + "…" : prepared.viewClass;
          return bad(name, "not a view class: \"" + shown + "\"");
        }
        if (!op[3].is_object()) return bad(name, "props: not an object");
        // The props are moved out only after the class is known, then parsed against that class; a
        // parse failure passes on the parser's "name: what" message.
        prepared.props = std::move(op[3].get_object());
        Result<ViewProps> parsed = parseViewProps(prepared.viewClass, prepared.props);
        if (!parsed.ok()) return bad(name, parsed.error().localizedDescription);
        prepared.parsed = std::move(parsed).value();
        break;
      }
      case PreparedOperation::Kind::Update: {
        std::optional<int64_t> tag = tagOf(op[1], "tag", what);
        if (!tag) return bad(name, what);
        prepared.tag = *tag;
        if (!op[2].is_object()) return bad(name, "props: not an object");
        // Update props are only checked to be an object here; parsed stays empty for an update.
        prepared.props = std::move(op[2].get_object());
        break;
      }
      case PreparedOperation::Kind::Insert:
      case PreparedOperation::Kind::Remove: {
        std::optional<int64_t> parent = tagOf(op[1], "parentTag", what);
        if (!parent) return bad(name, what);
        std::optional<int64_t> child = tagOf(op[2], "childTag", what);
        if (!child) return bad(name, what);
        prepared.parent = *parent;
        prepared.tag = *child;
        // The kind test keeps op[3] from being read for a remove, which has only 3 members; a null
        // beforeTag leaves before empty, which means last.
        if (shape->kind == PreparedOperation::Kind::Insert && !op[3].is_null()) {
          std::optional<int64_t> before = tagOf(op[3], "beforeTag", what);
          if (!before) return bad(name, what);
          prepared.before = *before;
        }
        break;
      }
      case PreparedOperation::Kind::Delete: {
        std::optional<int64_t> tag = tagOf(op[1], "tag", what);
        if (!tag) return bad(name, what);
        prepared.tag = *tag;
        break;
      }
    }
    commit.operations.push_back(std::move(prepared));
  }
  return commit;
}

}  // namespace quorin::ui
