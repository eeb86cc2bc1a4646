#include "web/text_codec.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorin::web {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::string replaced;  // the output without fatal
};

// One U+FFFD per maximal subpart of an ill-formed sequence, and fatal mode
// rejecting exactly the inputs that hold one.
TEST(Utf8TextDecoderTest, ReplacesEachMaximalSubpart) {
  const DecodeCase cases[] = {
      {"ascii", "abc", "abc"},
      {"two three four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a" + kFffd + "z"},
      {"overlong two-byte lead", "\xC0\xAF", kFffd + kFffd},
      {"overlong three-byte form", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
      {"surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
      {"lead byte F5", "\xF5", kFffd},
      {"truncated three-byte form then ASCII", "\xE2\x82z", kFffd + "z"},
      {"truncated four-byte form at the end", "\xF0\x9F\x98", kFffd},
      {"cut sequence then a new lead", "\xE2\xF0\x9F\x98\x80", kFffd + "\xF0\x9F\x98\x80"},
      {"leading BOM dropped", "\xEF\xBB\xBFx", "x"},
      {"second BOM kept", "\xEF\xBB\xBF\xEF\xBB\xBF", "\xEF\xBB\xBF"},
      {"BOM after text kept", "x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    Utf8TextDecoder lenient({});
    EXPECT_EQ(lenient.decode(c.bytes, false), c.replaced) << c.name;
    Utf8TextDecoder fatal({.fatal = true});
    const bool wellFormed = c.replaced.find(kFffd) == std::string::npos;
    EXPECT_EQ(fatal.decode(c.bytes, false).has_value(), wellFormed) << c.name;
  }
}

// ignoreBOM keeps a leading byte-order mark.
TEST(Utf8TextDecoderTest, IgnoreBomKeepsTheMark) {
  Utf8TextDecoder decoder({.ignoreBom = true});
  EXPECT_EQ(decoder.decode("\xEF\xBB\xBFx", false), "\xEF\xBB\xBFx");
}

// A sequence split across streaming calls decodes once it is whole; the
// mark is only looked for at the start of a stream, and a call without
// stream starts a new one.
TEST(Utf8TextDecoderTest, StreamsAcrossCalls) {
  Utf8TextDecoder decoder({.fatal = true});
  EXPECT_EQ(decoder.decode("\xEF\xBB", true), "");
  EXPECT_EQ(decoder.decode("\xBF" "a\xF0\x9F", true), "a");
  EXPECT_EQ(decoder.decode("\x98", true), "");
  EXPECT_EQ(decoder.decode("\x80\xEF\xBB\xBF", true), "\xF0\x9F\x98\x80\xEF\xBB\xBF");
  EXPECT_EQ(decoder.decode("", false), "");
  EXPECT_EQ(decoder.decode("\xEF\xBB\xBFz", false), "z");
}

// The end of a stream with a sequence in progress is an error: U+FFFD, or
// no text in fatal mode; either way the next call starts clean.
TEST(Utf8TextDecoderTest, FlushReportsACutSequence) {
  Utf8TextDecoder lenient({});
  EXPECT_EQ(lenient.decode("\xE2\x82", true), "");
  EXPECT_EQ(lenient.decode("", false), kFffd);
  EXPECT_EQ(lenient.decode("ok", false), "ok");

  Utf8TextDecoder fatal({.fatal = true});
  EXPECT_EQ(fatal.decode("\xE2\x82", true), "");
  EXPECT_EQ(fatal.decode("", false), std::nullopt);
  EXPECT_EQ(fatal.decode("ok", false), "ok");
}

// A fatal error while streaming keeps the bytes after the bad sequence for
// the next call, as the standard's queue does.
TEST(Utf8TextDecoderTest, FatalErrorWhileStreamingKeepsTheRest) {
  Utf8TextDecoder decoder({.fatal = true});
  EXPECT_EQ(decoder.decode("a\xFF" "bc", true), std::nullopt);
  EXPECT_EQ(decoder.decode("d", true), "bcd");
  EXPECT_EQ(decoder.decode("\xE2\x82z", true), std::nullopt);
  EXPECT_EQ(decoder.decode("", false), "z");
}

struct EncodeIntoCase {
  const char* name;
  std::u16string source;
  size_t capacity;
  size_t read;
  size_t written;
};

// encodeInto writes only whole code points and counts what it read in
// UTF-16 code units, for UTF-16 and for UTF-8 sources alike.
TEST(EncodeIntoTest, WritesWholeCodePoints) {
  const EncodeIntoCase cases[] = {
      {"all fits", u"a\u20AC\U0001F600", 8, 4, 8},
      {"stops before a three-byte form", u"a\u20AC", 3, 1, 1},
      {"stops before a pair", u"ab\U0001F600", 5, 2, 2},
      {"pair fits exactly", u"\U0001F600", 4, 2, 4},
      {"no room", u"abc", 0, 0, 0},
      {"lone surrogate becomes U+FFFD", u"\xD800" u"x", 4, 2, 4},
      {"empty", u"", 4, 0, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> destination(c.capacity, 0xAA);
    const auto fromUtf16 = encodeInto(c.source, destination);
    EXPECT_EQ(fromUtf16.read, c.read) << c.name;
    EXPECT_EQ(fromUtf16.written, c.written) << c.name;
    const std::string utf8 = utf8FromUtf16(c.source, LoneSurrogate::kReplace).value();
    EXPECT_EQ(std::string(destination.begin(), destination.begin() + static_cast<long>(c.written)),
              utf8.substr(0, c.written))
        << c.name;
    for (size_t i = c.written; i < c.capacity; ++i) EXPECT_EQ(destination[i], 0xAA) << c.name;

    std::vector<uint8_t> second(c.capacity);
    const auto fromUtf8 = encodeInto(std::string_view(utf8), second);
    EXPECT_EQ(fromUtf8.read, c.read) << c.name;
    EXPECT_EQ(fromUtf8.written, c.written) << c.name;
  }
}

// encode() of UTF-16 text (the codec's replacing conversion): pairs combine,
// lone surrogates become U+FFFD.
TEST(EncodeTest, ConvertsUtf16) {
  EXPECT_EQ(utf8FromUtf16(u"\U0001F600", LoneSurrogate::kReplace), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8FromUtf16(u"\xDC00\xD800", LoneSurrogate::kReplace), kFffd + kFffd);
}

}  // namespace
}  // namespace quorin::web

// UTF-8's labels match after trimming ASCII white space and folding ASCII
// case; other encodings' labels, inner spaces and non-ASCII look-alikes do
// not.
TEST(IsUtf8LabelTest, MatchesTheStandardsLabels) {
  struct Case {
    const char* label;
    bool utf8;
  };
  const Case cases[] = {
      {"utf-8", true},          {"UTF8", true},       {" \t\n\f\rUtf-8\r\n", true},
      {"unicode-1-1-utf-8", true}, {"unicode11utf8", true}, {"unicode20utf8", true},
      {"x-unicode20utf8", true}, {"", false},          {"   ", false},
      {"utf-16le", false},      {"latin1", false},    {"utf 8", false},
      {"utf-8\v", false},       {"\xC5\xA3tf-8", false},
  };
  for (const Case& c : cases) EXPECT_EQ(quorin::web::isUtf8Label(c.label), c.utf8) << '"' << c.label << '"';
  EXPECT_FALSE(quorin::web::isUtf8Label(std::string_view("utf-8\0", 6)));
}
