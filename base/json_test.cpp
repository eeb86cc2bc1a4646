#include "base/json.h"

#include <string>

#include <gtest/gtest.h>

namespace quorin {
namespace {

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// The limit is exactly kMaxJsonDepth: one level more is refused with the one message.
TEST(ExternalJsonTest, NestingLimitIsThousandLevels) {
  boost::system::error_code error;
  boost::json::value deepest = parseExternalJson(nested(kMaxJsonDepth), error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_TRUE(deepest.is_array());

  parseExternalJson(nested(kMaxJsonDepth + 1), error);
  ASSERT_TRUE(error);
  EXPECT_EQ(jsonErrorReason(error), "nesting deeper than 1000 levels");
}

// Anything but one whole strict JSON text is an error with the parser's reason and where it stopped.
TEST(ExternalJsonTest, MalformedTextIsAnErrorWithItsOffset) {
  struct Case {
    const char* text;
    size_t stopsAt;
  } cases[] = {{"{\"a\":1} x", 8}, {"[1,", 3}, {"", 0}, {"[1,]", 3}, {"\"\xff\"", 1}};
  for (const Case& c : cases) {
    boost::system::error_code error;
    size_t used = 99;
    boost::json::value value = parseExternalJson(c.text, error, &used);
    EXPECT_TRUE(error) << c.text;
    EXPECT_TRUE(value.is_null()) << c.text;
    EXPECT_EQ(used, c.stopsAt) << c.text;
    EXPECT_NE(jsonErrorReason(error), "nesting deeper than 1000 levels") << c.text;
  }
}

}  // namespace
}  // namespace quorin
