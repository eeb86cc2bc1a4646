/*
 * Validates, encodes and decodes UTF-8 and converts it to and from UTF-16. validUtf8Prefix and
 * utf16Length scan bytes eight at a time while the word is plain enough, then go byte by byte.
 * Utf8DecoderState::feed is a byte-at-a-time state machine: decodeUtf8Lossy and utf16FromUtf8
 * drive it through feedAll, then call finish so that a sequence cut short by the end still gives
 * one U+FFFD. appendUtf8FromUtf16 pairs surrogates with nextUtf16CodePoint and encodes each code
 * point with appendUtf8.
 */
#include "base/utf8.h"

#include <cstring>

namespace quorin {

namespace {

// A 1 in each byte: subtracting it borrows into the high bit of every byte that was zero.
constexpr uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

bool isSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }
bool isContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

size_t validUtf8Prefix(std::string_view bytes, Utf8Nul nul) {
  const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* p = begin;
  const auto* const end = p + bytes.size();
  const bool nulRefused = nul == Utf8Nul::kRefused;
  while (p < end) {
    // Runs of ASCII, eight bytes at a time.
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      // A byte of 0x80 or above leaves the fast path; the bytes before it are then taken singly
      // below.
      if ((word & kHighBits) != 0) break;
      // With every high bit already clear, this is nonzero exactly when some byte is 0 (0x00 -
      // 0x01 borrows to 0xFF, and ~0x00 has its high bit set); the per-byte path then stops at
      // that NUL.
      if (nulRefused && ((word - kEveryByte) & ~word & kHighBits) != 0) break;
      p += 8;
    }
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c == 0 && nulRefused) break;
      ++p;
      continue;
    }
    size_t need;
    uint32_t min;
    uint32_t code;
    // C0, C1 and F5..F7 pass these masks but are rejected below, as code < min or code > 0x10FFFF;
    // a stray continuation byte or F8..FF stops here.
    if ((c & 0xE0) == 0xC0) {
      need = 1, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      need = 2, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      need = 3, min = 0x10000, code = c & 0x07;
    } else {
      break;
    }
    // The sequence needs need + 1 bytes, so a truncated one ends the prefix at its lead:
    // "\xE2\x82" has need 2 and end - p 2, giving 0.
    if (static_cast<size_t>(end - p) <= need) break;
    bool continued = true;
    for (size_t i = 1; i <= need && continued; ++i) {
      continued = isContinuation(p[i]);
      code = (code << 6) | (p[i] & 0x3F);
    }
    // "\xC0\xAF" gives code 0x2F, below min 0x80, so it is overlong; "\xED\xA0\x80" gives 0xD800,
    // a surrogate.
    if (!continued || code < min || code > 0x10FFFF || isSurrogate(code)) break;
    p += need + 1;
  }
  // p rests on the lead byte of the first rejected sequence, or on end.
  return static_cast<size_t>(p - begin);
}

// No range check: a surrogate takes the three-byte branch and so gets its generalized form. U+20AC
// gives E2, then 0x80 | 0x02 = 82, then 0x80 | 0x2C = AC.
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

void Utf8DecoderState::reset() {
  codePoint_ = 0;
  bytesNeeded_ = 0;
  bytesSeen_ = 0;
  skipping_ = 0;
  lowerBoundary_ = 0x80;
  upperBoundary_ = 0xBF;
}

