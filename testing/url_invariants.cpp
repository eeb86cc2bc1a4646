/*
 * Checks the URL invariants for arbitrary input. The data is split on NULs into an input, a base
 * and a setter value, and the input is parsed against the base. Every URL that parses must survive
 * a serialize, parse and serialize round trip, both as parsed and after each setter.
 */
#include "testing/url_invariants.h"

#include "web/form_urlencoded.h"
#include "web/url.h"

namespace quorin::web::testing {
namespace {

// The href of a URL must parse back to the same record.
bool roundTrips(const Url& url) {
  const auto again = parseUrl(serializeUrl(url));
  // Records are compared by their href text; a reparse that fails counts as a broken invariant.
  return again && serializeUrl(*again) == serializeUrl(url);
}

}  // namespace

bool checkUrlInvariants(std::string_view data) {
  auto take = [&data]() {
    const size_t nul = data.find('\0');
    std::string_view part = data.substr(0, nul);
    // Without a NUL the rest becomes empty, so data with no NULs has an empty base and value.
    data = nul == std::string_view::npos ? std::string_view() : data.substr(nul + 1);
    return part;
  };
  const std::string_view input = take();
  const std::string_view baseText = take();
  const std::string_view value = data;

  const auto base = parseUrl(baseText);
  const auto url = parseUrl(input, base ? &*base : nullptr);
  // Input that does not parse breaks no invariant.
  if (!url) return true;
  if (!roundTrips(*url)) return false;
  (void)serializeOrigin(*url);
  (void)SearchParams(getSearch(*url)).toString();

  void (*const setters[])(Url&, std::string_view) = {setProtocol, setUsername, setPassword, setHost, setHostname,
                                                      setPort,     setPathname, setSearch,  setHash};
  for (auto set : setters) {
    Url copy = *url;
    set(copy, value);
    if (!roundTrips(copy)) return false;
  }
  return true;
}

}  // namespace quorin::web::testing
