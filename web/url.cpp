/*
 * Holds the scheme table behind isSpecialScheme and defaultPort, and builds the string forms of a
 * Url record: the full serialization, the origin and the attribute getters. All of them only read
 * the record's fields, and appendPath is shared by the serializer and getPathname so that both
 * render paths the same way.
 */
#include "web/url.h"

#include <array>
#include <utility>

namespace quorin::web {
namespace {

// -1 marks file as special but without a default port, so isSpecialScheme("file") is true while
// defaultPort("file") gives nothing.
constexpr std::array<std::pair<std::string_view, int>, 6> kSpecialSchemes{{
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
}};

// An opaque path is copied as it stands; otherwise each segment gets a leading '/', so {"a",""}
// gives "/a/" and an empty list gives "".
void appendPath(std::string& out, const Url& url) {
  if (url.hasOpaquePath) {
    out += url.opaquePath;
    return;
  }
  for (const std::string& segment : url.pathSegments) {
    out.push_back('/');
    out += segment;
  }
}

}  // namespace

bool isSpecialScheme(std::string_view scheme) {
  for (const auto& [name, port] : kSpecialSchemes)
    if (name == scheme) return true;
  return false;
}

std::optional<uint16_t> defaultPort(std::string_view scheme) {
  for (const auto& [name, port] : kSpecialSchemes)
    if (name == scheme && port >= 0) return static_cast<uint16_t>(port);
  return std::nullopt;
}

bool Url::isSpecial() const { return isSpecialScheme(scheme); }

bool Url::cannotHaveUsernamePasswordPort() const {
  return !host || host->kind == HostKind::kEmpty || scheme == "file";
}

std::string serializeUrl(const Url& url, bool excludeFragment) {
  std::string out = url.scheme;
  out.push_back(':');
  if (url.host) {
    out += "//";
    if (url.includesCredentials()) {
      out += url.username;
      if (!url.password.empty()) {
        out.push_back(':');
        out += url.password;
      }
      out.push_back('@');
    }
    out += url.host->serialized;
    if (url.port) {
      out.push_back(':');
      out += std::to_string(*url.port);
    }
  }
  // "web+demo:/.//not-a-host/": without the "/." the path's empty first
  // segment would read back as an authority.
  if (!url.host && !url.hasOpaquePath && url.pathSegments.size() > 1 && url.pathSegments[0].empty()) out += "/.";
  appendPath(out, url);
  if (url.query) {
    out.push_back('?');
    out += *url.query;
  }
  if (!excludeFragment && url.fragment) {
    out.push_back('#');
    out += *url.fragment;
  }
  return out;
}

std::string serializeOrigin(const Url& url) {
  if (url.scheme == "blob") {
    auto inner = parseUrl(getPathname(url));
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return serializeOrigin(*inner);
    return "null";
  }
  if (url.scheme == "file" || !url.isSpecial() || !url.host) return "null";
  std::string out = url.scheme + "://" + url.host->serialized;
  if (url.port) out += ":" + std::to_string(*url.port);
  return out;
}

std::string getProtocol(const Url& url) { return url.scheme + ":"; }

std::string getHost(const Url& url) {
  if (!url.host) return "";
  if (!url.port) return url.host->serialized;
  return url.host->serialized + ":" + std::to_string(*url.port);
}

std::string getHostname(const Url& url) { return url.host ? url.host->serialized : ""; }

std::string getPort(const Url& url) { return url.port ? std::to_string(*url.port) : ""; }

std::string getPathname(const Url& url) {
  std::string out;
  appendPath(out, url);
  return out;
}

std::string getSearch(const Url& url) {
  if (!url.query || url.query->empty()) return "";
  return "?" + *url.query;
}

std::string getHash(const Url& url) {
  if (!url.fragment || url.fragment->empty()) return "";
  return "#" + *url.fragment;
}

}  // namespace quorin::web
