#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/json.hpp>

namespace quorin {

// How deeply JSON read from outside the host may nest (arrays and objects
// within each other): the events input, launch files, Info.json, stored
// values, the keychain and preferences files, and the values the script
// passes to native code. One limit for all, so that what one reader takes
// another does not refuse; deeper input is refused with
// kJsonTooDeepMessage.
inline constexpr int kMaxJsonDepth = 1000;

// The reason given for input nested deeper than kMaxJsonDepth.
inline constexpr std::string_view kJsonTooDeepMessage = "nesting deeper than 1000 levels";

// What the parser makes of raw bytes inside strings: they must be UTF-8
// (the default), or they are taken as they are, for a caller that has
// checked the text itself and put the only other bytes there on purpose.
enum class JsonStringBytes { kUtf8, kUnchecked };

// Parses one whole JSON text from outside the host (strict JSON, UTF-8,
// nesting at most kMaxJsonDepth levels). On failure sets `error` and returns
// null; `used`, when given, receives how many bytes were read before the
// parser stopped.
boost::json::value parseExternalJson(std::string_view text, boost::system::error_code& error,
                                     size_t* used = nullptr, JsonStringBytes bytes = JsonStringBytes::kUtf8);

// The reason for a failure of parseExternalJson, in lower case:
// kJsonTooDeepMessage for input too deep, else the parser's message.
std::string jsonErrorReason(const boost::system::error_code& error);

}  // namespace quorin
