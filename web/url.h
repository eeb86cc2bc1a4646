#pragma once

// URLs as the WHATWG URL Standard defines them (not RFC 3986): the URL
// record, the basic URL parser, the serializer, the origin, and what the
// script's `URL` class reads and writes. Pure functions on values; any
// thread.
//
// Text in and out is UTF-8. The script's strings are UTF-16 and may hold
// lone surrogates; the binding converts them to UTF-8 first, each lone
// surrogate becoming U+FFFD, which is what the standard's own first step
// (its "scalar value string" conversion) does. Invalid UTF-8 given here is
// read the same way: each ill-formed subpart as U+FFFD.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/host.h"

namespace quorin::web {

// A URL record. Components hold their percent-encoded ASCII form except
// where a comment says otherwise. Build one with parseUrl(); a record made
// by hand must keep the standard's invariants (a special scheme has a host;
// an opaque path has no host).
struct Url {
  std::string scheme;    // lower case, without ':'
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  std::optional<Host> host;
  std::optional<uint16_t> port;  // never the scheme's default port
  // "sc:xyz" has an opaque path (the text after the scheme, with C0
  // controls and non-ASCII percent-encoded); every other URL has a list of
  // segments.
  bool hasOpaquePath = false;
  std::string opaquePath;
  std::vector<std::string> pathSegments;
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  bool operator==(const Url&) const = default;

  // One of ftp, file, http, https, ws, wss.
  bool isSpecial() const;
  bool includesCredentials() const { return !username.empty() || !password.empty(); }
  // A URL without a host, with the empty host or of scheme file has no
  // username, password or port to set.
  bool cannotHaveUsernamePasswordPort() const;
};

// The default port of a special scheme (none for file and for any other).
std::optional<uint16_t> defaultPort(std::string_view scheme);
bool isSpecialScheme(std::string_view scheme);

// The standard's "URL parser" for UTF-8 input, against `base` when given.
// Returns no URL on failure (where the script's `new URL` throws a
// TypeError). Linear in the input's length, apart from what the host's UTS
// 46 processing costs; any input is safe (testing/url_invariants.h wraps
// it, with the setters, for a fuzz target).
std::optional<Url> parseUrl(std::string_view input, const Url* base = nullptr);

// The URL serializer: the `href`. With `excludeFragment` the '#' part is
// left out.
std::string serializeUrl(const Url& url, bool excludeFragment = false);

// The origin's serialization ("https://example.com:8080", or "null" for an
// opaque origin: file URLs, non-special schemes, blob URLs whose path is
// not an http(s) URL).
std::string serializeOrigin(const Url& url);

// The getters of the script's `URL` class, each returning what its
// attribute returns: "https:", "user", "pass", "example.com:8080",
// "example.com", "8080", "/a/b", "?q" ("" when there is no query or it is
// empty), "#f" (likewise).
std::string getProtocol(const Url& url);
std::string getHost(const Url& url);
std::string getHostname(const Url& url);
std::string getPort(const Url& url);
std::string getPathname(const Url& url);
std::string getSearch(const Url& url);
std::string getHash(const Url& url);

// The setters of the script's `URL` class, with the standard's state
// overrides. Each changes `url` as its attribute's setter does, which for
// most values that do not fit is nothing at all (no error): so they return
// nothing. The exception is href, which replaces the whole URL on success
// and returns false, changing nothing, when `value` does not parse (the
// binding throws a TypeError then). After setHref or setSearch the binding
// re-reads its URLSearchParams' list from the new query.
[[nodiscard]] bool setHref(Url& url, std::string_view value);
void setProtocol(Url& url, std::string_view value);
void setUsername(Url& url, std::string_view value);
void setPassword(Url& url, std::string_view value);
void setHost(Url& url, std::string_view value);
void setHostname(Url& url, std::string_view value);
void setPort(Url& url, std::string_view value);
void setPathname(Url& url, std::string_view value);
void setSearch(Url& url, std::string_view value);
void setHash(Url& url, std::string_view value);

// What a URLSearchParams object's "update steps" do to its URL: the list's
// serialization becomes the query (an empty one removes the query).
void setQueryFromSearchParams(Url& url, std::string_view serializedParams);

}  // namespace quorin::web
