#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

// A broken invariant in a fuzz target: says which and aborts, so that
// libFuzzer keeps the input as a crash.
#define QUORIN_FUZZ_CHECK(condition)                                                   \
  do {                                                                                 \
    if (!(condition)) {                                                                \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                    \
    }                                                                                  \
  } while (false)

namespace quorin::fuzzing {

inline std::string_view bytesOf(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace quorin::fuzzing
