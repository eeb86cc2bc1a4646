/*
 * Encodes Base64 and decodes it strictly, both through GLib's coder. base64DecodeStrict first
 * checks the length, the padding and the alphabet itself, so that g_base64_decode only ever sees
 * whole groups with nothing to skip.
 */
#include "base/base64.h"

#include <glib.h>

namespace quorin {

std::string base64Encode(std::string_view bytes) {
  g_autofree gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  return encoded ? std::string(encoded) : std::string();
}

bool isBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::optional<std::string> base64DecodeStrict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  // At most two trailing '=' count as padding; any other '=' fails the alphabet check below. For
  // example, "Y===" counts two, leaving "Y=", which fails.
  if (padding == 1 && text[text.size() - 2] == '=') ++padding;
  for (char c : text.substr(0, text.size() - padding)) {
    if (!isBase64Character(c)) return std::nullopt;
  }
  if (text.empty()) return std::string();
  // The check above leaves GLib nothing to skip; it needs a C string.
  const std::string terminated(text);
  gsize length = 0;
  g_autofree guchar* decoded = g_base64_decode(terminated.c_str(), &length);
  if (!decoded) return std::string();
  return std::string(reinterpret_cast<const char*>(decoded), length);
}

}  // namespace quorin
