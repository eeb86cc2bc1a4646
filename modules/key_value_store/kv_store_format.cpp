#include "modules/key_value_store/kv_store_format.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <glib.h>

#include <boost/json/parser.hpp>
#include <boost/json/value_stack.hpp>
#include <double-conversion/double-conversion.h>

#include "base/hex.h"
#include "base/json.h"
#include "base/utf8.h"
#include "platform/files/file_system.h"
#include "modules/key_value_store/manifest_table.h"

namespace quorin::kvformat {

Result<std::string> valueFileName(std::string_view key) {
  // GLib's checksum is in lower-case hexadecimal digits already.
  g_autofree gchar* digest =
      g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(key.data()), key.size());
  if (digest == nullptr || std::strlen(digest) != 32) {
    SystemError error;
    error.domain = std::string(kCocoaErrorDomain);
    error.code = kCocoaFileReadInvalidFileNameError;
    error.localizedDescription = "The value file\u2019s name could not be made: the MD5 digest failed.";
    return error;
  }
  return std::string(digest);
}

bool isInterruptedWriteName(std::string_view name) {
  // "." <at least one byte> ".tmp-" <digits> "-" <digits>
  constexpr std::string_view kMarker = ".tmp-";
  if (name.size() < 2 || name[0] != '.') return false;
  const size_t marker = name.rfind(kMarker);
  if (marker == std::string_view::npos || marker < 2) return false;
  std::string_view numbers = name.substr(marker + kMarker.size());
  const size_t dash = numbers.find('-');
  if (dash == std::string_view::npos) return false;
  auto allDigits = [](std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return allDigits(numbers.substr(0, dash)) && allDigits(numbers.substr(dash + 1));
}

std::string clearedDirectoryOf(const std::string& storeDirectory) {
  std::string_view path = storeDirectory;
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.find_last_of('/');
  const std::string_view parent = slash == std::string_view::npos ? "." : path.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::string(parent) + "/." + std::string(name) + std::string(kClearedDirectorySuffix);
}

DetectedEncoding detectEncoding(std::string_view bytes) {
  auto startsWith = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  using namespace std::string_view_literals;
  // UTF-32LE's mark begins with UTF-16LE's, so it is checked first.
  if (startsWith("\x00\x00\xFE\xFF"sv) || startsWith("\xFF\xFE\x00\x00"sv)) {
    return {0, kUtf32EncodingNumber};
  }
  if (startsWith("\xFE\xFF"sv) || startsWith("\xFF\xFE"sv)) return {0, kUtf16EncodingNumber};
  if (startsWith("\xEF\xBB\xBF"sv)) return {3, std::nullopt};
  return {0, std::nullopt};
}

StorageFileRead readStorageFile(FileSystem& fs, const std::string& path) {
  Result<std::optional<std::string>> read = fs.readFile(path);
  if (!read) return {std::nullopt, true, read.error(), std::nullopt};
  if (!read.value()) return {};
  std::string& bytes = *read.value();
  DetectedEncoding encoding = detectEncoding(bytes);
  if (encoding.foreignEncoding) return {std::nullopt, true, std::nullopt, encoding.foreignEncoding};
  if (encoding.skip > 0) bytes.erase(0, encoding.skip);
  if (!isValidUtf8(bytes)) return {std::nullopt, true, notUtf8Error(path), std::nullopt, true};
  return {std::move(bytes), true, std::nullopt, std::nullopt};
}

SystemError notUtf8Error(const std::string& path) {
  SystemError error = posixError(FileAction::Read, path, EILSEQ);
  error.code = kCocoaFileReadInapplicableStringEncodingError;
  std::string name = path.substr(path.find_last_of('/') + 1);
  error.localizedDescription =
      "The file \u201c" + name + "\u201d couldn\u2019t be opened using text encoding Unicode (UTF-8).";
  error.userInfo["NSStringEncoding"] = 4;  // NSUTF8StringEncoding
  return error;
}

namespace {

// The JSON reader's error for `ec`, `used` bytes into the text.
SystemError jsonReadError(const boost::json::error_code& ec, size_t used) {
  SystemError error;
  error.domain = std::string(kCocoaErrorDomain);
  error.code = kCocoaPropertyListReadCorruptError;
  error.localizedDescription = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
  std::string reason = jsonErrorReason(ec);
  if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
  error.userInfo["NSDebugDescription"] = reason + " around character " + std::to_string(used) + ".";
  return error;
}

}  // namespace

Result<boost::json::value> parseJson(std::string_view text) {
  boost::json::error_code ec;
  size_t used = 0;
  boost::json::value parsed = parseExternalJson(text, ec, &used);
  if (!ec) return parsed;
  return jsonReadError(ec, used);
}

namespace {

// JSON's two-character escapes: the byte, and what follows the backslash.
// The writer escapes every one of them, '/' too.
constexpr std::pair<char, char> kShortEscapes[] = {
    {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}, {'"', '"'}, {'\\', '\\'}, {'/', '/'},
};

// What follows the backslash for each byte that JSON text may not hold as it
// is: 'u' for \u00XX, 0 for bytes written unchanged; 's' marks the lead byte
// of a surrogate's generalized form (and of U+D000..U+D7FF, written as they
// are).
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table[0xED] = 's';
  for (const auto& [byte, letter] : kShortEscapes) table[static_cast<unsigned char>(byte)] = letter;
  return table;
}();

constexpr uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Whether any byte of the word is below 0x20 or is '"', '\\' or '/': the
// bytes a JSON string written by the store cannot hold as they are; or 0xED,
// which may start a lone surrogate's form.
inline bool wordNeedsEscape(uint64_t word) {
  auto hasZeroByte = [](uint64_t x) { return (x - kEveryByte) & ~x & kHighBits; };
  const uint64_t control = (word - kEveryByte * 0x20) & ~word & kHighBits;
  return (control | hasZeroByte(word ^ (kEveryByte * '"')) | hasZeroByte(word ^ (kEveryByte * '\\')) |
          hasZeroByte(word ^ (kEveryByte * '/')) | hasZeroByte(word ^ (kEveryByte * 0xED))) != 0;
}

// Writes the \uXXXX escape of one UTF-16 unit at `o`; returns its end.
char* writeUnitEscape(char* o, unsigned unit) {
  const char sequence[6] = {'\\', 'u', hexDigit(unit >> 12), hexDigit(unit >> 8), hexDigit(unit >> 4), hexDigit(unit)};
  std::memcpy(o, sequence, 6);
  return o + 6;
}

void appendString(JsonText& out, std::string_view text) {
  // Room for the worst case (every byte a \u00XX escape), taken once, so
  // that the loop writes through a plain pointer.
  char* o = out.reserveMore(2 + 6 * text.size());
  *o++ = '"';
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    // Plain text, eight bytes at a time; a word with anything to escape is
    // looked at byte by byte.
    if (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (!wordNeedsEscape(word)) {
        std::memcpy(o, p, 8);
        o += 8;
        p += 8;
        continue;
      }
    }
    for (const char* stop = std::min(end, p + 8); p < stop; ++p) {
      const char escape = kEscapes[static_cast<unsigned char>(*p)];
      if (escape == 0) {
        *o++ = *p;
      } else if (escape == 'u') {
        o = writeUnitEscape(o, static_cast<unsigned char>(*p));
      } else if (escape == 's') {
        // ED A0..BF xx is a surrogate (the text is UTF-8 or WTF-8, so two
        // continuation bytes follow the lead); ED 80..9F xx is text.
        const auto second = end - p >= 3 ? static_cast<unsigned char>(p[1]) : 0;
        if (second >= 0xA0) {
          o = writeUnitEscape(o, 0xD000u | ((second & 0x3Fu) << 6) | (static_cast<unsigned char>(p[2]) & 0x3Fu));
          p += 2;
        } else {
          *o++ = *p;
        }
      } else {
        o[0] = '\\';
        o[1] = escape;
        o += 2;
      }
    }
  }
  *o++ = '"';
  out.commit(o);
}

