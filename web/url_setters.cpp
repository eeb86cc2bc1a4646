#include <utility>

#include "web/percent_encoding.h"
#include "web/url.h"
#include "web/url_parser.h"

// The setters of the script's URL class. Each is the standard's setter:
// most run the basic URL parser on the URL with a state override; a value
// that does not fit changes nothing, or only what the parser changed before
// it stopped.

namespace quorin::web {
namespace {

// An opaque path loses its trailing spaces once nothing follows it, so that
// the URL still reads back the same ("sc:a #b" without its fragment would
// otherwise end in a space that the parser strips).
void stripTrailingSpacesFromOpaquePath(Url& url) {
  if (!url.hasOpaquePath || url.fragment || url.query) return;
  while (!url.opaquePath.empty() && url.opaquePath.back() == ' ') url.opaquePath.pop_back();
}

}  // namespace

bool setHref(Url& url, std::string_view value) {
  auto parsed = parseUrl(value);
  if (!parsed) return false;
  url = std::move(*parsed);
  return true;
}

void setProtocol(Url& url, std::string_view value) {
  std::string input(value);
  input.push_back(':');
  (void)parseWithStateOverride(url, input, UrlParserState::kSchemeStart);
}

void setUsername(Url& url, std::string_view value) {
  if (url.cannotHaveUsernamePasswordPort()) return;
  url.username = percentEncode(value, PercentEncodeSet::kUserinfo);
}

void setPassword(Url& url, std::string_view value) {
  if (url.cannotHaveUsernamePasswordPort()) return;
  url.password = percentEncode(value, PercentEncodeSet::kUserinfo);
}

void setHost(Url& url, std::string_view value) {
  if (url.hasOpaquePath) return;
  (void)parseWithStateOverride(url, value, UrlParserState::kHost);
}

void setHostname(Url& url, std::string_view value) {
  if (url.hasOpaquePath) return;
  (void)parseWithStateOverride(url, value, UrlParserState::kHostname);
}

void setPort(Url& url, std::string_view value) {
  if (url.cannotHaveUsernamePasswordPort()) return;
  if (value.empty()) {
    url.port.reset();
    return;
  }
  (void)parseWithStateOverride(url, value, UrlParserState::kPort);
}

void setPathname(Url& url, std::string_view value) {
  if (url.hasOpaquePath) return;
  url.pathSegments.clear();
  (void)parseWithStateOverride(url, value, UrlParserState::kPathStart);
}

void setSearch(Url& url, std::string_view value) {
  if (value.empty()) {
    url.query.reset();
    stripTrailingSpacesFromOpaquePath(url);
    return;
  }
  if (value.front() == '?') value.remove_prefix(1);
  url.query = "";
  (void)parseWithStateOverride(url, value, UrlParserState::kQuery);
}

void setHash(Url& url, std::string_view value) {
  if (value.empty()) {
    url.fragment.reset();
    stripTrailingSpacesFromOpaquePath(url);
    return;
  }
  if (value.front() == '#') value.remove_prefix(1);
  url.fragment = "";
  (void)parseWithStateOverride(url, value, UrlParserState::kFragment);
}

void setQueryFromSearchParams(Url& url, std::string_view serializedParams) {
  if (serializedParams.empty()) {
    url.query.reset();
    stripTrailingSpacesFromOpaquePath(url);
    return;
  }
  url.query = std::string(serializedParams);
}

}  // namespace quorin::web
