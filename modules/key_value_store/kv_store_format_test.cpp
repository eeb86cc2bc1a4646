#include "modules/key_value_store/kv_store_format.h"

#include <string>

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace quorin::kvformat {
namespace {

using namespace std::string_literals;

// Value file names are the MD5 of the key's UTF-8 bytes, 32 lower-case hex digits.
TEST(KvStoreFormatTest, ValueFileNameIsMd5OfUtf8Key) {
  const std::pair<std::string, std::string> golden[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"app:user/profile", "cb194c58d24c59cf8cba3f775a57e2ac"},
      {"\u043a\u043b\u044e\u0447", "c3657b66c60a307292aae11f07b04ae7"},
      {"\U0001F600", "2a02eac39d716a70ecf37579185927b6"},
  };
  for (const auto& [key, name] : golden) EXPECT_EQ(valueFileName(key).value(), name) << key;
}

// A manifest from another writer (escaped slashes, \u escapes, surrogate pairs) is read.
TEST(KvStoreFormatTest, ReadsManifestOfAnotherWriter) {
  const std::string text =
      R"({"a\/b":"x\/y","\u00e9t\u00e9":"caf\u00e9","emoji":"\ud83d\ude00","long":null,)"
      R"("ctl":"line\nbreak\ttab\u0001"})";
  Result<boost::json::value> parsed = parseJson(text);
  ASSERT_TRUE(parsed.ok());
  const boost::json::object& manifest = parsed.value().as_object();
  EXPECT_EQ(manifest.at("a/b").as_string(), "x/y");
  EXPECT_EQ(manifest.at("\u00e9t\u00e9").as_string(), "caf\u00e9");
  EXPECT_EQ(manifest.at("emoji").as_string(), "\U0001F600");
  EXPECT_TRUE(manifest.at("long").is_null());
  EXPECT_EQ(manifest.at("ctl").as_string(), "line\nbreak\ttab\x01");
}

// The manifest is compact JSON that reads back to the same members, with the writer's escapes.
TEST(KvStoreFormatTest, ManifestRoundTripsWithPlatformEscapes) {
  boost::json::object manifest;
  manifest["k/1"] = "a\"b\\c/d\n\x01\u00e9\U0001F600";
  manifest["file"] = nullptr;
  JsonText buffer;
  buffer.append("stale content that must go");
  serializeManifest(manifest, buffer);
  const std::string text(buffer.view());
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_NE(text.find(R"("k\/1":"a\"b\\c\/d\n\u0001)"), std::string::npos) << text;
  EXPECT_NE(text.find("\u00e9\U0001F600"), std::string::npos);  // non-ASCII stays raw UTF-8
  EXPECT_NE(text.find(R"("file":null)"), std::string::npos);
  Result<boost::json::value> back = parseJson(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().as_object(), manifest);
}

// The manifest reader gives what the general JSON parser gives, for the form the
// store writes and for every other form (which it leaves to the general parser).
TEST(KvStoreFormatTest, ManifestReaderAgreesWithJsonParser) {
  const char* texts[] = {
      "{}",
      R"({"a":"1","b":null})",
      R"({"a\/b":"x\/y\n\t\"q\"\\","e":""})",
      R"({"a":"1","a":"2"})",                       // the last one wins
      R"({"u":"caf\u00e9","s":"\ud83d\ude00"})",   // \u escapes
      R"({ "a" : "1" })",                           // white space
      R"({"n":5,"o":{"x":1},"l":[1]})",             // other member kinds
      R"({"a":"1",})", R"({"a":"1"} )", R"({"a":nul})", R"({"a":"1")", R"({"a")", "{", "", "[]", "\"s\"",
      "{\"a\":\"tab\there\"}",                   // a raw control character
  };
  for (const char* text : texts) {
    Result<boost::json::value> fast = parseManifest(text);
    Result<boost::json::value> general = parseJson(text);
    ASSERT_EQ(fast.ok(), general.ok()) << text;
    if (fast.ok()) {
      EXPECT_EQ(fast.value(), general.value()) << text;
    } else {
      EXPECT_EQ(fast.error().code, general.error().code) << text;
    }
  }
}

