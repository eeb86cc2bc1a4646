/*
 * Client side of the app's session-bus control. deliverToRunningApp makes one blocking Deliver
 * call and sorts the reply or D-Bus error into a DeliverOutcome kind with a readable text.
 * handOverLaunchURL wraps a URL in an openURL event line, sends it through deliverToRunningApp and
 * turns the outcome into an exit status, or into no status when nobody took it.
 */
#include "shell/control_client.h"

#include <gio/gio.h>

#include <cstdio>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "shell/control_protocol.h"

namespace quorin {

DeliverOutcome deliverToRunningApp(GDBusConnection* connection, const std::string& busName,
                                   const std::string& eventLine, std::chrono::milliseconds timeout) {
  g_autoptr(GError) error = nullptr;
  // No auto-start: a name nobody owns means no app runs.
  g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
      connection, busName.c_str(), kControlObjectPath, kControlInterface, kControlMethod,
      g_variant_new("(s)", eventLine.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      static_cast<int>(timeout.count()), nullptr, &error);
  if (reply != nullptr) {
    const gchar* answer = nullptr;
    g_variant_get(reply, "(&s)", &answer);
    return DeliverOutcome{DeliverOutcome::Kind::kAnswered, answer};
  }
  // Starts as kFailed, the kind kept for any error not matched below, with the stripped message as
  // its text.
  DeliverOutcome outcome;
  // The remote error name must be read before stripping, which removes it from the message.
  g_autofree gchar* remote = g_dbus_error_get_remote_error(error);
  const std::string errorName = remote != nullptr ? remote : "";
  g_dbus_error_strip_remote_error(error);
  outcome.text = error->message;
  if (errorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      errorName == "org.freedesktop.DBus.Error.NameHasNoOwner") {
    // The name is not owned, so the caller may launch the app itself.
    outcome.kind = DeliverOutcome::Kind::kNoApp;
  } else if (errorName == kErrorNotDelivered || errorName == "org.freedesktop.DBus.Error.UnknownObject" ||
             errorName == "org.freedesktop.DBus.Error.UnknownMethod") {
    // An app that is stopping has withdrawn its object but still holds the
    // name.
    outcome.kind = DeliverOutcome::Kind::kNotDelivered;
  } else if (errorName == kErrorBadEvent || errorName == kErrorAccessDenied) {
    outcome.kind = DeliverOutcome::Kind::kRefused;
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
             errorName == "org.freedesktop.DBus.Error.Timeout") {
    // With the default 30000 ms timeout this prints "30"; 1500 ms would print "1.5".
    g_autofree gchar* seconds = g_strdup_printf("%g", static_cast<double>(timeout.count()) / 1000.0);
    outcome.text = std::string("no answer within ") + seconds + " s";
  } else if (errorName == "org.freedesktop.DBus.Error.NoReply") {
    outcome.text = "the app stopped before it answered";
  }
  return outcome;
}

std::optional<int> handOverLaunchURL(GDBusConnection* connection, const std::string& busName, const std::string& url) {
  constexpr int kExitHandedOver = 0;
  constexpr int kExitFailed = 1;
  constexpr int kExitRefused = 2;
  const std::string line = boost::json::serialize(boost::json::object{{"type", "openURL"}, {"url", url}});
  DeliverOutcome outcome =
      deliverToRunningApp(connection, busName, line, std::chrono::milliseconds(kDefaultAnswerTimeout));
  switch (outcome.kind) {
    case DeliverOutcome::Kind::kAnswered:
      std::fprintf(stdout, "%s\n", outcome.text.c_str());
      std::fflush(stdout);
      return kExitHandedOver;
    case DeliverOutcome::Kind::kRefused:
      std::fprintf(stderr, "quorin: the running app (%s) refused the URL: %s\n", busName.c_str(), outcome.text.c_str());
      return kExitRefused;
    case DeliverOutcome::Kind::kFailed:
      std::fprintf(stderr, "quorin: the URL did not reach the running app (%s): %s\n", busName.c_str(),
                   outcome.text.c_str());
      return kExitFailed;
    case DeliverOutcome::Kind::kNoApp:
    // No app took the URL and nothing was printed; the switch falls through to return no status.
    case DeliverOutcome::Kind::kNotDelivered:
      break;
  }
  return std::nullopt;
}

}  // namespace quorin
