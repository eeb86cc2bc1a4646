#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "ui/view_props.h"

// A commit's operations as checked before they reach the tree: each one's
// shape, tags' range, class and (for a create) props, which need nothing of
// the tree and so are checked off the main thread. What depends on the tree
// (a tag in use, a child under itself, the depth) is the tree's to check.

namespace quorin::ui {

struct PreparedOperation {
  enum class Kind : uint8_t { Create, Update, Insert, Remove, Delete };
  Kind kind = Kind::Create;
  int64_t tag = 0;     // create, update, delete: the view; insert, remove: the child
  int64_t parent = 0;  // insert, remove
  std::optional<int64_t> before;  // insert: null is last
  std::string viewClass;          // create
  boost::json::object props;      // create, update: as given
  std::optional<ViewProps> parsed;  // create: its props parsed
};

struct PreparedCommit {
  std::vector<PreparedOperation> operations;  // those before the first bad one
  // The first operation bad in itself, and the error ("operation N (name): …").
  std::optional<size_t> badIndex;
  std::string badMessage;
  size_t size() const { return operations.size(); }
};

// Any thread. Takes the operations apart (the props are moved out of them).
PreparedCommit prepareCommit(boost::json::array operations);

// The name of a prepared operation ("create", ...), for messages.
std::string_view operationName(PreparedOperation::Kind kind);

// "operation N (name): what".
std::string operationError(size_t index, std::string_view name, std::string_view what);

}  // namespace quorin::ui
