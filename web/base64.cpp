/*
 * Decodes and encodes base64 through GLib, using lenient decoding rules: ASCII whitespace is
 * dropped, trailing padding may be left off, and any other character outside the alphabet rejects
 * the input. atob and btoa wrap these for text. atob passes each decoded byte to appendUtf8 as a
 * code point. btoa takes the code points from decodeUtf8Lossy and accepts only those up to 0xFF,
 * each as one byte.
 */
#include "web/base64.h"

#include <glib.h>

#include <memory>

#include "base/utf8.h"

namespace quorin::web {
namespace {

bool isBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool isAsciiWhitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

std::optional<std::string> forgivingBase64Decode(std::string_view data) {
  std::string text;
  text.reserve(data.size() + 2);
  for (char c : data)
    if (!isAsciiWhitespace(c)) text.push_back(c);
  // Padding is stripped only from a whole group, so "QQ==" becomes "QQ", while "QQ=" keeps its '='
  // and then fails the alphabet check.
  if (text.size() % 4 == 0) {
    if (!text.empty() && text.back() == '=') text.pop_back();
    if (!text.empty() && text.back() == '=') text.pop_back();
  }
  // One leftover character cannot make a byte, so for example a five-character body such as
  // "QUJDR" is rejected.
  if (text.size() % 4 == 1) return std::nullopt;
  for (char c : text)
    if (!isBase64Character(c)) return std::nullopt;
  // GLib's decoder wants whole groups of four: put the padding back.
  while (text.size() % 4 != 0) text.push_back('=');
  gsize length = 0;
  std::unique_ptr<guchar, decltype(&g_free)> decoded(g_base64_decode(text.c_str(), &length), &g_free);
  // A null result from GLib gives an empty string, not a failure.
  if (!decoded) return std::string();
  return std::string(reinterpret_cast<const char*>(decoded.get()), length);
}

std::string base64Encode(std::string_view bytes) {
  std::unique_ptr<gchar, decltype(&g_free)> encoded(
      g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), &g_free);
  return encoded ? std::string(encoded.get()) : std::string();
}

std::optional<std::string> atob(std::string_view data) {
  auto bytes = forgivingBase64Decode(data);
  if (!bytes) return std::nullopt;
  std::string out;
  out.reserve(bytes->size());
  for (char byte : *bytes) appendUtf8(out, static_cast<unsigned char>(byte));
  return out;
}

std::optional<std::string> btoa(std::string_view data) {
  std::string bytes;
  bytes.reserve(data.size());
  for (char32_t c : decodeUtf8Lossy(data)) {
    // Any code point above 0xFF fails the whole call, so no partial encoding is returned.
    if (c > 0xFF) return std::nullopt;
    bytes.push_back(static_cast<char>(c));
  }
  return base64Encode(bytes);
}

}  // namespace quorin::web