template <typename Integer>
void appendInteger(JsonText& out, Integer number) {
  char* o = out.reserveMore(24);  // every 64-bit integer fits
  out.commit(std::to_chars(o, o + 24, number).ptr);
}

void appendDouble(JsonText& out, double number) {
  if (!std::isfinite(number)) {
    out.append("null");
    return;
  }
  char digits[64];
  double_conversion::StringBuilder builder(digits, sizeof digits);
  double_conversion::DoubleToStringConverter::EcmaScriptConverter().ToShortest(number, &builder);
  int length = builder.position();
  out.append(std::string_view(digits, static_cast<size_t>(length)));
}

}  // namespace

void JsonText::grow(size_t extra) {
  size_t capacity = std::max({capacity_ * 2, size_ + extra, size_t{256}});
  // Not value-initialised: the new space is written before it is read.
  std::unique_ptr<char[]> larger(new char[capacity]);
  if (size_ > 0) std::memcpy(larger.get(), data_.get(), size_);
  data_ = std::move(larger);
  capacity_ = capacity;
}

void appendJson(JsonText& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      out.append("null");
      return;
    case boost::json::kind::bool_:
      out.append(value.get_bool() ? "true" : "false");
      return;
    case boost::json::kind::int64:
      appendInteger(out, value.get_int64());
      return;
    case boost::json::kind::uint64:
      appendInteger(out, value.get_uint64());
      return;
    case boost::json::kind::double_:
      appendDouble(out, value.get_double());
      return;
    case boost::json::kind::string:
      appendString(out, value.get_string());
      return;
    case boost::json::kind::array: {
      out.push('[');
      bool first = true;
      for (const auto& element : value.get_array()) {
        if (!first) out.push(',');
        first = false;
        appendJson(out, element);
      }
      out.push(']');
      return;
    }
    case boost::json::kind::object: {
      out.push('{');
      bool first = true;
      for (const auto& member : value.get_object()) {
        if (!first) out.push(',');
        first = false;
        appendString(out, member.key());
        out.push(':');
        appendJson(out, member.value());
      }
      out.push('}');
      return;
    }
  }
}

