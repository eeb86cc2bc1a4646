#include "web/forgiving_base64.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace quorin::web {
namespace {

struct AtobCase {
  const char* input;
  std::optional<std::string> bytes;  // none: InvalidCharacterError
};

// The forgiving-base64 rules: white space anywhere, padding optional but
// only at the end of a whole group, leftover bits dropped, anything else an
// error.
TEST(ForgivingBase64Test, ForgivingDecode) {
  const AtobCase cases[] = {
      {"", std::string()},
      {"YQ==", std::string("a")},
      {"YQ", std::string("a")},
      {"YR", std::string("a")},  // the leftover bits are not checked
      {"YWI=", std::string("ab")},
      {"YWI", std::string("ab")},
      {"YWJj", std::string("abc")},
      {" Y W\tJ\nj\f\r", std::string("abc")},
      {"YQ= =", std::string("a")},
      {"/w==", std::string("\xFF")},
      {"AA==", std::string("\0", 1)},
      {"Y", std::nullopt},         // 4n+1 characters
      {"YQ=", std::nullopt},       // padding without a whole group
      {"YQ===", std::nullopt},
      {"YWJj=", std::nullopt},
      {"Y=Q=", std::nullopt},      // padding inside
      {"YQ==YQ==", std::nullopt},
      {"YW-j", std::nullopt},      // base64url is not accepted
      {"YW_j", std::nullopt},
      {"YWJ\v", std::nullopt},     // vertical tab is not ASCII white space
      {"YWJ\xC2\xA0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(forgivingBase64Decode(c.input), c.bytes) << '"' << c.input << '"';
}

// atob gives each byte as one code point (U+0000..U+00FF), in UTF-8.
TEST(ForgivingBase64Test, AtobIsIsomorphic) {
  EXPECT_EQ(atob("/+A="), "\xC3\xBF\xC3\xA0");
  EXPECT_EQ(atob("aGk="), "hi");
  EXPECT_EQ(atob("@@"), std::nullopt);
}

struct BtoaCase {
  const char* input;  // UTF-8
  std::optional<std::string> encoded;
};

// btoa takes code points up to U+00FF as bytes and refuses anything above.
TEST(ForgivingBase64Test, Btoa) {
  const BtoaCase cases[] = {
      {"", std::string()},
      {"a", std::string("YQ==")},
      {"ab", std::string("YWI=")},
      {"abc", std::string("YWJj")},
      {"\xC3\xBF\xC3\xA0", std::string("/+A=")},  // U+00FF U+00E0
      {"\xC4\x80", std::nullopt},                // U+0100
      {"a\xE2\x82\xAC", std::nullopt},           // the euro sign
      {"\xEF\xBF\xBD", std::nullopt},            // a lone surrogate from the script
  };
  for (const auto& c : cases) EXPECT_EQ(btoa(c.input), c.encoded) << '"' << c.input << '"';
}

// What btoa encodes, atob gives back.
TEST(ForgivingBase64Test, RoundTripsEveryByte) {
  std::string latin1;
  std::string bytes;
  for (int b = 0; b < 256; ++b) {
    bytes.push_back(static_cast<char>(b));
    if (b < 0x80) {
      latin1.push_back(static_cast<char>(b));
    } else {
      latin1.push_back(static_cast<char>(0xC0 | (b >> 6)));
      latin1.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  const auto encoded = btoa(latin1);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(*encoded, base64Encode(bytes));
  EXPECT_EQ(atob(*encoded), latin1);
  EXPECT_EQ(forgivingBase64Decode(*encoded), bytes);
}

}  // namespace
}  // namespace quorin::web
