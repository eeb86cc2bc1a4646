/*
 * Turns a background fetch result into the name that scripts, traces and answers use.
 */
#include "platform/system/background_fetch.h"

namespace quorin {

std::string_view fetchResultText(UIBackgroundFetchResult result) {
  switch (result) {
    case UIBackgroundFetchResult::NewData: return "newData";
    case UIBackgroundFetchResult::NoData: return "noData";
    case UIBackgroundFetchResult::Failed: return "failed";
  }
  // A value outside the three enumerators is reported as "noData".
  return "noData";
}

}  // namespace quorin
