#include "storage/kv_store_format.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

#include <boost/json/parser.hpp>
#include <boost/json/value_stack.hpp>
#include <double-conversion/double-conversion.h>

#include "platform/files/file_system.h"
#include "base/json.h"

namespace quorin::kvformat {

size_t utf16Length(std::string_view utf8) {
  // Every character starts with one non-continuation byte (not 10xxxxxx);
  // those outside the Basic Multilingual Plane (4-byte forms, lead byte
  // 11110xxx) take two units. Eight bytes at a time: shifting a word left
  // by one puts each byte's bit 6 under its bit 7.
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  size_t units = 0;
  const char* p = utf8.data();
  const char* const end = p + utf8.size();
  for (; end - p >= 8; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word & kHigh) == 0) {
      units += 8;
      continue;
    }
    const uint64_t continuation = word & ~(word << 1) & kHigh;
    const uint64_t fourByteLead = word & (word << 1) & (word << 2) & (word << 3) & ~(word << 4) & kHigh;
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

Result<std::string> valueFileName(std::string_view key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const EVP_MD* md5 = EVP_md5();
  if (md5 == nullptr || EVP_Digest(key.data(), key.size(), digest, &length, md5, nullptr) != 1 || length != 16) {
    SystemError error;
    error.domain = std::string(kCocoaErrorDomain);
    error.code = kCocoaFileReadInvalidFileNameError;
    error.localizedDescription = "The value file\u2019s name could not be made: the MD5 digest failed.";
    return error;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name(2 * length, '0');
  for (unsigned int i = 0; i < length; ++i) {
    name[2 * i] = kHex[digest[i] >> 4];
    name[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return name;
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

bool isValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    // Runs of ASCII, eight bytes at a time.
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      p += 8;
    }
    if (p == end) break;
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t need;
    uint32_t min;
    uint32_t code;
    if ((c & 0xE0) == 0xC0) {
      need = 1, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      need = 2, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      need = 3, min = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) <= need) return false;
    for (size_t i = 1; i <= need; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p += need + 1;
  }
  return true;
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

Result<boost::json::value> parseJson(std::string_view text) {
  boost::json::error_code ec;
  size_t used = 0;
  boost::json::value parsed = parseExternalJson(text, ec, &used);
  if (!ec) return parsed;

  SystemError error;
  error.domain = std::string(kCocoaErrorDomain);
  error.code = kCocoaPropertyListReadCorruptError;
  error.localizedDescription = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
  std::string reason = jsonErrorReason(ec);
  if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
  error.userInfo["NSDebugDescription"] = reason + " around character " + std::to_string(used) + ".";
  return error;
}

namespace {

// What follows the backslash for each byte that JSON text may not hold as it
// is: 'u' for \u00XX, 0 for bytes written unchanged.
constexpr std::array<char, 256> kEscapes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  table['/'] = '/';
  return table;
}();

constexpr uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// Whether any byte of the word is below 0x20 or is '"', '\\' or '/': the
// bytes a JSON string written by the store cannot hold as they are.
inline bool wordNeedsEscape(uint64_t word) {
  auto hasZeroByte = [](uint64_t x) { return (x - kEveryByte) & ~x & kHighBits; };
  const uint64_t control = (word - kEveryByte * 0x20) & ~word & kHighBits;
  return (control | hasZeroByte(word ^ (kEveryByte * '"')) | hasZeroByte(word ^ (kEveryByte * '\\')) |
          hasZeroByte(word ^ (kEveryByte * '/'))) != 0;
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
        static constexpr char kHex[] = "0123456789abcdef";
        const auto c = static_cast<unsigned char>(*p);
        const char sequence[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        std::memcpy(o, sequence, 6);
        o += 6;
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

// The first byte at or after `p` that ends a run of plain string content: a
// quotation mark, a backslash or a control character (`end` when none).
const char* skipPlainText(const char* p, const char* end) {
  auto hasZeroByte = [](uint64_t x) { return (x - kEveryByte) & ~x & kHighBits; };
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    const uint64_t control = (word - kEveryByte * 0x20) & ~word & kHighBits;
    if ((control | hasZeroByte(word ^ (kEveryByte * '"')) | hasZeroByte(word ^ (kEveryByte * '\\'))) != 0) break;
    p += 8;
  }
  while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
  return p;
}

// The two-character escapes: what follows the backslash, and what it stands
// for (0: not one of them).
constexpr std::array<char, 256> kUnescapes = [] {
  std::array<char, 256> table{};
  table['"'] = '"';
  table['\\'] = '\\';
  table['/'] = '/';
  table['b'] = '\b';
  table['f'] = '\f';
  table['n'] = '\n';
  table['r'] = '\r';
  table['t'] = '\t';
  return table;
}();

// Reads the JSON string that starts at `p` (its opening quotation mark) and
// moves `p` past it. Text without escapes is returned in place; text with
// two-character escapes is decoded at `*out`, which moves past it (the
// decoded text is never longer than its source, so a buffer the size of the
// whole input always has room). A \\u escape or anything that is not a
// string gives false, for the general parser to deal with.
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
  char* const decoded = out;
  char* o = out;
  std::memcpy(o, in, static_cast<size_t>(stop - in));
  o += stop - in;
  in = stop;
  // Escapes come dense in values that hold JSON text themselves, so the rest
  // goes byte by byte.
  while (in < end) {
    const char c = *in;
    if (c == '"') {
      text = std::string_view(decoded, static_cast<size_t>(o - decoded));
      out = o;
      p = in + 1;
      return true;
    }
    if (c == '\\') {
      if (end - in < 2) return false;
      const char unescaped = kUnescapes[static_cast<unsigned char>(in[1])];
      if (unescaped == 0) return false;
      *o++ = unescaped;
      in += 2;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      return false;
    } else {
      *o++ = c;
      ++in;
    }
  }
  return false;
}

}  // namespace

// Members go onto a value stack, which builds the object once at the end, as
// the general parser does.
std::optional<boost::json::value> readManifestAsWritten(std::string_view text) {
  boost::json::value_stack stack;
  stack.reset();
  // Decoded text of strings with escapes; views into it stay valid while
  // the stack copies them.
  std::unique_ptr<char[]> decoded(new char[text.size()]);
  char* out = decoded.get();
  size_t members = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p == end || *p++ != '{') return std::nullopt;
  if (p != end && *p == '}') {
    if (++p != end) return std::nullopt;
    stack.push_object(0);
    return stack.release();
  }
  for (;;) {
    std::string_view key;
    if (!readSimpleString(p, end, out, key)) return std::nullopt;
    if (p == end || *p++ != ':' || p == end) return std::nullopt;
    stack.push_key(key);
    if (*p == '"') {
      std::string_view value;
      if (!readSimpleString(p, end, out, value)) return std::nullopt;
      stack.push_string(value);
    } else if (end - p >= 4 && std::memcmp(p, "null", 4) == 0) {
      p += 4;
      stack.push_null();
    } else {
      return std::nullopt;
    }
    ++members;
    if (p == end) return std::nullopt;
    if (*p == ',') {
      ++p;
      continue;
    }
    if (*p++ != '}' || p != end) return std::nullopt;
    // A repeated key: the last one wins, as with the general parser.
    stack.push_object(members);
    return stack.release();
  }
}

Result<boost::json::value> parseManifest(std::string_view text) {
  if (std::optional<boost::json::value> manifest = readManifestAsWritten(text)) return std::move(*manifest);
  return parseJson(text);
}

void serializeManifest(const boost::json::object& manifest, JsonText& out) {
  out.clear();
  out.push('{');
  const boost::json::key_value_pair* const begin = manifest.begin();
  const boost::json::key_value_pair* const end = manifest.end();
  // Keys and values live in blocks of their own, scattered over the heap;
  // fetching a few members ahead keeps a large manifest from waiting on
  // memory at every member.
  constexpr ptrdiff_t kAhead = 8;
  for (const boost::json::key_value_pair* member = begin; member != end; ++member) {
    if (end - member > kAhead) {
      const boost::json::key_value_pair& later = member[kAhead];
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

}  // namespace quorin::kvformat
