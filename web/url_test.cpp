// Cases the shared conformance data does not pin down: origins, IP address
// forms, the UTS 46 path through libidn2, bad UTF-8, and setters on URLs of
// every kind. url_conformance_test.cpp runs the shared data.

#include "web/url.h"

#include <gtest/gtest.h>

namespace quorin::web {
namespace {

std::string href(std::string_view input, std::string_view base = {}) {
  std::optional<Url> baseUrl;
  if (!base.empty()) baseUrl = parseUrl(base);
  auto url = parseUrl(input, baseUrl ? &*baseUrl : nullptr);
  return url ? serializeUrl(*url) : "failure";
}

struct HrefCase {
  const char* input;
  const char* expected;  // "failure" when the input does not parse
};

// IPv4 in decimal, octal, hex and with fewer than four parts; numbers that
// do not fit; a last label that is a number makes the host an address.
TEST(UrlTest, Ipv4Forms) {
  const HrefCase cases[] = {
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0177.0.0.1/", "http://127.0.0.1/"},
      {"http://2130706433/", "http://127.0.0.1/"},
      {"http://127.1./", "http://127.0.0.1/"},
      {"http://0x/", "http://0.0.0.0/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://4294967296/", "failure"},
      {"http://1.2.65536/", "failure"},
      {"http://1.2.3.256/", "failure"},
      {"http://99999999999999999999999999999/", "failure"},
      {"http://1.2.3.09/", "failure"},
      {"http://a.09/", "failure"},
      {"http://09.a/", "http://09.a/"},
      {"sc://1.2/", "sc://1.2/"},  // opaque hosts are never addresses
  };
  for (const auto& c : cases) EXPECT_EQ(href(c.input), c.expected) << c.input;
}

// IPv6: compression of the first longest zero run, an IPv4 tail, and the
// malformed forms.
TEST(UrlTest, Ipv6Forms) {
  const HrefCase cases[] = {
      {"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},
      {"http://[1:0:1:0:1:0:1:0]/", "http://[1:0:1:0:1:0:1:0]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"http://[ABCD::]/", "http://[abcd::]/"},
      {"http://[::1::]/", "failure"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "failure"},
      {"http://[::1.2.3]/", "failure"},
      {"http://[::01.2.3.4]/", "failure"},
      {"http://[12345::]/", "failure"},
      {"http://[::1/", "failure"},
  };
  for (const auto& c : cases) EXPECT_EQ(href(c.input), c.expected) << c.input;
}

// Domains: ASCII only lower-cased (no DNS length limits, hyphens allowed),
// others through UTS 46 (mapping, Punycode, bidi and joiner rules), then the
// forbidden code points.
TEST(UrlTest, Domains) {
  const std::string longLabel(100, 'a');
  EXPECT_EQ(href("http://" + longLabel + ".com/"), "http://" + longLabel + ".com/");
  const HrefCase cases[] = {
      {"http://EXAMPLE.com/", "http://example.com/"},
      {"http://-x-.a--b.com/", "http://-x-.a--b.com/"},
      {"http://\xEF\xBC\xA7\xEF\xBD\x8F.com/", "http://go.com/"},  // full-width letters
      {"http://fa\xC3\x9F.de/", "http://xn--fa-hia.de/"},           // non-transitional: keeps the sharp s
      {"http://a\xE3\x80\x82" "b/", "http://a.b/"},                 // an ideographic full stop
      {"http://XN--ZCA.com/", "http://xn--zca.com/"},
      {"http://xn--a.com/", "failure"},           // Punycode for a disallowed code point
      {"http://\xD9\xA1.com/", "failure"},        // an Arabic digit alone breaks the bidi rule
      {"http://a\xE2\x80\x8D" "b/", "failure"},   // a zero-width joiner out of context
      {"http://a%2Eb/", "http://a.b/"},
      {"http://a%25b/", "failure"},
      {"http://a%00b/", "failure"},
      {"http://a b/", "failure"},
      {"http://a<b/", "failure"},
      {"http://a|b/", "failure"},
      {"http://%ZZ/", "failure"},
      {"http://\xEF\xBF\xBD/", "failure"},
  };
  for (const auto& c : cases) EXPECT_EQ(href(c.input), c.expected) << c.input;
}

// Bytes that are not UTF-8 are read as U+FFFD, which is then encoded.
TEST(UrlTest, InvalidUtf8BecomesReplacementCharacter) {
  EXPECT_EQ(href("http://x/\xFF?\xC3#\xED\xA0\x80"), "http://x/%EF%BF%BD?%EF%BF%BD#%EF%BF%BD%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(href("sc:\x80"), "sc:%EF%BF%BD");
}

struct OriginCase {
  const char* input;
  const char* origin;
};

// Tuple origins for the special schemes but file; blob URLs take the
// origin of the http(s) URL in their path; everything else is opaque.
TEST(UrlTest, Origins) {
  const OriginCase cases[] = {
      {"https://user:pw@example.com:443/p?q#f", "https://example.com"},
      {"http://example.com:8080/", "http://example.com:8080"},
      {"ws://[::1]:80/", "ws://[::1]"},
      {"ftp://a/", "ftp://a"},
      {"file:///etc/hosts", "null"},
      {"sc://host/", "null"},
      {"data:text/plain,x", "null"},
      {"blob:https://example.com:444/uuid", "https://example.com:444"},
      {"blob:file:///x", "null"},
      {"blob:sc://x/", "null"},
      {"blob:garbage", "null"},
  };
  for (const auto& c : cases) {
    auto url = parseUrl(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(serializeOrigin(*url), c.origin) << c.input;
  }
}

// Relative references against special, file and opaque bases.
TEST(UrlTest, RelativeReferences) {
  EXPECT_EQ(href("../c?x", "https://a/b/d/e"), "https://a/b/c?x");
  EXPECT_EQ(href("//other/p", "https://a/b"), "https://other/p");
  EXPECT_EQ(href("\\\\other\\p", "https://a/b"), "https://other/p");
  EXPECT_EQ(href("#f", "sc:opaque"), "sc:opaque#f");
  EXPECT_EQ(href("x", "sc:opaque"), "failure");
  EXPECT_EQ(href("C|/x", "file:///d:/y"), "file:///C:/x");
  EXPECT_EQ(href("/x", "file:///d:/y"), "file:///d:/x");
  EXPECT_EQ(href("x"), "failure");
  EXPECT_EQ(href("  \t\nhttp://a/\x01 "), "http://a/");
}

// Setters that must change nothing: scheme changes across the special
// divide, credentials and ports where there cannot be any, host changes on
// an opaque path, a port out of range.
TEST(UrlTest, SettersRefuseWhatDoesNotFit) {
  struct Case {
    const char* href;
    void (*set)(Url&, std::string_view);
    const char* value;
  };
  const Case cases[] = {
      {"https://a/", setProtocol, "sc"},
      {"sc://a/", setProtocol, "https"},
      {"https://u@a/", setProtocol, "file"},
      {"file:///x", setProtocol, "https"},
      {"file:///x", setUsername, "u"},
      {"file://host/x", setPort, "8080"},
      {"sc:opaque", setHost, "a"},
      {"sc:opaque", setPathname, "/p"},
      {"https://a/", setPort, "65536"},
      {"https://a/", setPort, "x1"},
      {"https://a/", setHost, ""},
      {"https://a/", setHost, "a b"},
  };
  for (const auto& c : cases) {
    auto url = parseUrl(c.href);
    ASSERT_TRUE(url) << c.href;
    const Url before = *url;
    c.set(*url, c.value);
    EXPECT_EQ(*url, before) << c.href << " <- " << c.value;
  }
}

// Setters that change the URL, with the standard's leniencies.
TEST(UrlTest, SettersChange) {
  auto url = parseUrl("http://example.com:8080/a?b#c");
  ASSERT_TRUE(url);
  setProtocol(*url, "HTTPS:junk");
  EXPECT_EQ(serializeUrl(*url), "https://example.com:8080/a?b#c");
  setPort(*url, "443abc");  // digits up to the first non-digit; the default port drops
  EXPECT_EQ(serializeUrl(*url), "https://example.com/a?b#c");
  setUsername(*url, "us er@");
  setPassword(*url, "p:w");
  EXPECT_EQ(serializeUrl(*url), "https://us%20er%40:p%3Aw@example.com/a?b#c");
  setHost(*url, "other.org:81/ignored");
  EXPECT_EQ(getHost(*url), "other.org:81");
  setPathname(*url, "x/../y z");
  EXPECT_EQ(getPathname(*url), "/y%20z");
  setSearch(*url, "?q=1#notfragment");
  EXPECT_EQ(getSearch(*url), "?q=1%23notfragment");
  setHash(*url, "##h");
  EXPECT_EQ(getHash(*url), "##h");
  setSearch(*url, "");
  setHash(*url, "");
  EXPECT_EQ(serializeUrl(*url), "https://us%20er%40:p%3Aw@other.org:81/y%20z");
  EXPECT_TRUE(setHref(*url, "sc:x"));
  EXPECT_EQ(serializeUrl(*url), "sc:x");
  EXPECT_FALSE(setHref(*url, "no scheme"));
  EXPECT_EQ(serializeUrl(*url), "sc:x");
}

// Long inputs parse whole (the parser is linear; the benchmark measures it).
TEST(UrlTest, LongInputs) {
  const std::string segments(200000, '/');
  const std::string dots = [] {
    std::string s;
    for (int i = 0; i < 50000; ++i) s += "a/../";
    return s;
  }();
  const auto slashes = parseUrl("sc:" + segments);
  ASSERT_TRUE(slashes);
  EXPECT_EQ(getHost(*slashes), "");
  EXPECT_TRUE(getPathname(*slashes) == segments.substr(2));
  EXPECT_EQ(href("https://h/" + dots + "z"), "https://h/z");
  const std::string at(100000, '@');
  EXPECT_EQ(href("https://" + at + "h/").substr(0, 14), "https://%40%40");
}

}  // namespace
}  // namespace quorin::web
