#pragma once

// UTF-8 building blocks for the web globals: the Encoding Standard's UTF-8
// decoder (one byte at a time, so that it can stream) and the encoder of one
// code point. Pure functions and plain state; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorin::web {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Appends the UTF-8 form of `codePoint`, which must be a scalar value
// (at most U+10FFFF and not a surrogate).
void appendUtf8(std::string& out, char32_t codePoint);

// The state of the Encoding Standard's UTF-8 decoder between bytes.
// Malformed input gives one U+FFFD per maximal subpart of an ill-formed
// sequence (the standard's rule, the same as Unicode's recommended practice).
class Utf8DecoderState {
 public:
  // What one step produced.
  enum class Step {
    kNeedMore,     // a byte of a sequence was consumed; nothing to emit yet
    kCodePoint,    // `codePoint()` is complete; the byte was consumed
    kError,        // an ill-formed sequence ended; the byte was consumed
    kErrorRetry,   // an ill-formed sequence ended before this byte, which was
                   // NOT consumed: feed it again
  };

  // Feeds one byte.
  Step feed(uint8_t byte);
  // Feeds `bytes` in order: `onCodePoint(c)` for each code point completed,
  // `onError()` for each ill-formed subpart; decoding stops when onError
  // returns false. Returns the index of the first byte not consumed
  // (bytes.size() when all were). The end of the input is not an error
  // here: call finish() for that.
  template <typename OnCodePoint, typename OnError>
  size_t feedAll(std::string_view bytes, OnCodePoint onCodePoint, OnError onError);
  // The end of the input: kError when a sequence was cut short (the state
  // is then reset), else kNeedMore.
  Step finish();
  // The code point of the last kCodePoint step.
  char32_t codePoint() const { return codePoint_; }
  // True when no sequence is in progress.
  bool idle() const { return bytesNeeded_ == 0; }

 private:
  char32_t codePoint_ = 0;
  int bytesSeen_ = 0;
  int bytesNeeded_ = 0;
  uint8_t lowerBoundary_ = 0x80;
  uint8_t upperBoundary_ = 0xBF;
};

template <typename OnCodePoint, typename OnError>
size_t Utf8DecoderState::feedAll(std::string_view bytes, OnCodePoint onCodePoint, OnError onError) {
  for (size_t i = 0; i < bytes.size();) {
    switch (feed(static_cast<uint8_t>(bytes[i]))) {
      case Step::kCodePoint:
        onCodePoint(codePoint_);
        ++i;
        break;
      case Step::kNeedMore:
        ++i;
        break;
      case Step::kError:
        ++i;
        if (!onError()) return i;
        break;
      case Step::kErrorRetry:
        if (!onError()) return i;
        break;
    }
  }
  return bytes.size();
}

// Decodes UTF-8 into code points, each ill-formed subpart becoming U+FFFD.
// Linear time.
std::u32string decodeUtf8Lossy(std::string_view bytes);

// The length of valid UTF-8 text in UTF-16 code units.
size_t utf16LengthOfUtf8(std::string_view utf8);

// Appends the UTF-8 form of UTF-16 text; a lone surrogate becomes U+FFFD.
void appendUtf8FromUtf16(std::string& out, std::u16string_view text);

}  // namespace quorin::web
