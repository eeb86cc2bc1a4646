#pragma once

// The host's one UTF-8 codec: validation, the UTF-8 <-> UTF-16 conversions
// and the code point decoder and encoder under them. Pure functions and
// plain state; any thread.
//
// Where callers differ in what they accept, the difference is an option
// here: a lone surrogate fails, becomes U+FFFD, or is kept in its
// generalized UTF-8 form (WTF-8: the three bytes ED A0..BF 80..BF that UTF-8
// would give the surrogate code point if it allowed one), the one form in
// which native code carries script text that is not well-formed UTF-16.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorin {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// ---- validation -----------------------------------------------------------

// Whether a NUL byte counts as text. UTF-8 allows it (stored values may hold
// one); text bound for a C string, a D-Bus string or a desktop file does not.
enum class Utf8Nul { kAllowed, kRefused };

// The length of the longest prefix of `bytes` that is well-formed UTF-8 (no
// overlong forms, no surrogates, nothing above U+10FFFF; noncharacters such
// as U+FFFE are text): bytes.size() when all of it is. Linear time, ASCII
// eight bytes at a time.
size_t validUtf8Prefix(std::string_view bytes, Utf8Nul nul = Utf8Nul::kAllowed);

// True when all of `bytes` is well-formed UTF-8.
inline bool isValidUtf8(std::string_view bytes, Utf8Nul nul = Utf8Nul::kAllowed) {
  return validUtf8Prefix(bytes, nul) == bytes.size();
}

// ---- code points ----------------------------------------------------------

// Appends the UTF-8 form of `codePoint` (at most U+10FFFF). A surrogate code
// point gets its generalized (WTF-8) form.
void appendUtf8(std::string& out, char32_t codePoint);

// What a decoder accepts and how it counts errors.
struct Utf8DecodeOptions {
  // Accept the generalized form of a surrogate code point (ED A0..BF xx) and
  // give the surrogate, as WTF-8 text holds a lone one. A lead surrogate's
  // form followed by a trail surrogate's is taken as two surrogates too.
  bool surrogates = false;
  // When a sequence with a good lead byte turns out ill-formed, one error
  // covers the lead and every continuation byte (80..BF) up to the length
  // the lead announced. Otherwise (the Encoding Standard's rule, Unicode's
  // recommended practice) one error per maximal subpart.
  bool errorPerSequence = false;
};

// The state of the UTF-8 decoder between bytes (the Encoding Standard's
// decoder, one byte at a time, so that it can stream). Malformed input gives
// one error per maximal subpart of an ill-formed sequence unless the options
// say otherwise.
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

  Utf8DecoderState() = default;
  explicit Utf8DecoderState(Utf8DecodeOptions options) : options_(options) {}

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
  bool idle() const { return bytesNeeded_ == 0 && skipping_ == 0; }

 private:
  void reset();

  Utf8DecodeOptions options_;
  char32_t codePoint_ = 0;
  int bytesSeen_ = 0;
  int bytesNeeded_ = 0;
  // Continuation bytes still to swallow into an error (errorPerSequence).
  int skipping_ = 0;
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

// ---- UTF-16 ---------------------------------------------------------------

// What a conversion does with a surrogate that is not half of a pair.
enum class LoneSurrogate {
  kFail,     // the conversion fails
  kReplace,  // it becomes U+FFFD
  kKeep,     // it is kept: its generalized UTF-8 form, or the UTF-16 unit
};

// The code point at `text[i]` (a pair combined; a lone surrogate as itself),
// moving `i` past it. `i` must be within `text`.
char32_t nextUtf16CodePoint(std::u16string_view text, size_t& i);

// The length in UTF-16 code units of well-formed UTF-8 text (or WTF-8: a
// surrogate's form counts one unit). Eight bytes at a time.
size_t utf16Length(std::string_view utf8);

// Appends the UTF-8 form of UTF-16 text. Returns false (with part of the text
// appended) only when a lone surrogate meets LoneSurrogate::kFail.
bool appendUtf8FromUtf16(std::string& out, std::u16string_view text, LoneSurrogate lone);

// The UTF-8 form of UTF-16 text; none when it holds a lone surrogate and
// `lone` is kFail.
std::optional<std::string> utf8FromUtf16(std::u16string_view text, LoneSurrogate lone = LoneSurrogate::kFail);

// UTF-16 from UTF-8. An ill-formed sequence becomes one U+FFFD for its lead
// byte and the continuation bytes read with it, and decoding goes on after
// them. With LoneSurrogate::kKeep a surrogate's generalized form gives that
// surrogate; otherwise it is ill-formed (kFail and kReplace alike: this
// conversion never fails).
std::u16string utf16FromUtf8(std::string_view utf8, LoneSurrogate lone = LoneSurrogate::kReplace);

}  // namespace quorin
