/*
 * Implements the URL Standard's host parser. Bracketed input goes to the IPv6 parser. Opaque hosts
 * are checked for forbidden code points and percent-encoded. Other hosts are percent-decoded,
 * decoded as UTF-8 with replacement, mapped to ASCII by domainToAscii, checked for forbidden
 * domain code points and, when the last label is numeric, parsed as IPv4. Each success returns a
 * Host with its kind and serialized text; any failure returns no value.
 */
#include "web/host.h"

#include <idn2.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

#include "base/hex.h"
#include "web/percent_encoding.h"
#include "base/utf8.h"

namespace quorin::web {
namespace {

// The explicit length of 17 keeps the leading NUL in the set.
constexpr std::string_view kForbiddenHost{"\0\t\n\r #/:<>?@[\\]^|", 17};

bool isForbiddenHostCodePoint(unsigned char c) { return kForbiddenHost.find(static_cast<char>(c)) != std::string_view::npos; }

bool isForbiddenDomainCodePoint(unsigned char c) {
  // Domain code points add the C0 controls, '%' and DEL to the host set.
  return isForbiddenHostCodePoint(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

std::vector<std::string_view> splitOnDots(std::string_view input) {
  // At least one part is always returned: "a." gives "a" and "", and "" gives one empty part,
  // which endsInANumber relies on.
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = input.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser: decimal, "0x" hex or leading-zero octal. Values
// are clamped just above 2^32 so that very long numbers cannot overflow.
std::optional<uint64_t> parseIpv4Number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // "0x" alone is hex with no digits and yields 0.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  // 2^33 exceeds every limit parseIpv4 compares against, so a clamped value still fails, and value
  // * 16 + 15 cannot overflow.
  constexpr uint64_t kClamp = uint64_t{1} << 33;
  for (char c : input) {
    const int digit = hexDigitValue(c);
    // The hex value is checked against the radix, so '8' fails in octal and 'a' fails in decimal.
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
    if (value > kClamp) value = kClamp;
  }
  return value;
}

std::string serializeIpv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

using Ipv6Address = std::array<uint16_t, 8>;

// The IPv6 parser, as the standard writes it (compression, an IPv4 tail).
std::optional<Ipv6Address> parseIpv6(std::string_view input) {
  Ipv6Address address{};
  size_t pieceIndex = 0;
  std::optional<size_t> compress;
  size_t pointer = 0;
  // Past the end at() returns -1, standing for the standard's end of input.
  auto at = [&](size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
  // A leading ':' must be "::". Piece 0 stays zero and compress marks piece 1 as the gap.
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    compress = ++pieceIndex;
  }
  while (at(pointer) != -1) {
    if (pieceIndex == 8) return std::nullopt;
    // Reaching ':' here means a second ':' in a row, and only one "::" is allowed.
    if (at(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      compress = ++pieceIndex;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    // At most four hex digits are read per piece; a fifth is neither ':' nor the end and fails
    // below.
    while (length < 4 && at(pointer) != -1 && hexDigitValue(static_cast<char>(at(pointer))) >= 0) {
      value = value * 16 + static_cast<unsigned>(hexDigitValue(static_cast<char>(at(pointer))));
      ++pointer;
      ++length;
    }
    // A '.' after the digits starts an IPv4 tail. The pointer rewinds to re-read those digits as
    // decimal, and the tail needs two free pieces (pieceIndex at most 6).
    if (at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      pointer -= length;
      if (pieceIndex > 6) return std::nullopt;
      int numbersSeen = 0;
      while (at(pointer) != -1) {
        if (numbersSeen > 0) {
          if (at(pointer) == '.' && numbersSeen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (at(pointer) == -1 || !isAsciiDigit(static_cast<char>(at(pointer)))) return std::nullopt;
        int ipv4Piece = -1;
        while (at(pointer) != -1 && isAsciiDigit(static_cast<char>(at(pointer)))) {
          const int number = at(pointer) - '0';
          if (ipv4Piece == -1) {
            ipv4Piece = number;
          } else if (ipv4Piece == 0) {
            return std::nullopt;
          } else {
            ipv4Piece = ipv4Piece * 10 + number;
          }
          if (ipv4Piece > 255) return std::nullopt;
          ++pointer;
        }
        address[pieceIndex] = static_cast<uint16_t>(address[pieceIndex] * 0x100 + ipv4Piece);
        ++numbersSeen;
        if (numbersSeen == 2 || numbersSeen == 4) ++pieceIndex;
      }
      if (numbersSeen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single trailing ':' fails.
      if (at(pointer) == -1) return std::nullopt;
    } else if (at(pointer) != -1) {
      return std::nullopt;
    }
    address[pieceIndex] = static_cast<uint16_t>(value);
    ++pieceIndex;
  }
  if (compress) {
    // The pieces after the gap move to the end. For "::1", compress is 1 and pieceIndex is 2, so
    // one swap moves address[1] to address[7].
    size_t swaps = pieceIndex - *compress;
    pieceIndex = 7;
    while (pieceIndex != 0 && swaps > 0) {
      std::swap(address[pieceIndex], address[*compress + swaps - 1]);
      --pieceIndex;
      --swaps;
    }
  } else if (pieceIndex != 8) {
    return std::nullopt;
  }
  return address;
}

// Lower-case hex pieces; the first longest run of two or more zero pieces
// becomes "::".
std::string serializeIpv6(const Ipv6Address& address) {
  // bestLength starts at 1, so only runs of two or more zeros are compressed, and the strict '>'
  // keeps the first of equally long runs.
  size_t bestStart = 8;
  size_t bestLength = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > bestLength) {
      bestStart = i;
      bestLength = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    // After "::" the rest of the zero run is skipped; because the run is maximal, the next nonzero
    // piece ends it.
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == bestStart) {
      // Away from the start only one ':' is written, since the previous piece already wrote its
      // own; 1,0,…,0 gives "[1::]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    char piece[4];
    int n = 0;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int nibble = (address[i] >> shift) & 0xF;
      // Leading zero nibbles are skipped but the last nibble is always written, so 0 prints "0".
      if (n == 0 && nibble == 0 && shift != 0) continue;
      piece[n++] = hexDigit(static_cast<unsigned>(nibble));
    }
    out.append(piece, static_cast<size_t>(n));
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

bool startsWithXnDashDash(std::string_view label) {
  // OR-ing with 0x20 folds ASCII letters to lower case for the comparison.
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' && label[2] == '-' && label[3] == '-';
}

bool isAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

void appendAsciiLower(std::string& out, std::string_view text) {
  for (char c : text) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c);
}

// One label through libidn2 (UTF-8 in, ASCII out), or no text.
std::optional<std::string> labelToAscii(const std::string& label) {
  char* output = nullptr;
  // Asks libidn2 for nontransitional processing with NFC normalisation of the input.
  const int rc = idn2_to_ascii_8z(label.c_str(), &output, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  // The output is freed on failure as well as on success.
  std::unique_ptr<char, decltype(&idn2_free)> owner(output, &idn2_free);
  if (rc != IDN2_OK || output == nullptr) return std::nullopt;
  return std::string(output);
}

}  // namespace

std::optional<std::string> domainToAscii(std::string_view domain) {
  std::string result;
  result.reserve(domain.size());
  // An all-ASCII name with no "xn--" label is only lower-cased and skips libidn2.
  if (isAscii(domain)) {
    bool plain = true;
    for (std::string_view label : splitOnDots(domain)) plain = plain && !startsWithXnDashDash(label);
    if (plain) {
      appendAsciiLower(result, domain);
      return result;
    }
  }
  // Split on the full stop and the three code points UTS 46 maps to it, so
  // that each label is processed on its own: libidn2 would otherwise apply
  // DNS length limits to the whole name.
  const std::u32string codePoints = decodeUtf8Lossy(domain);
  std::string label;
  auto flush = [&]() -> bool {
    // "xn--" labels go to libidn2 even when ASCII, like any non-ASCII label.
    if (isAscii(label) && !startsWithXnDashDash(label)) {
      appendAsciiLower(result, label);
    } else if (auto ascii = labelToAscii(label)) {
      result += *ascii;
    } else {
      return false;
    }
    label.clear();
    return true;
  };
  for (char32_t c : codePoints) {
    if (c == '.' || c == 0x3002 || c == 0xFF0E || c == 0xFF61) {
      if (!flush()) return std::nullopt;
      // Every separator becomes an ASCII full stop in the result.
      result.push_back('.');
    } else {
      appendUtf8(label, c);
    }
  }
  // The last label is flushed here; the empty label after a trailing dot adds nothing.
  if (!flush()) return std::nullopt;
  return result;
}

bool endsInANumber(std::string_view input) {
  std::vector<std::string_view> parts = splitOnDots(input);
  // A single trailing dot is ignored: "1.2.3.4." still ends in a number, while "" does not.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    // An all-digit last part counts at once; otherwise it counts if the number parser accepts it,
    // as "0x1f" does.
    for (char c : last) digits = digits && isAsciiDigit(c);
    if (digits) return true;
  }
  return parseIpv4Number(last).has_value();
}

std::optional<uint32_t> parseIpv4(std::string_view input) {
  std::vector<std::string_view> parts = splitOnDots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = parseIpv4Number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  // Every number but the last must fit in one byte.
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  const uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

std::optional<Host> parseHost(std::string_view input, bool isOpaque) {
  if (!input.empty() && input.front() == '[') {
    // "[" alone fails the size check.
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    auto address = parseIpv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return Host{HostKind::kIpv6, serializeIpv6(*address)};
  }
  if (isOpaque) {
    for (char c : input)
      if (isForbiddenHostCodePoint(static_cast<unsigned char>(c))) return std::nullopt;
    if (input.empty()) return Host{HostKind::kEmpty, ""};
    // An opaque host keeps its text, escaped with the C0 control percent-encode set.
    return Host{HostKind::kOpaque, percentEncode(input, PercentEncodeSet::kC0Control)};
  }
  // UTF-8 decode without BOM, with replacement: the decoded text is valid
  // UTF-8 again, and a U+FFFD from a bad byte fails UTS 46 below.
  std::string domain;
  for (char32_t c : decodeUtf8Lossy(percentDecode(input))) appendUtf8(domain, c);
  auto ascii = domainToAscii(domain);
  // An empty ASCII result is a failure.
  if (!ascii || ascii->empty()) return std::nullopt;
  for (char c : *ascii)
    if (isForbiddenDomainCodePoint(static_cast<unsigned char>(c))) return std::nullopt;
  if (endsInANumber(*ascii)) {
    auto address = parseIpv4(*ascii);
    if (!address) return std::nullopt;
    return Host{HostKind::kIpv4, serializeIpv4(*address)};
  }
  return Host{HostKind::kDomain, std::move(*ascii)};
}

}  // namespace quorin::web