void appendJsonString(JsonText& out, std::string_view text) { appendString(out, text); }

std::string toJson(const boost::json::value& value) {
  JsonText text;
  appendJson(text, value);
  return std::string(text.view());
}

namespace {

#if defined(__SSE2__)
// One bit per byte of `block` that ends a run of plain string content: a
// quotation mark, a backslash or a control character.
inline unsigned specialBytes(__m128i block) {
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(block, lastControl), lastControl);
  const __m128i special = _mm_or_si128(
      _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')), _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))), control);
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}
#endif

inline bool isPlain(char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; }

// The first byte at or after `p` that ends a run of plain string content
// (`end` when none). Sixteen bytes at a time with SSE2 (every x86-64 has
// it), eight with plain words elsewhere: runs between escapes are short in
// values that hold JSON text themselves, and a block's mask gives the run's
// end at once.
const char* skipPlainText(const char* p, const char* end) {
#if defined(__SSE2__)
  while (end - p >= 16) {
    const unsigned mask = specialBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    if (mask != 0) return p + __builtin_ctz(mask);
    p += 16;
  }
#else
  auto hasZeroByte = [](uint64_t x) { return (x - kEveryByte) & ~x & kHighBits; };
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    const uint64_t control = (word - kEveryByte * 0x20) & ~word & kHighBits;
    if ((control | hasZeroByte(word ^ (kEveryByte * '"')) | hasZeroByte(word ^ (kEveryByte * '\\'))) != 0) break;
    p += 8;
  }
#endif
  while (p < end && isPlain(*p)) ++p;
  return p;
}

// The two-character escapes read: what follows the backslash, and what it
// stands for (0: not one of them).
constexpr std::array<char, 256> kUnescapes = [] {
  std::array<char, 256> table{};
  for (const auto& [byte, letter] : kShortEscapes) table[static_cast<unsigned char>(letter)] = byte;
  return table;
}();

// Room the decoding of a string needs beyond its source's length (the
// decoded text is never longer than its source).
constexpr size_t kDecodeSlack = 16;

// Decodes string content that holds escapes, from `in` to the closing
// quotation mark, into `o`; moves `in` to that mark and `o` past the text.
// False for anything the store does not write (a \u escape, a control
// character, no closing mark). `o` needs room for the source's length plus
// kDecodeSlack.
//
// Values that hold JSON text have an escaped quotation mark every few
// bytes, so a block is not scanned again at each escape: its mask is taken
// once and each escape found in it from there, and each run between escapes
// is copied with one 16-byte store (the bytes past the run are overwritten
// by what follows). The last 32 bytes of the text go byte by byte, so that
// no load reaches past its end.
bool decodeEscapedText(const char*& in, const char* end, char*& o) {
#if defined(__SSE2__)
  while (end - in > 32) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const unsigned backslashes =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))));
    unsigned special = specialBytes(block);
    if (special == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), block);
      in += 16;
      o += 16;
      continue;
    }
    unsigned next = 0;  // the first byte of the block not yet decoded
    do {
      const auto at = static_cast<unsigned>(__builtin_ctz(special));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + next)));
      o += at - next;
      if ((backslashes >> at & 1) == 0) {  // a quotation mark ends the text; a control character is refused
        in += at;
        return *in == '"';
      }
      const char unescaped = kUnescapes[static_cast<unsigned char>(in[at + 1])];
      if (unescaped == 0) return false;
      *o++ = unescaped;
      next = at + 2;
      special &= ~(3u << at);  // the escaped byte is text, even a quotation mark or a backslash
    } while (special != 0);
    // The rest of the block is plain (an escape at its last byte took the
    // first byte of the next one).
    if (next < 16) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + next)));
      o += 16 - next;
      in += 16;
    } else {
      in += next;
    }
  }
