#pragma once

#include <string>
#include <string_view>

namespace quorin {

// The name the system shows for a thread (top -H, /proc/<pid>/task/*/comm, a
// debugger) holds at most 15 bytes. A queue label that is longer loses its
// leading dotted parts first ("quorin.KeyValueStoreQueue" becomes
// "KeyValueStoreQu" only when the last part is still too long), so the part
// that tells queues apart stays.
inline constexpr size_t kMaxThreadNameLength = 15;
std::string systemThreadName(std::string_view label);

// Names the calling thread after `label` (see systemThreadName). Failures are
// ignored: a name is a debugging aid.
void nameCurrentThread(std::string_view label);

}  // namespace quorin
