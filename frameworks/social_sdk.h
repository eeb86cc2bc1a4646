#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/result.h"
#include "platform/system/social_app_id.h"

namespace quorin {

class MainBundle;
class UIApplication;

// The social SDK embedded in the app: its shared settings, its launch hook and
// its URL hook. Each call is written to the trace. Main-thread only.
class SocialSdk {
 public:
  SocialSdk() = default;
  SocialSdk(const SocialSdk&) = delete;
  SocialSdk& operator=(const SocialSdk&) = delete;
  virtual ~SocialSdk() = default;

  // The shared application's SDK.
  static SocialSdk& shared();

  // ---- shared settings ------------------------------------------------------
  // Traces {"op":"social.settings","advertiserTracking":enabled}.
  virtual void setAdvertiserTrackingEnabled(bool enabled) = 0;
  virtual bool isAdvertiserTrackingEnabled() const = 0;

  // ---- application hooks ----------------------------------------------------
  // The launch hook, given the launch options as the app received them (null
  // or an object). Traces {"op":"social.launch","launchOptions":…}. Answers
  // true.
  virtual bool didFinishLaunchingWithOptions(UIApplication& application,
                                             const boost::json::value& launchOptions) = 0;
  // The URL hook: true when the SDK has handled `url`, which it does exactly
  // for the URLs whose scheme is "social" followed by the app id (as
  // kSocialUrlSchemePrefix + id), compared without case, and for no other
  // scheme. Traces {"op":"social.openURL","url":…,"handled":B}.
  virtual bool openURL(UIApplication& application, const std::string& url,
                       const boost::json::object& options) = 0;
};

// The SDK for the app id `appId`; without one it handles no URL.
std::unique_ptr<SocialSdk> newSocialSdk(std::optional<std::string> appId);

}  // namespace quorin
