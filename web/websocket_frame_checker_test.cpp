/*
 * Feeds each case's frames to a checker with a 1000-byte message limit in pieces of several sizes
 * and checks that exactly the frames before the first fault pass, with that fault's close code.
 * frame builds server frames in all three length forms, joined concatenates them, and each Case
 * names the close code expected and how many leading frames are good.
 */
#include "web/websocket_frame_checker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorin::web {
namespace {

using Bytes = std::vector<uint8_t>;

// A server frame: first byte `first` (FIN, RSV bits, opcode), the payload,
// masked when asked (a server must not).
Bytes frame(uint8_t first, const std::string& payload, bool masked = false) {
  Bytes bytes{first};
  const uint8_t mask = masked ? 0x80 : 0;
  size_t size = payload.size();
  // Under 126 the length sits in the second byte; up to 65535 it follows a 126 marker in two
  // bytes, beyond that a 127 marker in eight, high byte first.
  if (size < 126) {
    bytes.push_back(static_cast<uint8_t>(mask | size));
  } else if (size < 65536) {
    bytes.insert(bytes.end(), {static_cast<uint8_t>(mask | 126), static_cast<uint8_t>(size >> 8),
                               static_cast<uint8_t>(size)});
  } else {
    bytes.push_back(mask | 127);
    for (int shift = 56; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(size >> shift));
  }
  // A set mask bit needs a four-byte key before the payload.
  if (masked) bytes.insert(bytes.end(), {0, 0, 0, 0});
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

Bytes joined(const std::vector<Bytes>& frames) {
  Bytes all;
  for (const Bytes& one : frames) all.insert(all.end(), one.begin(), one.end());
  return all;
}

constexpr uint8_t kFinText = 0x81, kFinBinary = 0x82, kText = 0x01, kBinary = 0x02, kContinue = 0x00,
                  kFinContinue = 0x80, kFinPing = 0x89;
// The limit cases use single frames of 1000 and 1001 bytes, and fragments totalling 1000 then
// 1001.
constexpr uint64_t kLimit = 1000;

struct Case {
  const char* name;
  std::vector<Bytes> frames;
  uint16_t code;      // 0: all of it passes
  // Also the index of the faulty frame in frames when code is not 0.
  size_t goodFrames;  // the frames before the faulty one
};

const std::string kSplitEuro = "\xE2\x82";  // the first two bytes of U+20AC

const Case kCases[] = {
    {"good_text_binary_and_ping", {frame(kFinText, "h\xC3\xA9llo"), frame(kFinPing, "p"), frame(kFinBinary, "\xFF")}, 0, 3},
    {"text_fragments_splitting_a_sequence",
     {frame(kText, "a" + kSplitEuro), frame(kFinPing, ""), frame(kFinContinue, "\xAC" "b")}, 0, 3},
    {"invalid_utf8_fails_at_its_message",
     {frame(kFinText, "ok"), frame(kFinText, "bad \xFF"), frame(kFinText, "next")}, 1007, 1},
    {"text_ending_inside_a_sequence", {frame(kFinText, "ok"), frame(kFinText, "cut " + kSplitEuro)}, 1007, 1},
    {"binary_is_not_utf8_checked", {frame(kFinBinary, "\xFF\xFE")}, 0, 1},
    {"reserved_opcode", {frame(kFinText, "ok"), frame(0x83, "x"), frame(kFinText, "next")}, 1002, 1},
    {"reserved_control_opcode", {frame(0x8B, "")}, 1002, 0},
    {"rsv1_set", {frame(kFinText, "ok"), frame(0xC1, "x")}, 1002, 1},
    {"rsv3_set", {frame(0x92, "x")}, 1002, 0},
    {"masked_frame_from_the_server", {frame(kFinText, "ok"), frame(kFinText, "x", true)}, 1002, 1},
    {"fragmented_control_frame", {frame(0x09, "p")}, 1002, 0},
    {"long_control_frame", {frame(kFinPing, std::string(126, 'p'))}, 1002, 0},
    {"continuation_without_a_message", {frame(kFinContinue, "x")}, 1002, 0},
    {"new_message_inside_a_fragmented_one", {frame(kText, "a"), frame(kFinText, "b")}, 1002, 1},
    {"one_frame_at_the_limit", {frame(kFinBinary, std::string(kLimit, 'x'))}, 0, 1},
    {"one_frame_over_the_limit", {frame(kFinBinary, std::string(kLimit + 1, 'x'))}, 1009, 0},
    {"fragments_over_the_limit",
     {frame(kBinary, std::string(600, 'x')), frame(kContinue, std::string(300, 'x')),
      frame(kFinContinue, std::string(101, 'x'))},
     1009, 2},
    {"fragments_at_the_limit_then_another_message",
     {frame(kBinary, std::string(600, 'x')), frame(kFinContinue, std::string(400, 'x')), frame(kFinText, "ok")}, 0, 3},
};

class WebSocketFrameCheckerTest : public ::testing::TestWithParam<Case> {};

// Whatever the pieces the bytes come in, everything before the faulty
// frame passes, nothing after it, and the fault has its close code.
TEST_P(WebSocketFrameCheckerTest, PassesTheFramesBeforeTheFirstFault) {
  const Case& c = GetParam();
  const Bytes stream = joined(c.frames);
  size_t before = 0;
  for (size_t i = 0; i < c.goodFrames; ++i) before += c.frames[i].size();
  // Pieces of 1, 2 and 5 bytes cut headers, payloads and UTF-8 sequences at different points; the
  // whole stream checks a single call.
  for (size_t piece : {size_t{1}, size_t{2}, size_t{5}, stream.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    WebSocketFrameChecker checker(kLimit);
    size_t passed = 0;
    for (size_t at = 0; at < stream.size(); at += piece) {
      size_t size = std::min(piece, stream.size() - at);
      size_t admitted = checker.check(stream.data() + at, size);
      passed += admitted;
      // A short count means a fault was found, so nothing more is fed.
      if (admitted < size) break;
    }
    EXPECT_EQ(checker.fault().code, c.code) << checker.fault().reason;
    if (c.code == 0) {
      EXPECT_EQ(passed, stream.size());
    } else {
      // The faulty frame's first bytes may have passed in earlier pieces,
      // never a whole frame of it, and nothing after it.
      EXPECT_GE(passed, before);
      // For fragments_over_the_limit, before is 604 + 304 = 908; in pieces of 1 the third frame's
      // first header byte passes while its header is incomplete and the next call returns 0, so
      // passed is 909, while one whole-stream call returns 908.
      EXPECT_LT(passed, before + c.frames[c.goodFrames].size());
      // Any later bytes are refused once fault() is set.
      EXPECT_EQ(checker.check(stream.data(), 1), 0u) << "bytes after a fault";
    }
  }
}

// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Frames, WebSocketFrameCheckerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quorin::web
