// The URL parser, its serializer and its setters (see web/url_fuzzing.h).

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "web/url_fuzzing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QUORIN_FUZZ_CHECK(quorin::web::checkUrlInvariants(quorin::fuzzing::bytesOf(data, size)));
  return 0;
}
