/*
 * Relays incoming URLs to the script and answers the script's request for the launch URL. A
 * process-wide live-instance holder links the static openURLWithOptions to the current router: the
 * constructor registers the router, and both the destructor and invalidate clear it. getInitialURL
 * reads only the launch options copied in at construction. It prefers the launch URL key and falls
 * back to the web page URL of a web-browsing user activity.
 */
#include "modules/linking/link_router.h"

#include <optional>
#include <utility>

#include "runtime/live_instance.h"
#include "runtime/script_error_codes.h"

namespace quorin {
namespace {

constexpr std::string_view kURLKey = "UIApplicationLaunchOptionsURLKey";
constexpr std::string_view kUserActivityDictionaryKey = "UIApplicationLaunchOptionsUserActivityDictionaryKey";
constexpr std::string_view kUserActivityTypeKey = "UIApplicationLaunchOptionsUserActivityTypeKey";
constexpr std::string_view kUserActivityKey = "UIApplicationLaunchOptionsUserActivityKey";
constexpr std::string_view kBrowsingWebActivityType = "NSUserActivityTypeBrowsingWeb";

// Allocated once and never freed, so a router that clears itself while the program exits still
// finds the holder.
LiveInstance<LinkRouter>& liveRouter() {
  static auto* live = new LiveInstance<LinkRouter>();
  return *live;
}

// Gives null both when the key is missing and when the member is not text, so callers treat a
// wrong type exactly like an absent member.
const boost::json::string* textMember(const boost::json::object& object, std::string_view key) {
  const boost::json::value* member = object.if_contains(key);
  return member == nullptr ? nullptr : member->if_string();
}

// The web-page URL of the web-browsing user activity in `options`, if any.
std::optional<std::string> webActivityURL(const boost::json::object& options) {
  const boost::json::value* entry = options.if_contains(kUserActivityDictionaryKey);
  const boost::json::object* dictionary = entry == nullptr ? nullptr : entry->if_object();
  if (dictionary == nullptr) return std::nullopt;
  const boost::json::string* type = textMember(*dictionary, kUserActivityTypeKey);
  // The dictionary's outer type and the activity's own activityType must both equal the
  // browsing-web type; if either differs, the result is null.
  if (type == nullptr || *type != kBrowsingWebActivityType) return std::nullopt;
  const boost::json::value* activityEntry = dictionary->if_contains(kUserActivityKey);
  const boost::json::object* activity = activityEntry == nullptr ? nullptr : activityEntry->if_object();
  if (activity == nullptr) return std::nullopt;
  const boost::json::string* activityType = textMember(*activity, "activityType");
  const boost::json::string* webpageURL = textMember(*activity, "webpageURL");
  if (activityType == nullptr || *activityType != kBrowsingWebActivityType || webpageURL == nullptr) {
    return std::nullopt;
  }
  return std::string(*webpageURL);
}

std::optional<std::string> initialURL(const boost::json::value& launchOptions) {
  const boost::json::object* options = launchOptions.if_object();
  if (options == nullptr) return std::nullopt;
  // A URL member that is not text, such as the number 5, falls through to the user activity
  // instead of ending the search.
  if (const boost::json::string* url = textMember(*options, kURLKey)) return std::string(*url);
  return webActivityURL(*options);
}

}  // namespace

LinkRouter::LinkRouter(boost::json::value launchOptions)
    : launchOptions_(std::move(launchOptions)), queue_(newSerialQueue("quorin.Linking")) {
  // The newest router becomes live, replacing any older router still registered.
  liveRouter().set(this);
}

// Clearing with `this` leaves a newer live router in place, as the replacement test shows; the
// destructor also covers a router that was never invalidated.
LinkRouter::~LinkRouter() { liveRouter().clear(this); }

bool LinkRouter::openURLWithOptions(const std::string& url, const boost::json::object& /*options*/) {
  // The return value does not depend on whether a router was live.
  liveRouter().with([&](LinkRouter& router) { router.publishURL(url); });
  return true;
}

void LinkRouter::publishURL(const std::string& url) {
  sendEvent("url", boost::json::object{{"url", url}});
}

std::vector<MethodSpec> LinkRouter::methods() const {
  return {{"getInitialURL", MethodKind::Promise}};
}

void LinkRouter::invoke(std::string_view method, boost::json::array /*arguments*/, Responder responder) {
  if (method != "getInitialURL") {
    // Every operation of this module is promise-style.
    responder.reject(script_error_codes::kUnknownMethod, "Linking has no operation " + std::string(method) + ".");
    return;
  }
  std::optional<std::string> url = initialURL(launchOptions_);
  // Resolves with JSON null when neither source yields a URL.
  responder.resolve(url ? boost::json::value(*url) : boost::json::value(nullptr));
}

void LinkRouter::invalidate() { liveRouter().clear(this); }

std::unique_ptr<ScriptModule> newLinkRouter(const ModuleContext& context) {
  return std::make_unique<LinkRouter>(context.launchOptions);
}

}  // namespace quorin
