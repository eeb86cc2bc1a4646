#include "web/form_urlencoded.h"

#include <gtest/gtest.h>

#include "web/url.h"

namespace quorin::web {
namespace {

using List = std::vector<NameValue>;

struct ParseCase {
  const char* input;
  List pairs;
};

// The parser: empty pieces skipped, the first '=' splits, '+' is a space,
// percent escapes decode (bad ones stay), bad UTF-8 becomes U+FFFD.
TEST(FormUrlencodedTest, Parses) {
  const ParseCase cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"&&a&&", {{"a", ""}}},
      {"a==b=", {{"a", "=b="}}},
      {"=x", {{"", "x"}}},
      {"a+b=c+d%2B", {{"a b", "c d+"}}},
      {"%zz=%4%41", {{"%zz", "%4A"}}},
      {"%C3%A9=%E2%82%AC", {{"\xC3\xA9", "\xE2\x82\xAC"}}},
      {"x=%FF", {{"x", "\xEF\xBF\xBD"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parseFormUrlencoded(c.input), c.pairs) << c.input;
}

// The serializer: spaces as '+', everything outside the form set's
// complement escaped, including '+' and '~'; '*' '-' '.' '_' stay.
TEST(FormUrlencodedTest, Serializes) {
  EXPECT_EQ(serializeFormUrlencoded({{"a b", "c+d"}, {"", ""}}), "a+b=c%2Bd&=");
  EXPECT_EQ(serializeFormUrlencoded({{"*-._", "~!'()&=%"}}), "*-._=%7E%21%27%28%29%26%3D%25");
  EXPECT_EQ(serializeFormUrlencoded({{"\xC3\xA9", "\n"}}), "%C3%A9=%0A");
  EXPECT_EQ(serializeFormUrlencoded({}), "");
}

// URLSearchParams' methods on the list: order kept, delete with and
// without a value, set keeps the first pair's place and drops the others.
TEST(SearchParamsTest, MethodsKeepOrder) {
  SearchParams params("?a=1&b=2&a=3&c=4&a=5");
  EXPECT_EQ(params.get("a"), "1");
  EXPECT_EQ(params.get("z"), std::nullopt);
  EXPECT_EQ(params.getAll("a"), (std::vector<std::string>{"1", "3", "5"}));
  EXPECT_TRUE(params.has("b"));
  EXPECT_TRUE(params.has("a", "3"));
  EXPECT_FALSE(params.has("a", "4"));

  params.set("a", "x");
  EXPECT_EQ(params.toString(), "a=x&b=2&c=4");
  params.set("d", "new");
  EXPECT_EQ(params.toString(), "a=x&b=2&c=4&d=new");
  params.append("b", "9");
  params.remove("b", "2");
  EXPECT_EQ(params.toString(), "a=x&c=4&d=new&b=9");
  params.remove("b");
  EXPECT_EQ(params.toString(), "a=x&c=4&d=new");
  EXPECT_EQ(params.size(), 3u);
  params.reset("q=1");
  EXPECT_EQ(params.toString(), "q=1");
}

// Only one leading '?' is dropped.
TEST(SearchParamsTest, DropsOneQuestionMark) {
  EXPECT_EQ(SearchParams("??a=1").list(), (List{{"?a", "1"}}));
}

// sort() is stable and compares names by UTF-16 code units: U+FFFD comes
// after U+1F600 (a surrogate pair, D83D DE00), though its code point is
// smaller.
TEST(SearchParamsTest, SortsStablyByUtf16Units) {
  SearchParams params;
  params.append("\xEF\xBF\xBD", "fffd");
  params.append("\xF0\x9F\x98\x80", "smile");
  params.append("b", "1");
  params.append("a", "2");
  params.append("b", "3");
  params.append("\xEF\xAC\x80", "ff");  // U+FB00, before U+FFFD and after the surrogates
  params.sort();
  const List expected{{"a", "2"},
                      {"b", "1"},
                      {"b", "3"},
                      {"\xF0\x9F\x98\x80", "smile"},
                      {"\xEF\xAC\x80", "ff"},
                      {"\xEF\xBF\xBD", "fffd"}};
  EXPECT_EQ(params.list(), expected);
}

// The update steps: a URL's query follows its search parameters, and an
// empty list removes the query (and an opaque path's trailing spaces).
TEST(SearchParamsTest, UpdatesTheUrl) {
  auto url = parseUrl("https://example.com/p?x=1#f");
  ASSERT_TRUE(url);
  SearchParams params(getSearch(*url));
  params.append("y", "a b");
  setQueryFromSearchParams(*url, params.toString());
  EXPECT_EQ(serializeUrl(*url), "https://example.com/p?x=1&y=a+b#f");

  auto opaque = parseUrl("data:text ?x=1");
  ASSERT_TRUE(opaque);
  setQueryFromSearchParams(*opaque, "");
  EXPECT_EQ(serializeUrl(*opaque), "data:text");
}

}  // namespace
}  // namespace quorin::web
