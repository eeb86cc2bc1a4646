#include "base/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorin {
namespace {

using namespace std::string_literals;

// Well-formed UTF-8 passes; stray, overlong, surrogate and truncated forms do
// not, and the valid prefix ends at the bad sequence's lead byte.
TEST(Utf8Test, ValidatesUtf8) {
  for (const std::string& good : {""s, "plain ascii text, long enough to take the fast path"s,
                                  "\u00e9\u20ac\U0001F600"s, "\xF4\x8F\xBF\xBF"s, "\xEF\xBF\xBE"s /* U+FFFE */,
                                  "a\0b"s, "0123456789abcdef\0"s}) {
    EXPECT_TRUE(isValidUtf8(good)) << good;
  }
  const std::pair<std::string, size_t> bad[] = {
      {"\xFF"s, 0},         {"abc\x80"s, 3},        {"\xC0\xAF"s, 0},          {"\xED\xA0\x80"s, 0},
      {"\xE2\x82"s, 0},     {"\xF4\x90\x80\x80"s, 0}, {"0123456789\xC3"s, 10}, {"ok\xE2\x82x"s, 2},
      {"long ascii run, then: \xF8"s, 22},
  };
  for (const auto& [bytes, prefix] : bad) {
    EXPECT_FALSE(isValidUtf8(bytes)) << bytes;
    EXPECT_EQ(validUtf8Prefix(bytes), prefix) << bytes;
  }
}

// NUL is text unless refused; refused, it ends the valid prefix, in the
// eight-byte fast path and after it.
TEST(Utf8Test, NulRefusedOnRequest) {
  const std::pair<std::string, size_t> cases[] = {
      {"a\0b"s, 1}, {"0123456789abcdef\0"s, 16}, {"\0"s, 0}, {"\u00e9\0"s, 2}, {"no nul at all, long"s, 19}};
  for (const auto& [bytes, prefix] : cases) {
    EXPECT_TRUE(isValidUtf8(bytes));
    EXPECT_EQ(validUtf8Prefix(bytes, Utf8Nul::kRefused), prefix) << bytes.size();
  }
}

// Lengths are UTF-16 code units: outside the Basic Multilingual Plane counts
// two, a lone surrogate's generalized form one.
TEST(Utf8Test, Utf16LengthCountsCodeUnits) {
  EXPECT_EQ(utf16Length(""), 0u);
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length("\u00e9\u20ac"), 2u);       // 2- and 3-byte forms: one unit each
  EXPECT_EQ(utf16Length("a\U0001F600b"), 4u);      // a surrogate pair
  EXPECT_EQ(utf16Length("a\xED\xA0\x80"), 2u);     // a lone surrogate (WTF-8)
  EXPECT_EQ(utf16Length(std::string(1024, 'x')), 1024u);
  // Mixed text of every length around the word size, from pieces of known length.
  const std::pair<std::string, size_t> pieces[] = {
      {"a", 1}, {"\u00e9", 1}, {"\u20ac", 1}, {"\U0001F600", 2}, {"\U0010FFFF", 2}, {"\u07ff", 1}};
  uint32_t seed = 7;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    size_t units = 0;
    for (int i = 0, n = round % 23; i < n; ++i) {
      seed = seed * 1103515245u + 12345u;
      const auto& [piece, length] = pieces[(seed >> 8) % 6];
      text += piece;
      units += length;
    }
    EXPECT_EQ(utf16Length(text), units) << text;
    EXPECT_EQ(utf16FromUtf8(text).size(), units) << text;
  }
}

