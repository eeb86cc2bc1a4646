/*
 * Counts outgoing data-frame payload bytes without checking anything, carrying a partly read
 * header or the payload still due from one consume call to the next.
 */
#include "web/websocket_frame_meter.h"

#include <algorithm>

namespace quorin::web {

uint64_t WebSocketFrameMeter::consume(const uint8_t* data, size_t size) {
  uint64_t counted = 0;
  while (size > 0) {
    if (payloadLeft_ > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(payloadLeft_, size));
      if (dataFrame_) counted += n;
      payloadLeft_ -= n;
      data += n;
      size -= n;
      continue;
    }
    header_[headerSize_++] = *data++;
    --size;
    if (headerSize_ == 2) {
      uint8_t length7 = header_[1] & 0x7F;
      size_t extended = length7 == 126 ? 2 : (length7 == 127 ? 8 : 0);
      // The 4-byte mask key is part of the header: a masked 1000-byte frame has 2 + 2 + 4 = 8
      // header bytes before any payload counts.
      headerNeeded_ = 2 + extended + ((header_[1] & 0x80) ? 4 : 0);
    }
    if (headerSize_ < 2 || headerSize_ < headerNeeded_) continue;
    uint8_t length7 = header_[1] & 0x7F;
    uint64_t length = length7;
    if (length7 >= 126) {
      size_t bytes = length7 == 126 ? 2 : 8;
      length = 0;
      for (size_t i = 0; i < bytes; ++i) length = (length << 8) | header_[2 + i];
    }
    dataFrame_ = (header_[0] & 0x08) == 0;  // opcodes 0-7: continuation, text, binary
    payloadLeft_ = length;
    headerSize_ = 0;
    headerNeeded_ = 2;
  }
  return counted;
}

}  // namespace quorin::web
