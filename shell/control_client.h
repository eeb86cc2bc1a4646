#pragma once

#include <chrono>
#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace quorin {

// What came of handing one event line to the running app.
struct DeliverOutcome {
  enum class Kind {
    kAnswered,      // `text` is the answer (JSON text)
    kNoApp,         // nobody owns the name
    kNotDelivered,  // the app stopped before delivering it (nothing happened)
    kRefused,       // the app refused the line (or the tool request); `text` is the reason
    kToolFailed,    // the tool ran and failed; `text` is the reason
    kFailed,        // the bus failed, the app stopped before answering, or no answer in time
    kHeadless,      // (Screenshot) the app draws nothing; `text` is the reason
  };
  Kind kind = Kind::kFailed;
  std::string text;  // the answer, or the reason
};

// Calls the control's Deliver on the app owning `busName` and waits up to
// `timeout` for the answer. Blocks the calling thread: for the tools and a
// second launch, never for the running app.
DeliverOutcome deliverToRunningApp(GDBusConnection* connection, const std::string& busName,
                                   const std::string& eventLine, std::chrono::milliseconds timeout);

// Asks the app owning `busName` for its window's content (Screenshot) and
// waits up to `timeout`: kAnswered with the PNG's bytes in `text`, kHeadless
// when the app runs headless, kFailed with the reason when the window could
// not be rendered; the other kinds as for deliverToRunningApp. Blocks.
DeliverOutcome screenshotOfRunningApp(GDBusConnection* connection, const std::string& busName,
                                      std::chrono::milliseconds timeout);
// Calls the control's Tool with `requestJson` on the app owning `busName`,
// as deliverToRunningApp does.
DeliverOutcome callToolOfRunningApp(GDBusConnection* connection, const std::string& busName,
                                    const std::string& requestJson, std::chrono::milliseconds timeout);

// Hands a launch URL to the app running under `busName` as an openURL event,
// as a second launch does: the app's answer printed on stdout (exit status
// 0); the app's refusal (2) or a failed hand-off (1) reported on stderr.
// Returns no status when nobody took the URL (no app, or one that is
// stopping): nothing was printed, and the caller may become the app itself.
// Blocks, like deliverToRunningApp.
std::optional<int> handOverLaunchURL(GDBusConnection* connection, const std::string& busName, const std::string& url);

}  // namespace quorin
