#pragma once

#include <cstddef>
#include <cstdint>

namespace quorin::web {

// Reads the bytes a WebSocket client writes to its connection (RFC 6455
// frames, masked) as they leave, in order and in pieces of any size, and
// tells how many of them were payload of data frames: what the script's
// `bufferedAmount` counts down. Control frames (close, ping, pong) and frame
// headers do not count. One connection's bytes only; not thread-safe.
class WebSocketFrameMeter {
 public:
  // The data-frame payload bytes among these `size` bytes.
  uint64_t consume(const uint8_t* data, size_t size);

 private:
  uint8_t header_[14] = {};
  size_t headerSize_ = 0;
  size_t headerNeeded_ = 2;
  uint64_t payloadLeft_ = 0;
  bool dataFrame_ = false;
};

}  // namespace quorin::web
