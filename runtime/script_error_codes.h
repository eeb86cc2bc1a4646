#pragma once

#include <string_view>

// The codes of the errors the script sees on a rejected promise or in a
// callback's error record ("code"). Every room that answers the script
// takes its codes from here, so that one list says what a script can meet;
// the codes are part of the contract and never change.
//
// The key-value store's records carry no code of this list: their "message"
// (and, for a system error, a code made from its domain and number) is what
// the script reads (modules/key_value_store/kv_store_errors.h).
namespace quorin::script_error_codes {

// The runtime's own.
// A module method's arguments could not be passed to it.
inline constexpr std::string_view kInvalidArgument = "E_INVALID_ARGUMENT";
// A module has no method of that name.
inline constexpr std::string_view kUnknownMethod = "E_UNKNOWN_METHOD";
// A call's responder went without an answer.
inline constexpr std::string_view kNoReply = "E_NO_REPLY";
// A promise-style method answered with a callback reply.
inline constexpr std::string_view kBadReply = "E_BAD_REPLY";

// The modules'.
// A write to a key only its owner writes (Settings: deviceUID).
inline constexpr std::string_view kReadOnly = "E_READ_ONLY";
// A store the module keeps could not be read or written.
inline constexpr std::string_view kWriteFailed = "E_WRITE_FAILED";
// A watch on a file's changes could not be set up.
inline constexpr std::string_view kWatchFailed = "E_WATCH_FAILED";

}  // namespace quorin::script_error_codes