// The fast reader scans strings sixteen bytes at a time and decodes a block's
// escapes from one look at it: an escape (alone, back to back, or a backslash
// escaping a backslash before an escaped quotation mark), a raw control
// character or a multi-byte character at every place in and across those
// blocks reads as the general parser reads it. What the store writes stays on
// the fast path, and the store's table holds the same members.
TEST(KvStoreFormatTest, ManifestReaderAgreesAtEveryPlaceInAString) {
  const struct {
    std::string_view insert;
    bool asWritten;  // the store writes it so: the fast path must take it
  } cases[] = {
      {"\\\"", true},        {"\\\\", true},       {"\\n", true},  {"\\\\\\\"", true},
      {"\\\"\\\"\\\"", true}, {"a\\/\\tb\\/", true}, {"\xc3\xa9", true}, {"\xe2\x82\xac", true},
      {"\x7f", true},          {"\x01", false},         {"\x1f", false}, {"\\u0041", false},
      {"\\x", false},
  };
  for (const auto& [insert, asWritten] : cases) {
    for (size_t at = 0; at <= 40; ++at) {
      std::string value(40, 'v');
      value.insert(at, insert);
      const std::string key = "{\"" + value + "\":null}";
      const std::string values = "{\"k\":\"" + value + "\",\"z\":\"" + value + "\"}";
      for (const std::string& text : {key, values}) {
        Result<boost::json::value> fast = parseManifest(text);
        Result<boost::json::value> general = parseJson(text);
        ASSERT_EQ(fast.ok(), general.ok()) << text;
        if (fast.ok()) {
          EXPECT_EQ(fast.value(), general.value()) << text;
        }
        std::optional<boost::json::value> asRead = readManifestAsWritten(text);
        std::optional<ManifestTable> table = readManifestTableAsWritten(text);
        EXPECT_EQ(asRead.has_value(), asWritten) << text;
        ASSERT_EQ(table.has_value(), asRead.has_value()) << text;
        if (table) {
          EXPECT_TRUE(*table == asRead->get_object()) << text;
        }
      }
    }
  }
}

// A manifest whose strings hold lone surrogates (escaped, as the phone's
// writer escapes them) is read, each as its generalized UTF-8 form, where the
// JSON parser refuses it; written again, it is the same text, still UTF-8.
TEST(KvStoreFormatTest, ReadsAndRewritesLoneSurrogateEscapes) {
  const std::string text =
      R"({"k\ud800":"v\udfff","pair":"\ud83d\ude00","trail first":"\udc00\ud800","two leads":"\udbff\ud800x",)"
      R"("escaped backslash":"\\ud800","long":null})";
  ASSERT_FALSE(parseJson(text).ok());
  Result<boost::json::value> parsed = parseManifest(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().description();
  const boost::json::object& manifest = parsed.value().as_object();
  EXPECT_EQ(manifest.at("k\xED\xA0\x80").as_string(), "v\xED\xBF\xBF");
  EXPECT_EQ(manifest.at("pair").as_string(), "\U0001F600");
  EXPECT_EQ(manifest.at("trail first").as_string(), "\xED\xB0\x80\xED\xA0\x80");
  EXPECT_EQ(manifest.at("two leads").as_string(), "\xED\xAF\xBF\xED\xA0\x80x");
  EXPECT_EQ(manifest.at("escaped backslash").as_string(), "\\ud800");
  EXPECT_TRUE(manifest.at("long").is_null());

  JsonText written;
  serializeManifest(manifest, written);
  EXPECT_TRUE(isValidUtf8(written.view())) << written.view();
  for (const char* escaped : {R"("k\ud800":"v\udfff")", R"("trail first":"\udc00\ud800")",
                              R"("two leads":"\udbff\ud800x")", R"("escaped backslash":"\\ud800")",
                              "\"pair\":\"\U0001F600\""}) {
    EXPECT_NE(written.view().find(escaped), std::string_view::npos) << escaped << " in " << written.view();
  }
  Result<boost::json::value> reread = parseManifest(written.view());
  ASSERT_TRUE(reread.ok());
  EXPECT_EQ(reread.value(), parsed.value());
  // Text next to a surrogate's lead byte: U+D7FF shares it and stays raw.
  JsonText hangul;
  appendJsonString(hangul, "\xED\x9F\xBF and a long run of plain text \xED\xA0\x80");
  EXPECT_EQ(hangul.view(), "\"\xED\x9F\xBF and a long run of plain text \\ud800\"");
}

// A damaged manifest with lone surrogate escapes still fails, at the position
// in the text as written: where the JSON parser stops in the same text with
// an escape of the same length in their place.
TEST(KvStoreFormatTest, LoneSurrogateManifestErrorsKeepTheirPosition) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"\ud800":"\udc01",})", R"({"\u0041":"\u0041",})"},
      {R"({"\ud800":"x"} x)", R"({"\u0041":"x"} x)"},
      {R"({"\ud800":"\u12"})", R"({"\u0041":"\u12"})"},
      {R"({"a":"\udbff"\ud800})", R"({"a":"\u0041"\u0041})"},
  };
  for (const auto& [text, sameLength] : cases) {
    Result<boost::json::value> parsed = parseManifest(text);
    Result<boost::json::value> reference = parseJson(sameLength);
    ASSERT_FALSE(parsed.ok()) << text;
    ASSERT_FALSE(reference.ok()) << sameLength;
    EXPECT_EQ(parsed.error().code, 3840);
    EXPECT_EQ(parsed.error().userInfo.at("NSDebugDescription"), reference.error().userInfo.at("NSDebugDescription"))
        << text;
  }
}

