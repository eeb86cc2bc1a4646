#include "base/hex.h"

#include <string>

#include <gtest/gtest.h>

namespace quorin {
namespace {

using namespace std::string_literals;

// Two digits a byte, high half first, in the case asked for; every byte value
// decodes back through hexDigitValue.
TEST(HexTest, EncodesEachByteAndDecodesEachDigit) {
  EXPECT_EQ(hexEncode(""), "");
  EXPECT_EQ(hexEncode("\x00\x01\x7f\x80\xab\xff"s), "00017f80abff");
  EXPECT_EQ(hexEncode("\x00\x01\x7f\x80\xab\xff"s, HexCase::kUpper), "00017F80ABFF");
  std::string out = "%";
  appendHex(out, "\x3b", HexCase::kUpper);
  EXPECT_EQ(out, "%3B");
  for (int byte = 0; byte < 256; ++byte) {
    const std::string hex = hexEncode(std::string(1, static_cast<char>(byte)));
    ASSERT_EQ(hex.size(), 2u);
    EXPECT_EQ(hexDigitValue(hex[0]) * 16 + hexDigitValue(hex[1]), byte);
  }
  for (char c : "gG/:@`\xff"s) EXPECT_EQ(hexDigitValue(c), -1) << c;
  EXPECT_EQ(hexDigitValue('F'), 15);
}

}  // namespace
}  // namespace quorin