#endif
  for (;;) {
    while (in < end && isPlain(*in)) *o++ = *in++;
    if (in == end || *in != '\\') return in != end && *in == '"';
    if (end - in < 2) return false;
    const char unescaped = kUnescapes[static_cast<unsigned char>(in[1])];
    if (unescaped == 0) return false;
    *o++ = unescaped;
    in += 2;
  }
}

// Reads the JSON string that starts at `p` (its opening quotation mark) and
// moves `p` past it. Text without escapes is returned in place; text with
// two-character escapes is decoded at `*out`, which moves past it and must
// have room for the source's length plus kDecodeSlack. A \\u escape or
// anything that is not a string gives false, for the general parser to deal
// with.
bool readSimpleString(const char*& p, const char* end, char*& out, std::string_view& text) {
  if (p == end || *p != '"') return false;
  const char* in = ++p;
  const char* stop = skipPlainText(in, end);
  if (stop == end) return false;
  if (*stop == '"') {
    text = std::string_view(in, static_cast<size_t>(stop - in));
    p = stop + 1;
    return true;
  }
  // Escapes: decoded from the start (the first run is in the cache still).
  char* o = out;
  if (!decodeEscapedText(in, end, o)) return false;
  text = std::string_view(out, static_cast<size_t>(o - out));
  out = o;
  p = in + 1;
  return true;
}

// Reads a manifest exactly as the store writes it (an object of strings and
// nulls, no white space, no \\u escapes), handing each member to `sink` in
// order: sink.stringMember(key, value) or sink.nullMember(key), views that
// stay valid until the next member. Anything else gives false, with some
// members perhaps handed over already.
template <typename Sink>
bool readMembersAsWritten(std::string_view text, Sink& sink) {
  // Decoded text of strings with escapes, reused member after member: only
  // the longest member's part of it is ever touched.
  std::unique_ptr<char[]> decoded(new char[text.size() + kDecodeSlack]);
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p == end || *p++ != '{') return false;
  if (p != end && *p == '}') return ++p == end;
  for (;;) {
    char* out = decoded.get();
    std::string_view key;
    if (!readSimpleString(p, end, out, key)) return false;
    if (p == end || *p++ != ':' || p == end) return false;
    if (*p == '"') {
      std::string_view value;
      if (!readSimpleString(p, end, out, value)) return false;
      sink.stringMember(key, value);
    } else if (end - p >= 4 && std::memcmp(p, "null", 4) == 0) {
      p += 4;
      sink.nullMember(key);
    } else {
      return false;
    }
    if (p == end) return false;
    if (*p == ',') {
      ++p;
      continue;
    }
    return *p++ == '}' && p == end;
  }
}

// Members go onto a value stack, which builds the object once at the end, as
// the general parser does (measured faster than inserting them one by one).
class ValueStackSink {
 public:
  ValueStackSink() { stack_.reset(); }
  void stringMember(std::string_view key, std::string_view value) {
    stack_.push_key(key);
    stack_.push_string(value);
    ++members_;
  }
  void nullMember(std::string_view key) {
    stack_.push_key(key);
    stack_.push_null();
    ++members_;
  }
  // A repeated key: the last one wins, as with the general parser.
  boost::json::value finish() {
    stack_.push_object(members_);
    return stack_.release();
  }

 private:
  boost::json::value_stack stack_;
  size_t members_ = 0;
};

class TableSink {
 public:
  void stringMember(std::string_view key, std::string_view value) { builder_.addString(key, value); }
  void nullMember(std::string_view key) { builder_.addNull(key); }
  ManifestTable finish() { return std::move(builder_).finish(); }

 private:
  ManifestTable::Builder builder_;
};

}  // namespace

