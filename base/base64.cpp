#include "base/base64.h"

#include <glib.h>

#include <memory>

namespace quorin {

std::string base64Encode(std::string_view bytes) {
  std::unique_ptr<gchar, decltype(&g_free)> encoded(
      g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), &g_free);
  return encoded ? std::string(encoded.get()) : std::string();
}

bool isBase64Character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::optional<std::string> base64DecodeStrict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (padding == 1 && text[text.size() - 2] == '=') ++padding;
  for (char c : text.substr(0, text.size() - padding)) {
    if (!isBase64Character(c)) return std::nullopt;
  }
  if (text.empty()) return std::string();
  // The check above leaves GLib nothing to skip; it needs a C string.
  const std::string terminated(text);
  gsize length = 0;
  std::unique_ptr<guchar, decltype(&g_free)> decoded(g_base64_decode(terminated.c_str(), &length), &g_free);
  if (!decoded) return std::string();
  return std::string(reinterpret_cast<const char*>(decoded.get()), length);
}

}  // namespace quorin
