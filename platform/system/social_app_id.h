#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quorin {

class MainBundle;

// The social SDK's part of the main bundle, read without the SDK (the
// command-line tools and the desktop entry need it too).

// What the SDK's URL scheme starts with; the app id follows.
inline constexpr std::string_view kSocialUrlSchemePrefix = "social";

// The app id from the main bundle's "SocialAppID" entry: nothing when absent;
// an error with a one-line reason when it is not a text.
Result<std::optional<std::string>> socialAppIdOfBundle(const MainBundle& bundle);

// The scheme of `url` (the text before the first ':', when it is a valid
// scheme), or nothing.
std::optional<std::string> urlScheme(const std::string& url);

}  // namespace quorin
