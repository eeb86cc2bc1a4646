/*
 * Reads the SocialAppID entry of the main bundle's info dictionary, and takes the scheme off a URL
 * when it has scheme syntax: a letter, then letters, digits, '+', '-' or '.'.
 */
#include "platform/system/social_app_id.h"

#include <cctype>

#include <boost/json/value.hpp>

#include "base/system_error.h"
#include "platform/system/main_bundle.h"

namespace quorin {

Result<std::optional<std::string>> socialAppIdOfBundle(const MainBundle& bundle) {
  std::optional<boost::json::value> value = bundle.objectForInfoDictionaryKey("SocialAppID");
  // A missing entry and a JSON null both mean no app id; they return an empty optional, not an
  // error.
  if (!value || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) {
    SystemError error;
    error.domain = std::string(kCocoaErrorDomain);
    error.code = kCocoaFileReadCorruptFileError;
    error.localizedDescription = "Info.json: SocialAppID is not a text";
    return error;
  }
  return std::optional<std::string>(std::string(value->as_string()));
}

std::optional<std::string> urlScheme(const std::string& url) {
  size_t colon = url.find(':');
  // For example, "social123:x" gives "social123", while ":x" and text without a colon give
  // nothing.
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return url.substr(0, colon);
}

}  // namespace quorin
