#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/json.h"
#include "base/utf8.h"

namespace quorin::script {

// Conversion between the engine's values and JSON values, the only form in
// which modules see script data. Everything here runs on the JavaScript
// thread, inside a call that holds the context.

// Script -> JSON. undefined and null become null; a number that is an
// integer within +-2^53 becomes int64, any other finite number a double, NaN
// and the infinities null (as JSON text writes them); arrays and objects are
// converted member by member (an object's enumerable properties). Returns no
// value and sets `error` for what JSON cannot hold: a function, a symbol, a
// big integer, text without a UTF-8 form (a lone surrogate), an object that
// contains itself, nesting deeper than kMaxJsonDepth, more than
// kMaxConvertedElements array elements in all (an array's length is checked
// before anything is made for it, so `new Array(2 ** 32 - 1)` is refused at
// once), or a property getter that throws.
inline constexpr size_t kMaxConvertedElements = size_t{1} << 22;
std::optional<boost::json::value> toJson(JSContextRef ctx, JSValueRef value, std::string* error);

// JSON -> script. int64/uint64 become numbers (exact up to 2^53), strings are
// decoded as jsStringFromUtf8 decodes them.
JSValueRef fromJson(JSContextRef ctx, const boost::json::value& value);

// A new script string (the caller releases it) from UTF-8 text: an invalid
// sequence becomes U+FFFD, and the generalized (WTF-8) form of a lone
// surrogate becomes that surrogate, so that text read with one gives the
// script the string it was.
JSStringRef jsStringFromUtf8(std::string_view text);

// Owns one JSStringRef.
class ScopedJSString {
 public:
  explicit ScopedJSString(JSStringRef string) : string_(string) {}
  explicit ScopedJSString(std::string_view utf8) : string_(jsStringFromUtf8(utf8)) {}
  ~ScopedJSString() {
    if (string_) JSStringRelease(string_);
  }
  ScopedJSString(const ScopedJSString&) = delete;
  ScopedJSString& operator=(const ScopedJSString&) = delete;
  JSStringRef get() const { return string_; }

 private:
  JSStringRef string_;
};

// Appends the UTF-8 form of `string` to `out`; a lone surrogate is replaced
// by U+FFFD or, with LoneSurrogate::kFail, makes it false.
bool jsStringToUtf8(JSStringRef string, LoneSurrogate lone, std::string& out);

// The text of a script value as String(value) gives it, with lone surrogates
// replaced by U+FFFD (for messages and logs, never for data).
std::string displayString(JSContextRef ctx, JSValueRef value);

// The UTF-8 form of a script string, each lone surrogate as U+FFFD: Web
// IDL's USVString, as the URL and Encoding standards take their text. A
// value that is not a string is the empty text (the preludes convert with
// String() first, where its errors reach the script).
std::string scalarValueString(JSContextRef ctx, JSValueRef value);

// The id that a clear or cancel call (clearTimeout, cancelAnimationFrame)
// names in its first argument: only a number from 1 to 2^53 names one, and it
// is not converted, so no script runs.
std::optional<uint64_t> namedId(JSContextRef ctx, size_t argc, const JSValueRef argv[]);

}  // namespace quorin::script
