#include "base/json.h"

#include <cmath>
#include <limits>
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

// A number with a fraction or an exponent is the double nearest its text, so
// that the shortest text of a double reads back as that double; integers
// keep their kinds; a text beyond the double's range is an infinity or zero.
TEST(ExternalJsonTest, NumbersAreTheNearestDouble) {
  const double kInfinity = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    double expected;
  } cases[] = {
      {"2.5333333333333334e+36", 2.5333333333333334e+36},  // read as its neighbour before
      {"2533333333333333333333333333333333333", 2.5333333333333334e+36},
      {"0.1", 0.1},
      {"-1.5E-7", -1.5e-7},
      {"5e-324", 5e-324},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"0e400", 0.0},
      {"1e400", kInfinity},
      {"-1e400", -kInfinity},
      {"1e-400", 0.0},
  };
  for (const Case& c : cases) {
    boost::system::error_code error;
    boost::json::value value = parseExternalJson(std::string("[") + c.text + "]", error);
    ASSERT_FALSE(error) << c.text;
    ASSERT_TRUE(value.at(0).is_double()) << c.text;
    EXPECT_EQ(value.at(0).get_double(), c.expected) << c.text;
  }
  boost::system::error_code error;
  boost::json::value integers = parseExternalJson("[-9223372036854775808,18446744073709551615,-0.0]", error);
  ASSERT_FALSE(error);
  EXPECT_EQ(integers.at(0), boost::json::value(INT64_MIN));
  EXPECT_EQ(integers.at(1), boost::json::value(UINT64_MAX));
  EXPECT_TRUE(integers.at(2).is_double() && std::signbit(integers.at(2).get_double()));
}

}  // namespace
}  // namespace quorin
