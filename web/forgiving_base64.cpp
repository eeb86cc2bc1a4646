/*
 * Implements forgiving-base64 decoding and HTML's atob and btoa over the host Base64 coder.
 * Decoding strips white space and optional padding, checks the length and alphabet itself, then
 * re-pads to whole groups so the strict decoder accepts it.
 */
#include "web/forgiving_base64.h"

#include "base/base64.h"
#include "base/utf8.h"

namespace quorin::web {
namespace {

bool isAsciiWhitespace(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace

std::optional<std::string> forgivingBase64Decode(std::string_view data) {
  std::string text;
  text.reserve(data.size() + 2);
  for (char c : data)
    if (!isAsciiWhitespace(c)) text.push_back(c);
  if (text.size() % 4 == 0) {
    // Padding is only dropped from a whole group, so "YQ=" keeps its '=' and is refused by the
    // alphabet check.
    if (!text.empty() && text.back() == '=') text.pop_back();
    if (!text.empty() && text.back() == '=') text.pop_back();
  }
  // With padding gone, 4n+1 characters cannot hold a whole byte, so "Y" fails.
  if (text.size() % 4 == 1) return std::nullopt;
  for (char c : text)
    if (!isBase64Character(c)) return std::nullopt;
  // Whole groups of four: put the padding back.
  while (text.size() % 4 != 0) text.push_back('=');
  return base64DecodeStrict(text);
}

std::optional<std::string> atob(std::string_view data) {
  auto bytes = forgivingBase64Decode(data);
  if (!bytes) return std::nullopt;
  std::string out;
  out.reserve(bytes->size());
  // Isomorphic decode: each byte becomes one code point, so 0xFF comes out as "\xC3\xBF".
  for (char byte : *bytes) appendUtf8(out, static_cast<unsigned char>(byte));
  return out;
}

std::optional<std::string> btoa(std::string_view data) {
  std::string bytes;
  bytes.reserve(data.size());
  for (char32_t c : decodeUtf8Lossy(data)) {
    // A lone surrogate from the script arrives as U+FFFD and is refused here too.
    if (c > 0xFF) return std::nullopt;
    bytes.push_back(static_cast<char>(c));
  }
  return base64Encode(bytes);
}

}  // namespace quorin::web
