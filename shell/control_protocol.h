#pragma once

#include <chrono>
#include <cstddef>

namespace quorin {

// The running app's control on the session bus: one object with one method,
//   Deliver(s eventLine) -> (s answerJson)
// which takes one line in the events-file format, delivers it under the idle
// rule and answers with the event's answer as JSON text (see EventAnswer).
// Only the bus's own user (and the app's) may call it. A refused call
// returns one of the errors below, its message the reason.
inline constexpr const char* kControlInterface = "org.quorin.Quorin.Control1";
inline constexpr const char* kControlObjectPath = "/org/quorin/Quorin/Control";
inline constexpr const char* kControlMethod = "Deliver";
// Screenshot() -> (ay png): the window's content as an opaque PNG in the
// display's pixels, once the frame in progress is laid out. The caller
// writes the file (the app writes nowhere a caller names).
inline constexpr const char* kScreenshotMethod = "Screenshot";
// The second method,
//   Tool(s requestJson) -> (s answerJson)
// runs one of the app's tools (`quorin ui tree`, `quorin tap`, ...) under the
// same idle rule: the request is a JSON object whose "tool" names it, the
// answer the tool's JSON object.
inline constexpr const char* kControlToolMethod = "Tool";
// The most a tool request may hold.
inline constexpr size_t kMaxToolRequestBytes = 64 * 1024;

// The line is not an event (its message: the reason, as an events file's
// line would be reported).
inline constexpr const char* kErrorBadEvent = "org.quorin.Quorin.Error.BadEvent";
// The caller is not the app's user.
inline constexpr const char* kErrorAccessDenied = "org.quorin.Quorin.Error.AccessDenied";
// The app stopped before the event was delivered: nothing happened, so the
// caller may start the app itself.
inline constexpr const char* kErrorNotDelivered = "org.quorin.Quorin.Error.NotDelivered";
// The app stopped after the event was delivered, before its answer came.
inline constexpr const char* kErrorStoppedBeforeAnswer = "org.quorin.Quorin.Error.StoppedBeforeAnswer";

// The app runs headless: nothing is drawn, so there is no screenshot.
inline constexpr const char* kErrorHeadless = "org.quorin.Quorin.Error.Headless";
// The window could not be rendered (its message: why).
inline constexpr const char* kErrorNotRendered = "org.quorin.Quorin.Error.NotRendered";
// The request is not a tool's (not a JSON object naming a tool the app has).
inline constexpr const char* kErrorBadRequest = "org.quorin.Quorin.Error.BadRequest";
// The tool ran and failed; its message says why (headless, no such view).
inline constexpr const char* kErrorToolFailed = "org.quorin.Quorin.Error.ToolFailed";

// How long a second launch and the tools wait for an answer by default.
inline constexpr std::chrono::seconds kDefaultAnswerTimeout{30};

}  // namespace quorin
