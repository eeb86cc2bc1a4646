#pragma once

// Hexadecimal digits, the host's one encoder and decoder of them. Pure
// functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorin {

enum class HexCase { kLower, kUpper };

// The digit for `value` (0 to 15).
inline char hexDigit(unsigned value, HexCase letters = HexCase::kLower) {
  return (letters == HexCase::kLower ? "0123456789abcdef" : "0123456789ABCDEF")[value & 0xF];
}

// Appends two digits per byte, the high half first.
inline void appendHex(std::string& out, std::string_view bytes, HexCase letters = HexCase::kLower) {
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out.push_back(hexDigit(byte >> 4, letters));
    out.push_back(hexDigit(byte & 0xF, letters));
  }
}

// Two digits per byte, the high half first.
inline std::string hexEncode(std::string_view bytes, HexCase letters = HexCase::kLower) {
  std::string hex;
  hex.reserve(2 * bytes.size());
  appendHex(hex, bytes, letters);
  return hex;
}

// The value of one hexadecimal digit (either case), or -1 for any other
// character.
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace quorin
