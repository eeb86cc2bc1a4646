/*
 * Implements the UTF-8 TextDecoder, the label check and both forms of encodeInto. decode() keeps
 * state across calls: the Utf8DecoderState, whether the first code point has been seen for BOM
 * removal, whether the last call streamed, and bytes held back after a fatal error. Well-formed
 * runs are copied in bulk through appendValid, and the bytes between runs go through the state
 * machine and emit, so both paths apply the same BOM rule.
 */
#include "web/text_codec.h"

#include <cstring>
#include <string>

namespace quorin::web {

bool isUtf8Label(std::string_view label) {
  constexpr std::string_view kWhitespace = "\t\n\f\r ";
  const size_t first = label.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) return false;
  // The trim set has no vertical tab, so "utf-8\v" does not match.
  label = label.substr(first, label.find_last_not_of(kWhitespace) - first + 1);
  std::string lower(label);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view known : {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8",
                                 "x-unicode20utf8"}) {
    if (lower == known) return true;
  }
  return false;
}

void Utf8TextDecoder::emit(std::string& out, char32_t codePoint) {
  // The standard's "serialize I/O queue": one leading U+FEFF is dropped
  // unless ignoreBOM is set; any first code point ends the look for it.
  if (!options_.ignoreBom && !bomSeen_) {
    bomSeen_ = true;
    if (codePoint == 0xFEFF) return;
  }
  appendUtf8(out, codePoint);
}

void Utf8TextDecoder::appendValid(std::string& out, std::string_view run) {
  if (!options_.ignoreBom && !bomSeen_) {
    bomSeen_ = true;
    // A run that starts with the UTF-8 form of U+FEFF loses it, and any later marks in the run
    // stay.
    if (run.starts_with("\xEF\xBB\xBF")) run.remove_prefix(3);
  }
  out.append(run);
}

std::optional<std::string> Utf8TextDecoder::decode(std::string_view input, bool stream) {
  // The previous call did not stream, or this is the first call, so a new stream begins: the
  // state, the held bytes and the BOM check are all reset.
  if (!doNotFlush_) {
    state_ = Utf8DecoderState();
    pending_.clear();
    bomSeen_ = false;
  }
  doNotFlush_ = stream;
  std::string queued;
  if (!pending_.empty()) {
    queued = std::move(pending_);
    pending_.clear();
    queued.append(input);
    // Held bytes go first. After "a\xFF" "bc" fails while streaming, "bc" is kept, and a next call
    // with "d" decodes to "bcd".
    input = queued;
  }
  std::string out;
  out.reserve(input.size());
  bool failed = false;
  auto onError = [&] {
    if (options_.fatal) {
      failed = true;
      return false;
    }
    emit(out, kReplacementCharacter);
    return true;
  };
  // Runs of well-formed text are copied whole; the state machine takes the
  // bytes from where a run ends up to where the next begins.
  size_t stop = 0;
  while (stop < input.size() && !failed) {
    if (state_.idle()) {
      std::string_view run = input.substr(stop, validUtf8Prefix(input.substr(stop)));
      if (!run.empty()) {
        appendValid(out, run);
        stop += run.size();
        continue;
      }
    }
    // Up to the next code point or error: one sequence.
    size_t at = stop;
    do {
      Utf8DecoderState::Step step = state_.feed(static_cast<uint8_t>(input[at]));
      if (step == Utf8DecoderState::Step::kCodePoint) {
        emit(out, state_.codePoint());
        ++at;
        break;
      }
      if (step == Utf8DecoderState::Step::kNeedMore) {
        ++at;
        continue;
      }
      // Any other step reports an error without consuming the byte, so that byte starts the next
      // sequence: "\xE2\xF0\x9F\x98\x80" yields one U+FFFD, then the emoji.
      if (step == Utf8DecoderState::Step::kError) ++at;
      if (!onError()) break;
      break;
    } while (at < input.size());
    stop = at;
  }
  if (failed) {
    // The standard's I/O queue keeps what follows the bad sequence for the
    // next streaming call.
    if (doNotFlush_) pending_.assign(input.substr(stop));
    return std::nullopt;
  }
  // Ending the stream inside a sequence is one more error. With stream set, the partial sequence
  // stays in state_ for the next call.
  if (!stream && state_.finish() == Utf8DecoderState::Step::kError) {
    if (options_.fatal) return std::nullopt;
    emit(out, kReplacementCharacter);
  }
  return out;
}

EncodeIntoResult encodeInto(std::u16string_view source, std::span<uint8_t> destination) {
  EncodeIntoResult result;
  std::string one;
  while (result.read < source.size()) {
    size_t next = result.read;
    char32_t c = nextUtf16CodePoint(source, next);
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacementCharacter;
    one.clear();
    appendUtf8(one, c);
    // The read count advances only when the whole code point fits. For example, "a€" into 3 bytes
    // gives read 1 and written 1, since '€' needs three bytes and only two remain.
    if (destination.size() - result.written < one.size()) break;
    std::memcpy(destination.data() + result.written, one.data(), one.size());
    result.written += one.size();
    result.read = next;
  }
  return result;
}

EncodeIntoResult encodeInto(std::string_view utf8Source, std::span<uint8_t> destination) {
  EncodeIntoResult result;
  size_t i = 0;
  while (i < utf8Source.size()) {
    const auto lead = static_cast<unsigned char>(utf8Source[i]);
    // The lead byte alone sets the length, which relies on the input being valid UTF-8.
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (i + length > utf8Source.size() || destination.size() - result.written < length) break;
    std::memcpy(destination.data() + result.written, utf8Source.data() + i, length);
    result.written += length;
    // A four-byte form is a code point above U+FFFF, which takes two UTF-16 units; shorter forms
    // take one unit.
    result.read += length == 4 ? 2 : 1;
    i += length;
  }
  return result;
}

}  // namespace quorin::web
