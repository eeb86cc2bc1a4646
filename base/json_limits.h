#pragma once

namespace quorin {

// How deeply JSON read from outside the host may nest (arrays and objects
// within each other): the events input, launch files, Info.json, stored
// values and the values the script passes to native code. Deeper input is
// refused as too deep.
inline constexpr int kMaxJsonDepth = 1000;

}  // namespace quorin
