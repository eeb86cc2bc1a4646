#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/utf8.h"

namespace quorin::web {

// Reads the bytes a WebSocket server sends to this client (RFC 6455 frames)
// as they arrive, in pieces of any size, before libsoup sees them, and finds
// the first one that fails the connection (section 5 and 8.1): a reserved
// bit (no extension is negotiated), a reserved opcode, a masked frame, a
// control frame that is fragmented or longer than 125 bytes, a continuation
// with no message begun or a new message inside one, a 64-bit length with its
// top bit set (all close code 1002); a message whose fragments together
// exceed the size limit (1009); a text message that is not UTF-8, at the byte
// where it stops being so, or that ends inside a sequence (1007). One
// connection's bytes only; not thread-safe.
class WebSocketFrameChecker {
 public:
  struct Fault {
    uint16_t code = 0;  // 0: none
    std::string reason;
  };

  explicit WebSocketFrameChecker(uint64_t maxMessage) : maxMessage_(maxMessage) {}

  // Checks the next `size` bytes. Returns how many of them may go on: all of
  // them, or the bytes before the frame that holds the first fault (from the
  // start of this piece when that frame began in an earlier one); fault()
  // then says what it was, and every later call returns 0.
  size_t check(const uint8_t* data, size_t size);
  const Fault& fault() const { return fault_; }

 private:
  bool readHeader();
  bool refuse(uint16_t code, std::string reason);
  size_t failAt(size_t frameStart, uint16_t code, std::string reason);

  const uint64_t maxMessage_;
  Fault fault_;
  uint8_t header_[14] = {};
  size_t headerSize_ = 0;
  size_t headerNeeded_ = 2;
  uint64_t payloadLeft_ = 0;
  // The frame being read: a data frame's payload counts toward its message,
  // a text message's is UTF-8 checked; `final` ends the message.
  bool dataFrame_ = false;
  bool final_ = false;
  // The fragmented message in progress, if any.
  bool inMessage_ = false;
  bool text_ = false;
  uint64_t messageSize_ = 0;
  Utf8DecoderState utf8_;
};

}  // namespace quorin::web
