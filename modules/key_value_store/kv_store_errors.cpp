/*
 * Turns store errors into the JSON records the script receives and the text of log lines. describe
 * renders a value as it follows a message, and storeError joins the two into Form A. scriptError
 * converts a SystemError into Form B, recursing into underlying errors and attaching a native
 * stack at each level. recordOf dispatches on a StoreError's code to one of these two forms, and
 * describeRecord gives a record's compact JSON for logs.
 */
#include "modules/key_value_store/kv_store_errors.h"

#include <execinfo.h>

#include <cctype>
#include <cstdlib>
#include <memory>

#include "modules/key_value_store/kv_store_format.h"

namespace quorin::kverrors {

// Only strings and Booleans differ from their JSON text: strings go unquoted and Booleans become
// digits. So "k" gives k, true gives 1 and null gives <null>, while ["a"] gives the compact text
// ["a"].
std::string describe(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return "<null>";
    case boost::json::kind::bool_:
      return value.get_bool() ? "1" : "0";
    case boost::json::kind::string:
      return std::string(value.get_string());
    default:
      return kvformat::toJson(value);
  }
}

boost::json::object storeError(std::string_view message, std::string_view described,
                               const boost::json::value* key) {
  // Reserving the joined length first means building the message takes one allocation.
  std::string text;
  text.reserve(message.size() + described.size());
  text.append(message).append(described);
  boost::json::object record;
  record["message"] = text;
  // With a null key pointer the record holds "message" alone, so Form A always has one or two
  // members.
  if (key != nullptr) record["key"] = *key;
  return record;
}

namespace {

boost::json::array nativeStack() {
  // Cheap enough for an error path: a few dozen return addresses and their
  // symbol names, without demangling.
  void* frames[32];
  // At most 32 frames are captured. Deeper calls are cut to the innermost 32.
  int count = ::backtrace(frames, 32);
  // backtrace_symbols returns one malloc'd block holding every frame's string, so a single free
  // through the unique_ptr releases all of them.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
  boost::json::array stack;
  for (int i = 0; i < count; ++i) {
    // If symbol lookup failed and returned null, each frame still gets a placeholder text. The
    // stack's length then matches the frame count.
    if (symbols) {
      stack.emplace_back(symbols.get()[i]);
    } else {
      stack.emplace_back("<frame " + std::to_string(i) + ">");
    }
  }
  return stack;
}

// Upper-cases the domain byte by byte and appends the decimal code. For example, domain "abc" with
// code 5 gives "EABC5".
std::string codeOf(const SystemError& error) {
  std::string code = "E";
  for (char c : error.domain) code += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return code + std::to_string(error.code);
}

boost::json::object convert(const SystemError& error, std::string code, std::string message) {
  boost::json::object record;
  record["message"] = message;
  record["code"] = code;
  record["domain"] = error.domain;
  // userInfo is null only when there is neither user info nor an underlying error. Otherwise it is
  // a copy, so adding NSUnderlyingError leaves the SystemError unchanged.
  if (error.userInfo.empty() && !error.underlying) {
    record["userInfo"] = nullptr;
  } else {
    boost::json::object userInfo = error.userInfo;
    if (error.underlying) {
      // The recursion gives the underlying record a bare decimal code without the "E" prefix, a
      // fixed message, and its own native stack.
      userInfo["NSUnderlyingError"] =
          convert(*error.underlying, std::to_string(error.underlying->code), "underlying error");
    }
    record["userInfo"] = std::move(userInfo);
  }
  record["nativeStackIOS"] = nativeStack();
  return record;
}

}  // namespace

boost::json::object scriptError(const SystemError& error) {
  return convert(error, codeOf(error), error.localizedDescription);
}

boost::json::object recordOf(const StoreError& error) {
  // The key pointer stays valid while `error` lives, which covers the storeError calls below.
  const boost::json::value* key = error.key ? &*error.key : nullptr;
  // The cause's description is built only by the codes that print it. A missing cause gives an
  // empty suffix.
  auto cause = [&error] { return error.cause ? error.cause->description() : std::string(); };
  switch (error.code) {
    case StoreErrorCode::kKeyNotText:
      return storeError("Invalid key - must be a string.  Key: ", describe(error.subject), key);
    case StoreErrorCode::kKeyEmpty:
      return storeError("Invalid key - must be at least one character.  Key: ", describe(error.subject), key);
    case StoreErrorCode::kValueNotText:
      return storeError("Invalid value - must be a string.  Value: ", describe(error.subject), key);
    case StoreErrorCode::kEntryNotPair:
      return storeError("Entries must be arrays of the form [key: string, value: string], got: ",
                        describe(error.subject), key);
    case StoreErrorCode::kArgumentNotList:
      return storeError("Invalid argument - " + error.argumentName + " must be an array, got: ",
                        describe(error.subject), key);
    case StoreErrorCode::kUnknownOperation:
      return storeError("Unknown operation: ", describe(error.subject), key);
    case StoreErrorCode::kMergeValueNotObject:
      return storeError("Cannot merge - the value must be the text of a JSON object.  Value: ",
                        describe(error.subject), key);
    case StoreErrorCode::kMergeStoredNotObject:
      return storeError("Cannot merge - the stored value is not a JSON object.  Value: ", describe(error.subject),
                        key);
    case StoreErrorCode::kMergeNotJson:
      // With a cause, this Form B record carries no "key", even when the error has one. Without a
      // cause, it is a Form A record with an empty message.
      return error.cause ? scriptError(*error.cause) : storeError("", "", key);
    case StoreErrorCode::kForeignEncoding:
      return storeError("Incorrect encoding of storage file: ", describe(error.subject), key);
    case StoreErrorCode::kReadFailed:
      return storeError("Failed to read storage file.", cause(), key);
    case StoreErrorCode::kValueWriteFailed:
      return storeError("Failed to write value.", cause(), key);
    case StoreErrorCode::kManifestWriteFailed:
      return storeError("Failed to write manifest file.", cause(), key);
    case StoreErrorCode::kDirectoryCreateFailed:
      return storeError("Failed to create storage directory.", cause(), key);
    case StoreErrorCode::kDirectoryDeleteFailed:
      return storeError("Failed to delete storage directory.", cause(), key);
  }
  // Reached only for a code value outside the enumerators. It yields an empty message and the key.
  return storeError("", "", key);
}

std::string describeRecord(const boost::json::object& record) {
  return kvformat::toJson(record);
}

}  // namespace quorin::kverrors
