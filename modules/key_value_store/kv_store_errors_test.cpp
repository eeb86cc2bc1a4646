/*
 * Checks that every StoreErrorCode becomes the record the script expects. The first test drives a
 * table of errors through recordOf and compares message, key presence and member count against
 * Form A. The second confirms that a merge of non-JSON text yields the parser's Form B record,
 * with the code built from the domain and number and with no key.
 */
#include "modules/key_value_store/kv_store_errors.h"

#include <string>

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace quorin {
namespace {

namespace json = boost::json;

// A fixed system failure. Its description() is the suffix expected after the messages of the codes
// that carry a cause.
SystemError diskFailure() {
  SystemError error;
  error.domain = std::string(kCocoaErrorDomain);
  error.code = kCocoaFileWriteOutOfSpaceError;
  error.localizedDescription = "out of space";
  return error;
}

// Each code of the core becomes the record the script has always seen: its
// message, the described item after it, and the key only where one was given.
TEST(StoreErrorRecordTest, EachCodeGivesItsRecord) {
  const std::string cause = diskFailure().description();
  // Each StoreError is initialized in field order: code, key, subject, cause, and the argument
  // name that the kArgumentNotList message quotes.
  const struct {
    const char* name;
    StoreError error;
    std::string message;
    bool hasKey;
  } cases[] = {
      {"key not text", {StoreErrorCode::kKeyNotText, json::value(7), json::value(7), std::nullopt, {}},
       "Invalid key - must be a string.  Key: 7", true},
      {"key empty", {StoreErrorCode::kKeyEmpty, json::value(""), json::value(""), std::nullopt, {}},
       "Invalid key - must be at least one character.  Key: ", true},
      {"value not text", {StoreErrorCode::kValueNotText, json::value("k"), json::value(true), std::nullopt, {}},
       "Invalid value - must be a string.  Value: 1", true},
      {"entry not a pair", {StoreErrorCode::kEntryNotPair, std::nullopt, json::parse(R"(["a"])"), std::nullopt, {}},
       R"(Entries must be arrays of the form [key: string, value: string], got: ["a"])", false},
      {"argument not a list", {StoreErrorCode::kArgumentNotList, std::nullopt, nullptr, std::nullopt, "keys"},
       "Invalid argument - keys must be an array, got: <null>", false},
      {"unknown operation", {StoreErrorCode::kUnknownOperation, std::nullopt, json::value("drop"), std::nullopt, {}},
       "Unknown operation: drop", false},
      {"merge value", {StoreErrorCode::kMergeValueNotObject, json::value("k"), json::value("[1]"), std::nullopt, {}},
       "Cannot merge - the value must be the text of a JSON object.  Value: [1]", true},
      {"merge stored", {StoreErrorCode::kMergeStoredNotObject, json::value("k"), json::value("2"), std::nullopt, {}},
       "Cannot merge - the stored value is not a JSON object.  Value: 2", true},
      {"encoding", {StoreErrorCode::kForeignEncoding, json::value("k"), json::value("10"), std::nullopt, {}},
       "Incorrect encoding of storage file: 10", true},
      {"read", {StoreErrorCode::kReadFailed, json::value("k"), nullptr, diskFailure(), {}},
       "Failed to read storage file." + cause, true},
      {"value write", {StoreErrorCode::kValueWriteFailed, json::value("k"), nullptr, diskFailure(), {}},
       "Failed to write value." + cause, true},
      {"manifest write", {StoreErrorCode::kManifestWriteFailed, std::nullopt, nullptr, diskFailure(), {}},
       "Failed to write manifest file." + cause, false},
      {"directory create", {StoreErrorCode::kDirectoryCreateFailed, std::nullopt, nullptr, diskFailure(), {}},
       "Failed to create storage directory." + cause, false},
      {"directory delete", {StoreErrorCode::kDirectoryDeleteFailed, std::nullopt, nullptr, diskFailure(), {}},
       "Failed to delete storage directory." + cause, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::object record = kverrors::recordOf(c.error);
    EXPECT_EQ(record.at("message").as_string(), c.message);
    // The key must appear exactly when the error has one. For the "entry not a pair" case no key
    // is given, so the record lacks "key".
    EXPECT_EQ(record.contains("key"), c.hasKey);
    if (c.hasKey) {
      EXPECT_EQ(record.at("key"), *c.error.key);
    }
    // A third member, such as a stray "code", would fail here even if the message matched.
    EXPECT_EQ(record.size(), c.hasKey ? 2u : 1u) << "Form A holds the message and the key only";
  }
}

// A merge of a text that is not JSON is the parser's system error, in Form B.
TEST(StoreErrorRecordTest, MergeOfNonJsonIsTheSystemErrorsRecord) {
  // The parser's error carries a key and subject in the call below, yet Form B must ignore both.
  SystemError parse;
  parse.domain = std::string(kCocoaErrorDomain);
  parse.code = kCocoaPropertyListReadCorruptError;
  parse.localizedDescription = "not JSON";
  json::object record =
      kverrors::recordOf({StoreErrorCode::kMergeNotJson, json::value("k"), json::value("{"), parse, {}});
  EXPECT_EQ(record.at("message").as_string(), "not JSON");
  // The expected code is "E", then the upper-cased domain, then the decimal code, exactly as
  // codeOf builds it.
  EXPECT_EQ(record.at("code").as_string(), "ENSCOCOAERRORDOMAIN3840");
  EXPECT_EQ(record.at("domain").as_string(), kCocoaErrorDomain);
  // scriptError never adds "key", so a key on the StoreError is dropped in Form B.
  EXPECT_FALSE(record.contains("key"));
}

}  // namespace
}  // namespace quorin
