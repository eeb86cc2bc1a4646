#pragma once

#include <optional>
#include <string>

#include <boost/json/value.hpp>

#include "base/result.h"
#include "base/system_error.h"

namespace quorin {

// What went wrong in a store operation, as the store's core knows it: which
// rule or which step failed, the key concerned, the item the error is about
// and the system's error underneath. The core says nothing of how a script
// is told; the store module turns each into the script's error record
// (modules/key_value_store/kv_store_errors.h).
enum class StoreErrorCode {
  // The checks of the script's arguments. `subject`: the offending item.
  kKeyNotText,          // a key that is not text (`key` is it too)
  kKeyEmpty,            // an empty key (`key` is it too)
  kValueNotText,        // a value that is not text, for `key`
  kEntryNotPair,        // an entry that is not a list of two, [key, value]
  kArgumentNotList,     // a call's first argument is not a list (`argumentName` says which)
  kUnknownOperation,    // `subject` is the operation's name
  // Merging. `subject`: the given value (kMergeValueNotObject) or the stored
  // text (kMergeStoredNotObject); `cause` for kMergeNotJson: the parser's.
  kMergeValueNotObject,
  kMergeStoredNotObject,
  kMergeNotJson,
  // The disk. `cause`: the file system's error (for kForeignEncoding,
  // `subject` is the number of the encoding found instead).
  kForeignEncoding,
  kReadFailed,
  kValueWriteFailed,
  kManifestWriteFailed,
  kDirectoryCreateFailed,
  kDirectoryDeleteFailed,
};

struct StoreError {
  StoreErrorCode code;
  // The key concerned, as the script gave it (any JSON value), when one is.
  std::optional<boost::json::value> key;
  boost::json::value subject;
  std::optional<SystemError> cause;
  // kArgumentNotList: "keys" or "entries".
  std::string argumentName;
};

template <typename T>
using StoreResult = Result<T, StoreError>;
using StoreStatus = BasicStatus<StoreError>;

}  // namespace quorin
