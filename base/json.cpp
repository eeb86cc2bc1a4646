#include "base/json.h"

namespace quorin {

static_assert(kJsonTooDeepMessage == "nesting deeper than 1000 levels" && kMaxJsonDepth == 1000,
              "the message names the limit");

boost::json::value parseExternalJson(std::string_view text, boost::system::error_code& error, size_t* used,
                                     JsonStringBytes bytes) {
  boost::json::parse_options options;
  options.max_depth = kMaxJsonDepth;
  options.allow_invalid_utf8 = bytes == JsonStringBytes::kUnchecked;
  boost::json::parser parser({}, options);
  size_t consumed = parser.write(text.data(), text.size(), error);
  if (used != nullptr) *used = consumed;
  if (error) return nullptr;
  return parser.release();
}

std::string jsonErrorReason(const boost::system::error_code& error) {
  if (error == boost::json::error::too_deep) return std::string(kJsonTooDeepMessage);
  return error.message();
}

}  // namespace quorin
