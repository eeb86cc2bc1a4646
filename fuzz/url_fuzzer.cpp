// The URL parser, its serializer and its setters (see testing/url_invariants.h).

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_check.h"
#include "testing/url_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QUORIN_FUZZ_CHECK(quorin::web::testing::checkUrlInvariants(quorin::fuzzing::bytesOf(data, size)));
  return 0;
}
