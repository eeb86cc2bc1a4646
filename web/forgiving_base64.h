#pragma once

// HTML's atob() and btoa(): forgiving-base64 with the standard's error
// cases, on the host's Base64 coder (base/base64.h). Pure functions; any
// thread.

#include <optional>
#include <string>
#include <string_view>

namespace quorin::web {

// The standard's forgiving-base64 decode: ASCII white space (tab, line
// feed, form feed, carriage return, space) is removed; then a length that
// is a multiple of four may end in one or two '='; a length of 4n+1, a '='
// anywhere else or any character outside A-Z a-z 0-9 + / is a failure (no
// value). Bits left over after the last whole byte are dropped.
std::optional<std::string> forgivingBase64Decode(std::string_view data);

// atob(data): `data` is the script's string as UTF-8. Returns the decoded
// bytes as a UTF-8 string of the code points U+0000..U+00FF (one per byte,
// the standard's isomorphic decode), or no value where the script throws an
// InvalidCharacterError DOMException.
std::optional<std::string> atob(std::string_view data);

// btoa(data): `data` is the script's string as UTF-8. Each code point must
// be at most U+00FF (it is taken as one byte); otherwise returns no value,
// where the script throws an InvalidCharacterError DOMException.
std::optional<std::string> btoa(std::string_view data);

}  // namespace quorin::web
