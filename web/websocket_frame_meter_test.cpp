#include "web/websocket_frame_meter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorin::web {
namespace {

// A masked client frame of `opcode` with `size` payload bytes.
std::vector<uint8_t> frame(uint8_t opcode, size_t size) {
  std::vector<uint8_t> bytes{static_cast<uint8_t>(0x80 | opcode)};
  if (size < 126) {
    bytes.push_back(static_cast<uint8_t>(0x80 | size));
  } else if (size < 65536) {
    bytes.insert(bytes.end(), {0x80 | 126, static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)});
  } else {
    bytes.push_back(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(size >> shift));
  }
  bytes.insert(bytes.end(), {0x12, 0x34, 0x56, 0x78});  // the mask
  bytes.insert(bytes.end(), size, 0xAA);
  return bytes;
}

// Whatever the pieces the socket takes the bytes in, only data payloads
// count: the three length forms, a ping and a close in between, an empty frame.
TEST(WebSocketFrameMeterTest, CountsDataPayloadsWhateverThePieces) {
  std::vector<uint8_t> stream;
  for (auto [opcode, size] : std::vector<std::pair<uint8_t, size_t>>{
           {0x1, 5}, {0x9, 4}, {0x2, 200}, {0x2, 0}, {0x2, 70000}, {0xA, 125}, {0x8, 2}}) {
    std::vector<uint8_t> one = frame(opcode, size);
    stream.insert(stream.end(), one.begin(), one.end());
  }
  for (size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{4096}, stream.size()}) {
    WebSocketFrameMeter meter;
    uint64_t counted = 0;
    for (size_t at = 0; at < stream.size(); at += piece) {
      counted += meter.consume(stream.data() + at, std::min(piece, stream.size() - at));
    }
    EXPECT_EQ(counted, 5u + 200u + 70000u) << "pieces of " << piece;
  }
}

// Bytes count as they go: half a payload written is half counted.
TEST(WebSocketFrameMeterTest, CountsAPayloadAsItLeaves) {
  std::vector<uint8_t> bytes = frame(0x2, 1000);
  WebSocketFrameMeter meter;
  EXPECT_EQ(meter.consume(bytes.data(), 8), 0u);  // the header (2 + 2 + 4 bytes)
  EXPECT_EQ(meter.consume(bytes.data() + 8, 500), 500u);
  EXPECT_EQ(meter.consume(bytes.data() + 508, bytes.size() - 508), 500u);
}

}  // namespace
}  // namespace quorin::web
