#include "base/file_url.h"

#include <glib.h>

#include <cstring>

namespace quorin {

std::optional<std::string> fileUrlFromPath(const std::string& path) {
  gchar* url = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (url == nullptr) return std::nullopt;
  std::string text(url);
  g_free(url);
  return text;
}

std::optional<std::string> pathFromFileUrl(const std::string& url) {
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(url.c_str(), &host, nullptr);
  bool local = host == nullptr || std::strcmp(host, "localhost") == 0;
  std::optional<std::string> result;
  if (path != nullptr && local) result = std::string(path);
  g_free(host);
  g_free(path);
  return result;
}

}  // namespace quorin
