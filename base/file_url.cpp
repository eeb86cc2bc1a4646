#include "base/file_url.h"

#include <glib.h>

#include <cstring>

namespace quorin {

std::optional<std::string> fileUrlFromPath(const std::string& path) {
  g_autofree gchar* url = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (url == nullptr) return std::nullopt;
  return std::string(url);
}

std::optional<std::string> pathFromFileUrl(const std::string& url) {
  g_autofree gchar* host = nullptr;
  g_autofree gchar* path = g_filename_from_uri(url.c_str(), &host, nullptr);
  // A URL naming another host gives no path, even when GLib decoded one.
  bool local = host == nullptr || std::strcmp(host, "localhost") == 0;
  if (path == nullptr || !local) return std::nullopt;
  return std::string(path);
}

}  // namespace quorin
