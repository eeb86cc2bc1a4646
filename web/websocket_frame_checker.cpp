/*
 * Finds the first fault in a server's incoming WebSocket bytes, keeping its place in member state
 * so a header, payload or UTF-8 sequence may be split across any number of check calls. check
 * gathers each header byte into header_, hands the whole header to readHeader for the frame and
 * message rules, and feeds text payloads through utf8_; refuse or failAt stores the fault and
 * check returns where its frame starts.
 */
#include "web/websocket_frame_checker.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace quorin::web {

namespace {

constexpr uint16_t kProtocolError = 1002;
constexpr uint16_t kInvalidData = 1007;
constexpr uint16_t kMessageTooBig = 1009;

// Opcodes 8 to 15 have bit 3 set and are control frames; isKnown passes only 8, 9 and 10 of them.
bool isControl(uint8_t opcode) { return (opcode & 0x08) != 0; }
bool isKnown(uint8_t opcode) { return opcode <= 2 || (opcode >= 8 && opcode <= 10); }

}  // namespace

// Returns the faulty frame's start within the current piece, which check hands back as the count
// of bytes that may go on.
size_t WebSocketFrameChecker::failAt(size_t frameStart, uint16_t code, std::string reason) {
  fault_ = Fault{code, std::move(reason)};
  return frameStart;
}

bool WebSocketFrameChecker::refuse(uint16_t code, std::string reason) {
  fault_ = Fault{code, std::move(reason)};
  return false;
}

// The header is whole: checks it. False when it fails the connection.
bool WebSocketFrameChecker::readHeader() {
  const uint8_t first = header_[0];
  const uint8_t opcode = first & 0x0F;
  final_ = (first & 0x80) != 0;
  if ((first & 0x70) != 0) return refuse(kProtocolError, "a frame with a reserved bit set");
  if (!isKnown(opcode)) return refuse(kProtocolError, "a frame with a reserved opcode");
  if ((header_[1] & 0x80) != 0) return refuse(kProtocolError, "a masked frame from the server");
  const uint8_t length7 = header_[1] & 0x7F;
  uint64_t length = length7;
  if (length7 >= 126) {
    size_t bytes = length7 == 126 ? 2 : 8;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = (length << 8) | header_[2 + i];
    if (length7 == 127 && (length >> 63) != 0) return refuse(kProtocolError, "a frame length over 2^63");
  }
  payloadLeft_ = length;
  dataFrame_ = !isControl(opcode);
  if (!dataFrame_) {
    if (!final_ || length > 125) return refuse(kProtocolError, "a fragmented or long control frame");
    return true;
  }
  if (opcode == 0 && !inMessage_) return refuse(kProtocolError, "a continuation frame with no message");
  if (opcode != 0 && inMessage_) return refuse(kProtocolError, "a new message inside a fragmented one");
  if (opcode != 0) {
    inMessage_ = true;
    text_ = opcode == 1;
    messageSize_ = 0;
    utf8_ = Utf8DecoderState();
  }
  // A subtraction, so a length near 2^63 cannot overflow; messageSize_ never exceeds maxMessage_.
  // With a limit of 1000, fragments of 600 and 300 leave 100: a third of 101 fails, one of 100
  // passes.
  if (length > maxMessage_ - messageSize_) {
    return refuse(kMessageTooBig, "a message over " + std::to_string(maxMessage_) + " bytes");
  }
  messageSize_ += length;
  return true;
}

size_t WebSocketFrameChecker::check(const uint8_t* data, size_t size) {
  if (fault_.code != 0) return 0;
  size_t frameStart = 0;  // of the frame being read, in this piece
  size_t at = 0;
  while (at < size) {
    // A frame begins here; one begun in an earlier piece keeps frameStart at 0.
    if (headerSize_ == 0 && payloadLeft_ == 0) frameStart = at;
    if (headerSize_ > 0 || payloadLeft_ == 0) {
      header_[headerSize_++] = data[at++];
      if (headerSize_ == 2) {
        uint8_t length7 = header_[1] & 0x7F;
        // Two bytes, plus 2 or 8 of extended length, plus 4 of mask key: a second byte of 0xFE
        // gives 2 + 2 + 4 = 8.
        headerNeeded_ = 2 + (length7 == 126 ? 2 : (length7 == 127 ? 8 : 0)) + ((header_[1] & 0x80) ? 4 : 0);
      }
      if (headerSize_ < 2 || headerSize_ < headerNeeded_) continue;
      headerSize_ = 0;
      headerNeeded_ = 2;
      if (!readHeader()) return frameStart;
    } else {
      size_t n = static_cast<size_t>(std::min<uint64_t>(payloadLeft_, size - at));
      // Only text data frames are decoded; a ping between fragments leaves utf8_ alone, so a
      // sequence cut around it resumes in the next fragment.
      if (dataFrame_ && text_) {
        std::string_view run(reinterpret_cast<const char*>(data + at), n);
        size_t i = 0;
        // Whole sequences at once; byte by byte only across a sequence cut
        // between pieces or frames, and at an error.
        if (utf8_.idle()) i = validUtf8Prefix(run);
        for (; i < n; ++i) {
          Utf8DecoderState::Step step = utf8_.feed(static_cast<uint8_t>(run[i]));
          if (step == Utf8DecoderState::Step::kError || step == Utf8DecoderState::Step::kErrorRetry) {
            return failAt(frameStart, kInvalidData, "a text message that is not UTF-8");
          }
          // The ++i that follows lands on the first byte past the skipped run.
          if (utf8_.idle() && i + 1 < n) i += validUtf8Prefix(run.substr(i + 1));
        }
      }
      payloadLeft_ -= n;
      at += n;
    }
    if (headerSize_ == 0 && payloadLeft_ == 0 && dataFrame_ && final_ && inMessage_) {
      inMessage_ = false;
      if (text_ && utf8_.finish() == Utf8DecoderState::Step::kError) {
        return failAt(frameStart, kInvalidData, "a text message that ends inside a UTF-8 sequence");
      }
    }
  }
  return size;
}

}  // namespace quorin::web
