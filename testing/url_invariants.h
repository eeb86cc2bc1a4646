#pragma once

// The URL code's invariants as one pure check: any bytes in, a verdict out.
// The URL fuzz target and the conformance test run it. Any thread.

#include <string_view>

namespace quorin::web::testing {

// Splits `data` at its first two NUL bytes into an input, a base and a
// setter value; parses the base, then the input against it; checks the
// serializer's round trip (the href parses back to the same URL); then runs
// every setter with the value on a copy and checks the round trip again.
// Returns false when an invariant breaks. Never crashes on any input.
bool checkUrlInvariants(std::string_view data);

}  // namespace quorin::web::testing