// The decoder's error counts: one per maximal subpart (the standard's), or
// one per sequence whose lead byte was good.
TEST(Utf8Test, DecoderCountsErrorsAsAsked) {
  struct Case {
    std::string bytes;
    std::u32string perSubpart;
    std::u32string perSequence;
  };
  const Case cases[] = {
      {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD", U"\uFFFD"},
      {"\xF4\x90\x80\x80z", U"\uFFFD\uFFFD\uFFFD\uFFFDz", U"\uFFFDz"},
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", U"\uFFFD"},
      {"\xE6\x97x", U"\uFFFDx", U"\uFFFDx"},
      {"\xC0\x80", U"\uFFFD\uFFFD", U"\uFFFD\uFFFD"},  // C0 is never a lead
      {"\xE0\x80", U"\uFFFD\uFFFD", U"\uFFFD"},          // cut short by the end
      {"\xE6\x97\xA5", U"\u65E5", U"\u65E5"},
  };
  for (const Case& c : cases) {
    for (bool perSequence : {false, true}) {
      Utf8DecoderState decoder({.surrogates = false, .errorPerSequence = perSequence});
      std::u32string out;
      decoder.feedAll(
          c.bytes, [&](char32_t code) { out.push_back(code); },
          [&] {
            out.push_back(kReplacementCharacter);
            return true;
          });
      if (decoder.finish() == Utf8DecoderState::Step::kError) out.push_back(kReplacementCharacter);
      EXPECT_EQ(out, perSequence ? c.perSequence : c.perSubpart) << c.bytes << " per sequence " << perSequence;
    }
    EXPECT_EQ(decodeUtf8Lossy(c.bytes), c.perSubpart);
  }
}

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

// UTF-8 -> UTF-16: well-formed text of each length, and each kind of
// ill-formed sequence replaced by U+FFFD with the decoding going on after it.
const Utf8Case kUtf8Cases[] = {
    {"Ascii", "plain text", u"plain text"},
    {"TwoBytes", "\xC3\xBC", u"\u00FC"},
    {"ThreeBytes", "\xE6\x97\xA5", u"\u65E5"},
    {"FourBytesBecomePair", "\xF0\x9F\x98\x80", u"\U0001F600"},
    {"EmbeddedNul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    {"BadLead", "a\xFF" "b", u"a\uFFFDb"},
    {"LoneContinuation", "\x80z", u"\uFFFDz"},
    {"Truncated", "\xE6\x97", u"\uFFFD"},
    {"TruncatedThenAscii", "\xE6\x97x", u"\uFFFDx"},
    {"Overlong", "\xE0\x80\xAF", u"\uFFFD"},
    {"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD"},
    {"BeyondUnicode", "\xF4\x90\x80\x80", u"\uFFFD"},
};

class Utf16FromUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf16FromUtf8Test, Decodes) { EXPECT_EQ(utf16FromUtf8(GetParam().utf8), GetParam().utf16); }

INSTANTIATE_TEST_SUITE_P(Cases, Utf16FromUtf8Test, ::testing::ValuesIn(kUtf8Cases),
                         [](const auto& param) { return std::string(param.param.name); });

// With surrogates kept, a surrogate's generalized form gives that unit (lead
// or trail); the other ill-formed forms are replaced as before.
TEST(Utf8Test, KeptSurrogatesDecodeToTheirUnit) {
  const std::pair<std::string, std::u16string> cases[] = {
      {"\xED\xA0\x80", std::u16string(1, u'\xD800')},
      {"a\xED\xBF\xBFz", std::u16string(u"a") + u'\xDFFF' + u"z"},
      {"\xED\x9F\xBF", u"\uD7FF"},
      {"\xED\xA0", u"\uFFFD"},
      {"\xE0\x80\xAF", u"\uFFFD"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& [utf8, utf16] : cases) EXPECT_EQ(utf16FromUtf8(utf8, LoneSurrogate::kKeep), utf16) << utf8;
}

// UTF-16 -> UTF-8: pairs combine; a lone surrogate anywhere fails, becomes
// U+FFFD, or keeps its generalized form, as asked.
TEST(Utf8Test, Utf16ToUtf8TreatsLoneSurrogatesAsAsked) {
  struct Case {
    std::u16string text;
    std::optional<std::string> failing;
    std::string replacing;
    std::string keeping;
  };
  const Case cases[] = {
      {u"ok \u00FC\u65E5", "ok \xC3\xBC\xE6\x97\xA5"s, "ok \xC3\xBC\xE6\x97\xA5", "ok \xC3\xBC\xE6\x97\xA5"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"s, "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {std::u16string(1, u'\xD800'), std::nullopt, "\xEF\xBF\xBD", "\xED\xA0\x80"},
      {std::u16string(u"a") + u'\xDC00', std::nullopt, "a\xEF\xBF\xBD", "a\xED\xB0\x80"},
      {std::u16string(1, u'\xD83D') + u"x", std::nullopt, "\xEF\xBF\xBDx", "\xED\xA0\xBDx"},
      {std::u16string(u"\xDC00\xD800", 2), std::nullopt, "\xEF\xBF\xBD\xEF\xBF\xBD", "\xED\xB0\x80\xED\xA0\x80"},
      {u"", ""s, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8FromUtf16(c.text), c.failing) << "case of length " << c.text.size();
    EXPECT_EQ(utf8FromUtf16(c.text, LoneSurrogate::kReplace), c.replacing) << "case of length " << c.text.size();
    EXPECT_EQ(utf8FromUtf16(c.text, LoneSurrogate::kKeep), c.keeping) << "case of length " << c.text.size();
  }
}

// Every UTF-8 text decodes and encodes back to itself; so does UTF-16 with
// lone surrogates through their generalized form.
TEST(Utf8Test, RoundTrips) {
  const std::string text = "mixed: a \xC3\xBC \xE6\x97\xA5 \xF0\x9F\x98\x80 end";
  EXPECT_EQ(utf8FromUtf16(utf16FromUtf8(text)), text);
  const std::u16string lone = std::u16string(u"x") + u'\xDBFF' + u"\U0001F600" + u'\xDC01';
  const std::optional<std::string> wtf8 = utf8FromUtf16(lone, LoneSurrogate::kKeep);
  ASSERT_TRUE(wtf8);
  EXPECT_EQ(utf16FromUtf8(*wtf8, LoneSurrogate::kKeep), lone);
  EXPECT_EQ(utf16Length(*wtf8), lone.size());
}

// The next code point of UTF-16 text: a pair combined, anything else as it is.
TEST(Utf8Test, NextUtf16CodePoint) {
  const std::u16string text = std::u16string(u"a\U0001F600") + u'\xD800' + u"b";
  std::vector<char32_t> points;
  for (size_t i = 0; i < text.size();) points.push_back(nextUtf16CodePoint(text, i));
  EXPECT_EQ(points, (std::vector<char32_t>{U'a', 0x1F600, 0xD800, U'b'}));
}

}  // namespace
}  // namespace quorin