std::optional<boost::json::value> readManifestAsWritten(std::string_view text) {
  ValueStackSink sink;
  if (!readMembersAsWritten(text, sink)) return std::nullopt;
  return sink.finish();
}

std::optional<ManifestTable> readManifestTableAsWritten(std::string_view text) {
  TableSink sink;
  if (!readMembersAsWritten(text, sink)) return std::nullopt;
  return sink.finish();
}

namespace {

// The UTF-16 unit of the \\u escape at `p` (its backslash), or -1 when no
// well-formed escape starts there.
int escapedUnit(const char* p, const char* end) {
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return -1;
  int unit = 0;
  for (int i = 2; i < 6; ++i) {
    const int digit = hexDigitValue(p[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isLeadSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isTrailSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// `text` with each lone surrogate's escape replaced by the surrogate's
// generalized UTF-8 form; `replaced` receives where each form starts in the
// result. Nothing when there is none (the text is then parsed as it is).
std::optional<std::string> withLoneSurrogatesInPlace(std::string_view text, std::vector<size_t>& replaced) {
  std::optional<std::string> out;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* copied = begin;  // the text before this is in `out`
  // A backslash always starts an escape inside a string, and one outside a
  // string is an error the parser reports: escapes are found without
  // following the strings, each backslash and the byte it escapes skipped
  // together.
  for (const char* p = begin; (p = static_cast<const char*>(std::memchr(p, '\\', static_cast<size_t>(end - p))));) {
    const int unit = escapedUnit(p, end);
    if (isLeadSurrogate(unit) && isTrailSurrogate(escapedUnit(p + 6, end))) {
      p += 12;  // a pair
      continue;
    }
    if (!isLeadSurrogate(unit) && !isTrailSurrogate(unit)) {
      p += std::min<ptrdiff_t>(2, end - p);
      continue;
    }
    if (!out) out.emplace().reserve(text.size());
    out->append(copied, p);
    replaced.push_back(out->size());
    appendUtf8(*out, static_cast<char32_t>(unit));
    p += 6;
    copied = p;
  }
  if (out) out->append(copied, end);
  return out;
}

}  // namespace

Result<boost::json::value> parseManifestJson(std::string_view text) {
  std::vector<size_t> replaced;
  std::optional<std::string> rewritten = withLoneSurrogatesInPlace(text, replaced);
  if (!rewritten) return parseJson(text);
  // The text was UTF-8 and the parser's UTF-8 check would refuse only the
  // surrogates' forms put in above: it is left out.
  boost::json::error_code ec;
  size_t used = 0;
  boost::json::value parsed = parseExternalJson(*rewritten, ec, &used, JsonStringBytes::kUnchecked);
  if (!ec) return parsed;
  // Back to a position in `text`: each form before it stood for six bytes,
  // not three.
  size_t shift = 0;
  for (size_t start : replaced) {
    if (start >= used) break;
    if (used - start < 3) {  // within a form: at its escape
      used = start;
      break;
    }
    shift += 3;
  }
  return jsonReadError(ec, used + shift);
}

Result<boost::json::value> parseManifest(std::string_view text) {
  if (std::optional<boost::json::value> manifest = readManifestAsWritten(text)) return std::move(*manifest);
  return parseManifestJson(text);
}

namespace {

// The writer of both manifest tables: each member's key() and value().
template <typename Member>
void writeManifest(const Member* begin, const Member* end, JsonText& out) {
  out.clear();
  out.push('{');
  // Keys and values live in blocks of their own, scattered over the heap;
  // fetching a few members ahead keeps a large manifest from waiting on
  // memory at every member.
  constexpr ptrdiff_t kAhead = 8;
  for (const Member* member = begin; member != end; ++member) {
    if (end - member > kAhead) {
      const Member& later = member[kAhead];
      __builtin_prefetch(later.key().data());
      if (later.value().is_string()) __builtin_prefetch(later.value().get_string().data());
    }
    if (member != begin) out.push(',');
    appendString(out, member->key());
    out.push(':');
    if (member->value().is_string()) {
      appendString(out, member->value().get_string());
    } else {
      out.append("null");
    }
  }
  out.push('}');
}

}  // namespace

void serializeManifest(const boost::json::object& manifest, JsonText& out) {
  writeManifest(manifest.begin(), manifest.end(), out);
}

void serializeManifest(const ManifestTable& manifest, JsonText& out) {
  writeManifest(manifest.begin(), manifest.end(), out);
}

}  // namespace quorin::kvformat
