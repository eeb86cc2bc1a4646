#include "base/file_url.h"

#include <gtest/gtest.h>

namespace quorin {
namespace {

// A path and its URL convert both ways, escaped as GLib escapes them.
TEST(FileUrlTest, RoundTrips) {
  struct Case {
    const char* path;
    const char* url;
  };
  const Case cases[] = {
      {"/a/b.jsbundle", "file:///a/b.jsbundle"},
      {"/my app/100%/#1?.js", "file:///my%20app/100%25/%231%3F.js"},
      {"/caf\xc3\xa9", "file:///caf%C3%A9"},
      {"/a;b", "file:///a%3Bb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fileUrlFromPath(c.path), c.url);
    EXPECT_EQ(pathFromFileUrl(c.url), c.path);
  }
  EXPECT_FALSE(fileUrlFromPath("relative/path"));
}

// Only local file URLs have a path; a '?' is part of it, a '#' or a bad escape makes no path.
TEST(FileUrlTest, LocalFileUrlsOnly) {
  EXPECT_EQ(pathFromFileUrl("file://localhost/a/b"), "/a/b");
  EXPECT_EQ(pathFromFileUrl("file:///a?q"), "/a?q");
  for (const char* notLocal : {"https://example.com/main.jsbundle", "file://host/x", "file:///bad%2", "file:///%zz",
                               "file:///a%00b", "file:///a#f", "file:///a%2Fb", "relative"}) {
    EXPECT_FALSE(pathFromFileUrl(notLocal)) << notLocal;
  }
}

}  // namespace
}  // namespace quorin
