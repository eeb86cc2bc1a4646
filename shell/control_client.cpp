#include "shell/control_client.h"

#include <gio/gio.h>

#include <cstdio>
#include <string>

#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "shell/control_protocol.h"

namespace quorin {

namespace {

// Calls `method` of the control on the app owning `busName`; the reply, or
// null with the outcome of the failed call in `failed` (its kind from the
// error's name).
GVariant* callControl(GDBusConnection* connection, const std::string& busName, const char* method,
                      GVariant* parameters, const GVariantType* replyType, std::chrono::milliseconds timeout,
                      DeliverOutcome& failed) {
  GError* error = nullptr;
  // No auto-start: a name nobody owns means no app runs.
  GVariant* reply = g_dbus_connection_call_sync(connection, busName.c_str(), kControlObjectPath, kControlInterface,
                                                method, parameters, replyType, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                static_cast<int>(timeout.count()), nullptr, &error);
  if (reply != nullptr) return reply;
  gchar* remote = g_dbus_error_get_remote_error(error);
  const std::string errorName = remote != nullptr ? remote : "";
  g_free(remote);
  g_dbus_error_strip_remote_error(error);
  failed.kind = DeliverOutcome::Kind::kFailed;
  failed.text = error->message;
  if (errorName == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      errorName == "org.freedesktop.DBus.Error.NameHasNoOwner") {
    failed.kind = DeliverOutcome::Kind::kNoApp;
  } else if (errorName == kErrorNotDelivered || errorName == "org.freedesktop.DBus.Error.UnknownObject" ||
             errorName == "org.freedesktop.DBus.Error.UnknownMethod") {
    // An app that is stopping has withdrawn its object but still holds the
    // name.
    failed.kind = DeliverOutcome::Kind::kNotDelivered;
  } else if (errorName == kErrorBadEvent || errorName == kErrorAccessDenied || errorName == kErrorBadRequest) {
    failed.kind = DeliverOutcome::Kind::kRefused;
  } else if (errorName == kErrorToolFailed) {
    failed.kind = DeliverOutcome::Kind::kToolFailed;
  } else if (errorName == kErrorHeadless) {
    failed.kind = DeliverOutcome::Kind::kHeadless;
  } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
             errorName == "org.freedesktop.DBus.Error.Timeout") {
    gchar* seconds = g_strdup_printf("%g", static_cast<double>(timeout.count()) / 1000.0);
    failed.text = std::string("no answer within ") + seconds + " s";
    g_free(seconds);
  } else if (errorName == "org.freedesktop.DBus.Error.NoReply") {
    failed.text = "the app stopped before it answered";
  }
  g_error_free(error);
  return nullptr;
}

// One call of the control's `method` with one text argument and a text answer.
DeliverOutcome callControlWithText(GDBusConnection* connection, const std::string& busName, const char* method,
                                   const std::string& argument, std::chrono::milliseconds timeout) {
  DeliverOutcome outcome;
  GVariant* reply = callControl(connection, busName, method, g_variant_new("(s)", argument.c_str()),
                                G_VARIANT_TYPE("(s)"), timeout, outcome);
  if (reply == nullptr) return outcome;
  const gchar* answer = nullptr;
  g_variant_get(reply, "(&s)", &answer);
  outcome = DeliverOutcome{DeliverOutcome::Kind::kAnswered, answer};
  g_variant_unref(reply);
  return outcome;
}

}  // namespace

DeliverOutcome deliverToRunningApp(GDBusConnection* connection, const std::string& busName,
                                   const std::string& eventLine, std::chrono::milliseconds timeout) {
  return callControlWithText(connection, busName, kControlMethod, eventLine, timeout);
}

DeliverOutcome callToolOfRunningApp(GDBusConnection* connection, const std::string& busName,
                                    const std::string& requestJson, std::chrono::milliseconds timeout) {
  return callControlWithText(connection, busName, kControlToolMethod, requestJson, timeout);
}

DeliverOutcome screenshotOfRunningApp(GDBusConnection* connection, const std::string& busName,
                                      std::chrono::milliseconds timeout) {
  DeliverOutcome outcome;
  GVariant* reply =
      callControl(connection, busName, kScreenshotMethod, nullptr, G_VARIANT_TYPE("(ay)"), timeout, outcome);
  if (reply == nullptr) return outcome;
  GVariant* bytes = g_variant_get_child_value(reply, 0);
  gsize size = 0;
  const void* data = g_variant_get_fixed_array(bytes, &size, 1);
  outcome = DeliverOutcome{DeliverOutcome::Kind::kAnswered, std::string(static_cast<const char*>(data), size)};
  g_variant_unref(bytes);
  g_variant_unref(reply);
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
    case DeliverOutcome::Kind::kHeadless:
    case DeliverOutcome::Kind::kToolFailed:
      std::fprintf(stderr, "quorin: the URL did not reach the running app (%s): %s\n", busName.c_str(),
                   outcome.text.c_str());
      return kExitFailed;
    case DeliverOutcome::Kind::kNoApp:
    case DeliverOutcome::Kind::kNotDelivered:
      break;
  }
  return std::nullopt;
}

}  // namespace quorin
