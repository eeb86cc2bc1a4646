// The text conversions under the value conversion (no engine needed).
#include "runtime/script_value.h"

#include <gtest/gtest.h>

namespace quorin::script {
namespace {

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

class Utf8ToUtf16Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16Test, Decodes) { EXPECT_EQ(utf8ToUtf16(GetParam().utf8), GetParam().utf16); }

INSTANTIATE_TEST_SUITE_P(Cases, Utf8ToUtf16Test, ::testing::ValuesIn(kUtf8Cases),
                         [](const auto& param) { return std::string(param.param.name); });

// UTF-16 -> UTF-8: pairs combine; a lone surrogate anywhere has no UTF-8 form.
TEST(Utf16ToUtf8Test, PairsCombineAndLoneSurrogatesFail) {
  struct Case {
    std::u16string text;
    std::optional<std::string> utf8;
  };
  const Case cases[] = {
      {u"ok \u00FC\u65E5", std::string("ok \xC3\xBC\xE6\x97\xA5")},
      {u"\U0001F600", std::string("\xF0\x9F\x98\x80")},
      {std::u16string(1, u'\xD800'), std::nullopt},
      {std::u16string(u"a") + u'\xDC00', std::nullopt},
      {std::u16string(1, u'\xD83D') + u"x", std::nullopt},
      {u"", std::string()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf16ToUtf8(c.text.data(), c.text.size()), c.utf8) << "case of length " << c.text.size();
  }
}

// Every UTF-8 text decodes and encodes back to itself.
TEST(Utf16ToUtf8Test, RoundTripsWellFormedText) {
  const std::string text = "mixed: a \xC3\xBC \xE6\x97\xA5 \xF0\x9F\x98\x80 end";
  std::u16string wide = utf8ToUtf16(text);
  EXPECT_EQ(utf16ToUtf8(wide.data(), wide.size()), text);
}

}  // namespace
}  // namespace quorin::script
