#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace quorin {

// The push service's limit on a payload, in bytes.
inline constexpr size_t kMaxPushPayloadBytes = 4096;

// The events a push of `payload` delivers to an app in the foreground, as
// events-file lines. The payload is checked as the push service checks it: a
// JSON object with an `aps` object, at most kMaxPushPayloadBytes (leading and
// trailing white space not counted); otherwise the error's description is the
// reason. When `aps` holds an `alert`, the notification is first presented: a
// `willPresent` line of a remote notification made from the payload (a new
// identifier; title, subtitle and body from `alert`, a text alert being the
// body; `badge`, `sound`, `category` as the category identifier, `thread-id`
// as the thread identifier; the payload as user info), then the
// `remoteNotification` line; without an alert only the latter. Any thread.
Result<std::vector<std::string>> pushEventLines(std::string_view payload);

}  // namespace quorin