// Manifests with every ASCII byte and multi-byte text in keys and values read back whole.
TEST(KvStoreFormatTest, ManifestRoundTripsEveryByte) {
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  const std::string pieces[] = {"\u00e9", "\u20ac", "\U0001F600", "/", "\\", "\"", "\n", "\x01", "\x1f", "\x7f"};
  for (int round = 0; round < 50; ++round) {
    boost::json::object manifest;
    for (int member = 0; member < 20; ++member) {
      std::string key;
      std::string value;
      for (int i = 0, n = static_cast<int>(next() % 40); i < n; ++i) {
        uint32_t pick = next() % 140;
        key += pick < 128 ? std::string(1, static_cast<char>(pick == 0 ? 'z' : pick)) : pieces[pick % 10];
        value += pieces[next() % 10];
        value += static_cast<char>(' ' + next() % 95);
      }
      if (next() % 4 == 0) {
        manifest[key] = nullptr;
      } else {
        manifest[key] = value;
      }
    }
    JsonText buffer;
    serializeManifest(manifest, buffer);
    const std::string text(buffer.view());
    Result<boost::json::value> back = parseManifest(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(back.value().as_object(), manifest) << text;
  }
}

// The reusable buffer keeps earlier text when it grows and starts over on clear().
TEST(KvStoreFormatTest, JsonTextGrowsAndClears) {
  JsonText text;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    const std::string piece = std::to_string(i) + ",";
    text.append(piece);
    expected += piece;
  }
  EXPECT_EQ(text.view(), expected);
  text.clear();
  appendJson(text, parseJson(R"({"a":[1,"x",null,true]})").value());
  EXPECT_EQ(text.view(), R"({"a":[1,"x",null,true]})");
}

// Numbers are written as a script prints them.
TEST(KvStoreFormatTest, NumbersInScriptForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"0.1", "0.1"},     {"1E-1", "0.1"},       {"1.0", "1"},         {"1e21", "1e+21"},
      {"1e-7", "1e-7"},   {"123456789012", "123456789012"},           {"-5", "-5"},
      {"18446744073709551615", "18446744073709551615"},              {"2.5e-3", "0.0025"},
      {"1e400", "null"},
  };
  for (const auto& [input, expected] : cases) {
    Result<boost::json::value> parsed = parseJson(input);
    ASSERT_TRUE(parsed.ok()) << input;
    EXPECT_EQ(toJson(parsed.value()), expected) << input;
  }
}

// Text that is not JSON gives the JSON reader's error (Cocoa domain, 3840) with a reason.
TEST(KvStoreFormatTest, ParseErrorIsCocoa3840) {
  for (const char* bad : {"", "{", "{\"a\":}", "[1,]", "{} x", "nul"}) {
    Result<boost::json::value> parsed = parseJson(bad);
    ASSERT_FALSE(parsed.ok()) << bad;
    EXPECT_EQ(parsed.error().domain, kCocoaErrorDomain);
    EXPECT_EQ(parsed.error().code, 3840);
    EXPECT_FALSE(parsed.error().userInfo.at("NSDebugDescription").as_string().empty());
  }
}

// Byte-order marks: UTF-8 is skipped, UTF-16 is 10, UTF-32 is 0x8c000100 (UTF-32LE before UTF-16LE).
TEST(KvStoreFormatTest, DetectsByteOrderMarks) {
  struct Case {
    std::string bytes;
    size_t skip;
    std::optional<uint64_t> foreign;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF{}", 3, std::nullopt},
      {"\xFE\xFF\0{"s, 0, 10},
      {"\xFF\xFE{\0"s, 0, 10},
      {"\x00\x00\xFE\xFF"s, 0, 2348810496u},
      {"\xFF\xFE\x00\x00"s, 0, 2348810496u},
      {"{}", 0, std::nullopt},
      {"", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    DetectedEncoding detected = detectEncoding(c.bytes);
    EXPECT_EQ(detected.skip, c.skip);
    EXPECT_EQ(detected.foreignEncoding, c.foreign);
  }
}

}  // namespace
}  // namespace quorin::kvformat
