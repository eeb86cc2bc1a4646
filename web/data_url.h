#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "web/shared_bytes.h"

namespace quorin::web {

// What Fetch's data: URL processor makes of a data: URL.
struct DataUrl {
  std::string mimeType;  // serialised MIME type ("text/plain;charset=US-ASCII" by default)
  SharedBytes body;
};

// Fetch's data: URL processor. `url` is the URL's serialisation (as the URL
// parser gives it; a fragment is ignored) and starts with "data:" in any
// case. No value when the URL is not a valid data: URL (no comma, bad
// Base64): the request is then a network failure.
std::optional<DataUrl> processDataUrl(std::string_view url);

}  // namespace quorin::web
