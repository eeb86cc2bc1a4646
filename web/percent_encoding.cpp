/*
 * Percent-encodes and percent-decodes bytes for the URL Standard's sets. A table built at compile
 * time holds one bit per PercentEncodeSet for each ASCII code point. inPercentEncodeSet looks a
 * byte up in that table, and the encoders call it for each byte, writing %XX for every member.
 */
#include "web/percent_encoding.h"

#include <array>

#include "base/hex.h"

namespace quorin::web {
namespace {

// One bit per set for each ASCII code point; bytes above 0x7F are in all sets.
using SetTable = std::array<uint8_t, 128>;

// The enum's value is the bit index: kC0Control is bit 0 and kFormUrlencoded is bit 7, so all
// eight sets fit in one uint8_t.
constexpr uint8_t bit(PercentEncodeSet set) { return static_cast<uint8_t>(1u << static_cast<int>(set)); }

constexpr SetTable makeTable() {
  SetTable table{};
  auto add = [&table](std::string_view chars, std::initializer_list<PercentEncodeSet> sets) {
    for (char c : chars)
      for (PercentEncodeSet s : sets) table[static_cast<unsigned char>(c)] |= bit(s);
  };
  using S = PercentEncodeSet;
  const auto all = {S::kC0Control,   S::kFragment,  S::kQuery,     S::kSpecialQuery,
                    S::kPath,        S::kUserinfo,  S::kComponent, S::kFormUrlencoded};
  for (int c = 0; c < 0x20; ++c)
    for (PercentEncodeSet s : all) table[c] |= bit(s);
  for (PercentEncodeSet s : all) table[0x7F] |= bit(s);
  // The fragment set is not an ancestor of the others.
  add(" \"<>`", {S::kFragment});
  const auto fromQuery = {S::kQuery, S::kSpecialQuery, S::kPath, S::kUserinfo, S::kComponent, S::kFormUrlencoded};
  // Each add() call lists every set that inherits the new characters, so a child set holds each
  // byte of its parent.
  add(" \"#<>", fromQuery);
  add("'", {S::kSpecialQuery});
  const auto fromPath = {S::kPath, S::kUserinfo, S::kComponent, S::kFormUrlencoded};
  add("?`{}", fromPath);
  const auto fromUserinfo = {S::kUserinfo, S::kComponent, S::kFormUrlencoded};
  add("/:;=@[\\]^|", fromUserinfo);
  add("$%&+,", {S::kComponent, S::kFormUrlencoded});
  add("!'()~", {S::kFormUrlencoded});
  return table;
}

constexpr SetTable kSets = makeTable();

}  // namespace

bool inPercentEncodeSet(unsigned char byte, PercentEncodeSet set) {
  // Bytes from 0x80 up skip the table, which covers only 0 to 0x7F.
  return byte >= 0x80 || (kSets[byte] & bit(set)) != 0;
}

void appendPercentEncoded(std::string& out, std::string_view utf8, PercentEncodeSet set) {
  for (char ch : utf8) {
    const auto byte = static_cast<unsigned char>(ch);
    if (inPercentEncodeSet(byte, set)) {
      out.push_back('%');
      // For example, '?' in kPath becomes "%3F", and a UTF-8 byte 0xC3 becomes "%C3".
      appendHex(out, std::string_view(&ch, 1), HexCase::kUpper);
    } else {
      out.push_back(ch);
    }
  }
}

std::string percentEncode(std::string_view utf8, PercentEncodeSet set) {
  std::string out;
  out.reserve(utf8.size());
  appendPercentEncoded(out, utf8, set);
  return out;
}

std::string percentDecode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    int high = -1;
    int low = -1;
    // Two bytes must follow the '%'. In "%41%G1%", the first triple becomes "A", while "%G1" and
    // the trailing '%' are copied as they are, giving "A%G1%".
    if (bytes[i] == '%' && i + 2 < bytes.size()) {
      high = hexDigitValue(bytes[i + 1]);
      low = hexDigitValue(bytes[i + 2]);
    }
    if (high >= 0 && low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

}  // namespace quorin::web