// The Encoding Standard's UTF-8 decoder, step for step: the boundaries
// narrow the second byte's range after E0, ED, F0 and F4, which is what
// rejects overlong forms, surrogates and values above U+10FFFF at the
// earliest byte (so each maximal subpart gives exactly one error).
Utf8DecoderState::Step Utf8DecoderState::feed(uint8_t byte) {
  // While swallowing, a non-continuation ends the error early and is refed as a new lead; the last
  // swallowed byte gives the single kError.
  if (skipping_ > 0) {
    // An ill-formed sequence swallowing its continuation bytes.
    if (!isContinuation(byte)) {
      skipping_ = 0;
      return Step::kErrorRetry;
    }
    return --skipping_ == 0 ? Step::kError : Step::kNeedMore;
  }
  if (bytesNeeded_ == 0) {
    if (byte <= 0x7F) {
      codePoint_ = byte;
      return Step::kCodePoint;
    }
    // C0 and C1 would only start overlong forms, so like F5..FF and stray continuations they are
    // errors by themselves.
    if (byte >= 0xC2 && byte <= 0xDF) {
      bytesNeeded_ = 1;
      codePoint_ = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      // The boundaries constrain only the next byte: after E0 it must be A0..BF (lower is
      // overlong), after ED 80..9F (higher is a surrogate), after F0 90..BF, after F4 80..8F
      // (higher exceeds U+10FFFF).
      if (byte == 0xE0) lowerBoundary_ = 0xA0;
      if (byte == 0xED && !options_.surrogates) upperBoundary_ = 0x9F;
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
  // For "\xE0\x80\xAF" per sequence, announced is 2 - 0 = 2, so skipping_ is 1 and AF ends the
  // single error; per subpart, 80 is refed, and then 80 and AF each give their own error, three in
  // all.
  if (byte < lowerBoundary_ || byte > upperBoundary_) {
    // Bytes the lead announced that have not come yet, this one included.
    const int announced = bytesNeeded_ - bytesSeen_;
    // The state is cleared before the retry so that the byte is read afresh as a lead.
    reset();
    if (options_.errorPerSequence && isContinuation(byte)) {
      skipping_ = announced - 1;
      return skipping_ == 0 ? Step::kError : Step::kNeedMore;
    }
    return Step::kErrorRetry;
  }
  lowerBoundary_ = 0x80;
  upperBoundary_ = 0xBF;
  codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
  // "\xE6\x97\xA5" builds 0x6, then 0x197, then 0x65E5.
  if (++bytesSeen_ != bytesNeeded_) return Step::kNeedMore;
  bytesNeeded_ = 0;
  bytesSeen_ = 0;
  return Step::kCodePoint;
}

Utf8DecoderState::Step Utf8DecoderState::finish() {
  // A partial sequence or a pending swallow becomes exactly one error.
  if (idle()) return Step::kNeedMore;
  reset();
  return Step::kError;
}

std::u32string decodeUtf8Lossy(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  Utf8DecoderState decoder;
  decoder.feedAll(
      bytes, [&out](char32_t c) { out.push_back(c); },
      [&out] {
        out.push_back(kReplacementCharacter);
        return true;
      });
  // "\xE6\x97" emits nothing while feeding; only finish yields its single U+FFFD.
  if (decoder.finish() == Utf8DecoderState::Step::kError) out.push_back(kReplacementCharacter);
  return out;
}

char32_t nextUtf16CodePoint(std::u16string_view text, size_t& i) {
  // A lead surrogate not followed by a trail, or a trail on its own, comes back as itself. D83D
  // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  const char32_t unit = text[i++];
  if (unit >= 0xD800 && unit <= 0xDBFF && i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
    return 0x10000 + ((unit - 0xD800) << 10) + (text[i++] - 0xDC00);
  }
  return unit;
}

size_t utf16Length(std::string_view utf8) {
  // Every character starts with one non-continuation byte (not 10xxxxxx);
  // those outside the Basic Multilingual Plane (4-byte forms, lead byte
  // 11110xxx) take two units. Eight bytes at a time: shifting a word left
  // by one puts each byte's bit 6 under its bit 7.
  size_t units = 0;
  const char* p = utf8.data();
  const char* const end = p + utf8.size();
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word & kHighBits) == 0) {
      units += 8;
      continue;
    }
    // Bit 7 set and bit 6 clear marks a continuation; a shift below eight keeps each byte's bits
    // within that byte once masked by kHighBits.
    const uint64_t continuation = word & ~(word << 1) & kHighBits;
    // Bits 7..4 set and bit 3 clear: 11110xxx.
    const uint64_t fourByteLead = word & (word << 1) & (word << 2) & (word << 3) & ~(word << 4) & kHighBits;
    // For F0 9F 98 80 61 62 63 64: 8 - 3 + 1 = 6, the pair plus four letters. A sequence split
    // between words still counts right, because each byte counts on its own.
    units += 8 - static_cast<size_t>(__builtin_popcountll(continuation)) +
             static_cast<size_t>(__builtin_popcountll(fourByteLead));
  }
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    units += (c & 0xC0) != 0x80;
    units += (c & 0xF8) == 0xF0;
  }
  return units;
}

bool appendUtf8FromUtf16(std::string& out, std::u16string_view text, LoneSurrogate lone) {
  out.reserve(out.size() + text.size());
  size_t i = 0;
  while (i < text.size()) {
    // ASCII runs are the common case: copied without the decoding below.
    if (text[i] < 0x80) {
      out.push_back(static_cast<char>(text[i++]));
      continue;
    }
    char32_t c = nextUtf16CodePoint(text, i);
    if (isSurrogate(c)) {
      if (lone == LoneSurrogate::kFail) return false;
      // With kFail the text before the surrogate stays appended to out; utf8FromUtf16 then drops
      // it.
      if (lone == LoneSurrogate::kReplace) c = kReplacementCharacter;
    }
    appendUtf8(out, c);
  }
  return true;
}

std::optional<std::string> utf8FromUtf16(std::u16string_view text, LoneSurrogate lone) {
  std::string out;
  if (!appendUtf8FromUtf16(out, text, lone)) return std::nullopt;
  return out;
}

std::u16string utf16FromUtf8(std::string_view utf8, LoneSurrogate lone) {
  std::u16string out;
  out.reserve(utf8.size());
  // errorPerSequence gives the one U+FFFD per bad sequence the header promises; surrogates are
  // accepted only with kKeep.
  Utf8DecoderState decoder({.surrogates = lone == LoneSurrogate::kKeep, .errorPerSequence = true});
  auto push = [&out](char32_t c) {
    // 0x1F600 - 0x10000 = 0xF600, giving D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  };
  // The error callback always returns true, so decoding runs to the end.
  decoder.feedAll(utf8, push, [&out] {
    out.push_back(static_cast<char16_t>(kReplacementCharacter));
    return true;
  });
  if (decoder.finish() == Utf8DecoderState::Step::kError) out.push_back(static_cast<char16_t>(kReplacementCharacter));
  return out;
}

}  // namespace quorin
