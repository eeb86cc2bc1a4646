#include "base/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quorin {
namespace {

using namespace std::string_literals;

// Only whole groups of the alphabet are taken, padding only at the end;
// every character GLib's decoder would skip makes the text fail instead.
TEST(Base64Test, StrictDecodeTakesOnlyWholeGroups) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"", ""s},
      {"YWJj", "abc"s},
      {"YWI=", "ab"s},
      {"YQ==", "a"s},
      {"YR==", "a"s},  // bits beyond the last byte dropped
      {"+/+/", "\xFB\xFF\xBF"s},
      {"AAAA", "\0\0\0"s},
      {"YQ", std::nullopt},  // not whole groups
      {"YWJjZA", std::nullopt},
      {"YQ=", std::nullopt},
      {"Y===", std::nullopt},  // three padding characters
      {"====", std::nullopt},
      {"YQ==YWJj", std::nullopt},  // padding inside
      {"Y=Jj", std::nullopt},
      {"YW Jj", std::nullopt},
      {"YWJj\n", std::nullopt},
      {"YW-j", std::nullopt},  // the URL alphabet
      {"YW_j", std::nullopt},
      {"YWJ\0"s, std::nullopt},
      {"YW\xC3\xA9", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(base64DecodeStrict(text), bytes) << '"' << text << '"';
}

// Encoding pads and breaks no lines; every byte value comes back.
TEST(Base64Test, EncodesPaddedAndRoundTrips) {
  EXPECT_EQ(base64Encode(""), "");
  EXPECT_EQ(base64Encode("a"), "YQ==");
  EXPECT_EQ(base64Encode("ab"), "YWI=");
  EXPECT_EQ(base64Encode("abc"), "YWJj");
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  const std::string encoded = base64Encode(bytes + bytes + bytes);
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  EXPECT_EQ(base64DecodeStrict(encoded), bytes + bytes + bytes);
}

}  // namespace
}  // namespace quorin
