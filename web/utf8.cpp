/*
 * Converts text between UTF-8, UTF-16 and code points. A byte-at-a-time decoder keeps its partial
 * sequence in Utf8DecoderState, so bytes can come in chunks. decodeUtf8Lossy drives that decoder
 * over a whole buffer and ends with finish(). The UTF-16 helpers turn a surrogate pair into one
 * code point before it is encoded.
 */
#include "web/utf8.h"

namespace quorin::web {

// The width is chosen by the value. For example, U+20AC is below 0x10000, so it takes three bytes:
// 0xE0|2, 0x80|0x02 and 0x80|0x2C, which gives E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The Encoding Standard's UTF-8 decoder, step for step: the boundaries
// narrow the second byte's range after E0, ED, F0 and F4, which is what
// rejects overlong forms, surrogates and values above U+10FFFF at the
// earliest byte (so each maximal subpart gives exactly one error).
Utf8DecoderState::Step Utf8DecoderState::feed(uint8_t byte) {
  if (bytesNeeded_ == 0) {
    if (byte <= 0x7F) {
      codePoint_ = byte;
      return Step::kCodePoint;
    }
    if (byte >= 0xC2 && byte <= 0xDF) {
      bytesNeeded_ = 1;
      codePoint_ = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      if (byte == 0xE0) lowerBoundary_ = 0xA0;
      if (byte == 0xED) upperBoundary_ = 0x9F;
      bytesNeeded_ = 2;
      codePoint_ = byte & 0xF;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      if (byte == 0xF0) lowerBoundary_ = 0x90;
      if (byte == 0xF4) upperBoundary_ = 0x8F;
      bytesNeeded_ = 3;
      codePoint_ = byte & 0x7;
    } else {
      return Step::kError;
    }
    return Step::kNeedMore;
  }
  // The boundaries only narrow right after a lead byte. For example, after E0 the byte 80 is below
  // A0, so the step returns kErrorRetry and the state resets. When 80 is fed again it is not a
  // lead byte, so it gives kError: E0 80 becomes two U+FFFD.
  if (byte < lowerBoundary_ || byte > upperBoundary_) {
    codePoint_ = 0;
    bytesNeeded_ = 0;
    bytesSeen_ = 0;
    lowerBoundary_ = 0x80;
    upperBoundary_ = 0xBF;
    return Step::kErrorRetry;
  }
  // Every later byte of the sequence has the full 80 to BF range again.
  lowerBoundary_ = 0x80;
  upperBoundary_ = 0xBF;
  codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
  if (++bytesSeen_ != bytesNeeded_) return Step::kNeedMore;
  bytesNeeded_ = 0;
  bytesSeen_ = 0;
  return Step::kCodePoint;
}

Utf8DecoderState::Step Utf8DecoderState::finish() {
  // A sequence cut short is one more error, and the reset lets the same state decode new input.
  if (bytesNeeded_ == 0) return Step::kNeedMore;
  *this = Utf8DecoderState();
  return Step::kError;
}

std::u32string decodeUtf8Lossy(std::string_view bytes) {
  std::u32string out;
  // Each code point or error uses up at least one input byte, so the output never needs more than
  // bytes.size() entries.
  out.reserve(bytes.size());
  Utf8DecoderState decoder;
  decoder.feedAll(
      bytes, [&out](char32_t c) { out.push_back(c); },
      [&out] {
        out.push_back(kReplacementCharacter);
        // Returning true means decoding never stops early.
        return true;
      });
  if (decoder.finish() == Utf8DecoderState::Step::kError) out.push_back(kReplacementCharacter);
  return out;
}

size_t utf16LengthOfUtf8(std::string_view utf8) {
  size_t units = 0;
  for (char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    // Each byte that is not a continuation byte starts one code point, which is one unit.
    units += (c & 0xC0) != 0x80;
    // A four-byte lead (F0 to F7) adds a second unit for the surrogate pair. For example, "€"
    // counts 1 and F0 9F 98 80 counts 2.
    units += (c & 0xF8) == 0xF0;
  }
  return units;
}

void appendUtf8FromUtf16(std::string& out, std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacementCharacter;
    }
    appendUtf8(out, c);
  }
}

}  // namespace quorin::web
