#pragma once

// The Encoding Standard's UTF-8 TextDecoder and TextEncoder, without the
// engine: bytes in, UTF-8 text out (the binding makes the script string),
// and the counts encodeInto() reports. Plain values; any thread (one
// decoder is not for concurrent use).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace quorin::web {

// True when `label` names UTF-8 in the Encoding Standard's table of labels
// ("utf-8", "utf8", "unicode-1-1-utf-8", ...), compared after ASCII white
// space at either end is removed and ignoring ASCII case. The script's
// TextDecoder throws a RangeError for every other label: for those the
// standard does not know, and for the legacy encodings this host leaves out.
bool isUtf8Label(std::string_view label);

// A TextDecoder for "utf-8". Its attributes: encoding is "utf-8", fatal and
// ignoreBOM are the options given.
class Utf8TextDecoder {
 public:
  struct Options {
    bool fatal = false;      // an ill-formed sequence is an error, not U+FFFD
    bool ignoreBom = false;  // keep a leading U+FEFF in the output
  };

  explicit Utf8TextDecoder(Options options) : options_(options) {}

  // decode(input, {stream}). Returns the text (valid UTF-8). With `stream`,
  // an incomplete sequence at the end waits for the next call; without it,
  // the call ends the stream (a cut-off sequence is an error) and the next
  // call starts a new one (so a byte-order mark is looked for again).
  // In fatal mode returns no text on an error (the binding throws a
  // TypeError); the decoder then starts afresh at its next call, unless
  // `stream` was set, in which case the bytes after the bad sequence are
  // decoded first at the next call, as the standard's I/O queue keeps them.
  std::optional<std::string> decode(std::string_view input, bool stream);

  const Options& options() const { return options_; }

 private:
  void emit(std::string& out, char32_t codePoint);
  // Appends well-formed UTF-8 (code points as emit() would, in bulk).
  void appendValid(std::string& out, std::string_view run);

  Options options_;
  Utf8DecoderState state_;
  bool bomSeen_ = false;
  bool doNotFlush_ = false;
  std::string pending_;  // bytes left unread by a fatal error while streaming
};

// TextEncoder.encode() needs nothing here: text from the binding is already
// UTF-8 with lone surrogates as U+FFFD, and UTF-16 text converts with
// utf8FromUtf16(text, LoneSurrogate::kReplace) (base/utf8.h).

// What TextEncoder.encodeInto() returns: UTF-16 code units read from the
// source and bytes written to the destination.
struct EncodeIntoResult {
  size_t read = 0;
  size_t written = 0;
};

// encodeInto(source, destination): writes the UTF-8 of as many whole code
// points of `source` as fit. A lone surrogate reads one unit and writes
// U+FFFD's three bytes; a pair reads two units and writes four bytes.
EncodeIntoResult encodeInto(std::u16string_view source, std::span<uint8_t> destination);
// The same for valid UTF-8 text (as the binding may already hold it):
// `read` is still counted in UTF-16 code units.
EncodeIntoResult encodeInto(std::string_view utf8Source, std::span<uint8_t> destination);

}  // namespace quorin::web
