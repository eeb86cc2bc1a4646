#pragma once

#include <functional>
#include <string_view>

namespace quorin {

// The result a background fetch reports to the system.
enum class UIBackgroundFetchResult { NewData, NoData, Failed };
// Its name in scripts, traces and answers: "newData", "noData", "failed".
std::string_view fetchResultText(UIBackgroundFetchResult result);
// The system's one-shot callback of a delivered remote notification.
using FetchCompletionHandler = std::function<void(UIBackgroundFetchResult)>;

}  // namespace quorin
