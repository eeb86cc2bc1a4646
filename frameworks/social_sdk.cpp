/*
 * Implements the embedded social SDK: it stores a tracking flag and decides which incoming URLs it
 * claims. The construction-time app id fixes the one scheme it accepts, and `openURL` compares
 * each URL's scheme with it regardless of case. `shared()` reaches the SDK through the shared
 * application, so an application must exist first.
 */
#include "frameworks/social_sdk.h"

#include <cctype>
#include <utility>

#include "runtime/host_environment.h"
#include "frameworks/application.h"
#include "base/trace.h"

namespace quorin {
namespace {

// Compares byte by byte after `std::tolower`. The cast to unsigned char keeps bytes above 0x7F out
// of tolower's undefined negative range. Strings of different length never match, so "social1234"
// fails against "social123" before any byte is compared.
bool equalIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

class EmbeddedSocialSdk final : public SocialSdk {
 public:
  // Builds the accepted scheme as the prefix followed by the id. For id "123" this gives
  // "social123".
  explicit EmbeddedSocialSdk(std::optional<std::string> appId) {
    // An empty id would make the bare scheme "social" ours; no id means no
    // URL.
    if (appId && !appId->empty()) handledScheme_ = std::string(kSocialUrlSchemePrefix) + *appId;
  }

  void setAdvertiserTrackingEnabled(bool enabled) override {
    advertiserTracking_ = enabled;
    Trace::record({{"op", "social.settings"}, {"advertiserTracking", enabled}});
  }

  bool isAdvertiserTrackingEnabled() const override { return advertiserTracking_; }

  bool didFinishLaunchingWithOptions(UIApplication&, const boost::json::value& launchOptions) override {
    Trace::record({{"op", "social.launch"}, {"launchOptions", launchOptions}});
    return true;
  }

  bool openURL(UIApplication&, const std::string& url, const boost::json::object&) override {
    std::optional<std::string> scheme = urlScheme(url);
    bool handled = handledScheme_ && scheme && equalIgnoringCase(*scheme, *handledScheme_);
    Trace::record({{"op", "social.openURL"}, {"url", url}, {"handled", handled}});
    return handled;
  }

 private:
  std::optional<std::string> handledScheme_;
  bool advertiserTracking_ = false;
};

}  // namespace

// Asserts, through `sharedApplication`, when no application is alive.
SocialSdk& SocialSdk::shared() { return UIApplication::sharedApplication().socialSdk(); }

std::unique_ptr<SocialSdk> newSocialSdk(std::optional<std::string> appId) {
  return std::make_unique<EmbeddedSocialSdk>(std::move(appId));
}

}  // namespace quorin
