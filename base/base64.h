#pragma once

// Base64 with the standard alphabet (A-Z a-z 0-9 + /) and '=' padding, on
// GLib's coder. Pure functions; any thread.
//
// GLib's decoder skips every character outside the alphabet and reads an
// '=' wherever it stands, so a reader of outside text checks it by its own
// rule first (HTML's forgiving-base64 in web/base64.h, the development
// keychain file's in platform/device/keychain_file.cpp) and then decodes
// with base64DecodeStrict, which takes nothing but whole groups.

#include <optional>
#include <string>
#include <string_view>

namespace quorin {

// The Base64 of `bytes`, padded, without line breaks.
std::string base64Encode(std::string_view bytes);

// True for the 64 characters of the alphabet ('=' is not one of them).
bool isBase64Character(char c);

// The bytes of `text` when it is whole groups of four characters of the
// alphabet, the last of which may end in "=" or "=="; no value for any other
// text. Bits beyond the last whole byte are dropped, whatever they are.
std::optional<std::string> base64DecodeStrict(std::string_view text);

}  // namespace quorin
