#pragma once

#include <optional>
#include <string>

namespace quorin {

// file:// URLs, as GLib writes and reads them (g_filename_to_uri,
// g_filename_from_uri): the one conversion used for the bundle's location.

// The file:// URL of the absolute path `path`, each byte a URL path cannot
// hold as it is percent-encoded (space, '%', '#', '?', ';', non-ASCII, ...).
// Nothing when `path` is not absolute.
std::optional<std::string> fileUrlFromPath(const std::string& path);

// The path of a local file:// URL (no host, or "localhost"), its escapes
// decoded. Nothing when `url` is not one: another scheme, another host, a
// fragment ('#'), a bad escape, or an escape of NUL or '/'. A '?' is part of
// the path (a file URL has no query).
std::optional<std::string> pathFromFileUrl(const std::string& url);

}  // namespace quorin
