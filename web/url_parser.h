#pragma once

// The basic URL parser with a state override: what the URL setters use to
// change one part of an existing URL. Internal to web/; the script-facing
// API is url.h.

#include <string_view>

#include "web/url.h"

namespace quorin::web {

// The basic URL parser's states.
enum class UrlParserState {
  kSchemeStart, kScheme, kNoScheme, kSpecialRelativeOrAuthority, kPathOrAuthority,
  kRelative, kRelativeSlash, kSpecialAuthoritySlashes, kSpecialAuthorityIgnoreSlashes,
  kAuthority, kHost, kHostname, kPort, kFile, kFileSlash, kFileHost,
  kPathStart, kPath, kOpaquePath, kQuery, kFragment,
};

// Runs the basic URL parser on `input` with `url` given and `stateOverride`
// as the starting state. Changes `url` in place in the standard's order, so
// a failure part way may leave earlier changes (as the standard does).
// Returns false on failure. Tabs and newlines in `input` are removed;
// leading and trailing spaces are kept (they are only stripped when a new
// URL is parsed).
bool parseWithStateOverride(Url& url, std::string_view input, UrlParserState stateOverride);

// The standard's "shorten a URL's path".
void shortenPath(Url& url);

}  // namespace quorin::web
