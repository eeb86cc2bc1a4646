#pragma once

#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/system_error.h"
#include "modules/key_value_store/store_error.h"

// The error records that the key-value store hands to the script.
namespace quorin::kverrors {

// The platform's plain description of a value that follows a message: a
// string as itself, a number in its shortest form (as a script prints it), a
// Boolean as 1 or 0 and null as "<null>" (as the phone's number and null
// objects describe themselves), an array or object as compact JSON text.
std::string describe(const boost::json::value& value);

// Form A, the store's own errors: {"message": message + described, "key":
// *key} ("key" only when given).
boost::json::object storeError(std::string_view message, std::string_view described,
                               const boost::json::value* key = nullptr);

// Form B, a system error as the script runtime converts it: "message" (the
// localized description), "code" ("E" + upper-case domain + decimal code),
// "domain", "userInfo" (a copy, or null when empty; an underlying error
// becomes a record of this form with the code in decimal and the message
// "underlying error") and "nativeStackIOS" (the native call stack where the
// record was made, one text a frame).
boost::json::object scriptError(const SystemError& error);

// The record the script receives for a store error: Form A with the
// message of its code, or Form B for a merge of a text that is not JSON.
boost::json::object recordOf(const StoreError& error);

// A record as it appears in log lines: compact JSON text.
std::string describeRecord(const boost::json::object& record);

}  // namespace quorin::kverrors
