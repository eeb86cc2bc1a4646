// One line of the events file: an event, a blank line or a refusal with a
// reason, never anything else.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "shell/event_line.h"

using namespace quorin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  EventLine line = parseEventLine(fuzzing::bytesOf(data, size));
  QUORIN_FUZZ_CHECK(!(line.event && !line.errorMessage.empty()));
  return 0;
}
