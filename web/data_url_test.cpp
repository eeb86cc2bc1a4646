#include "web/data_url.h"

#include <gtest/gtest.h>

#include "web/mime_type.h"

namespace quorin::web {
namespace {

struct DataUrlCase {
  const char* url;
  bool valid;
  const char* mimeType;
  std::string body;
};

// Fetch's data: URL processor over the shapes it distinguishes: the default
// type, percent-decoding, Base64 with and without padding or with spaces,
// the ";base64" marker's spelling, a bad type, a bad Base64 body, no comma.
const DataUrlCase kDataUrlCases[] = {
    {"data:,Hello%2C%20World%21", true, "text/plain;charset=US-ASCII", "Hello, World!"},
    {"DATA:,x#fragment", true, "text/plain;charset=US-ASCII", "x"},
    {"data:text/plain;base64,SGVsbG8=", true, "text/plain", "Hello"},
    {"data:;base64,SGVsbG8", true, "text/plain;charset=US-ASCII", "Hello"},
    {"data:text/plain;base64,SGVs bG8=", true, "text/plain", "Hello"},
    {"data:text/plain ; BASE64,SGVsbG8=", true, "text/plain", "Hello"},
    {"data:text/plain;base64x,SGVsbG8=", true, "text/plain", "SGVsbG8="},
    {"data:Text/HTML;Charset=\"utf-8\";x=1,<b>", true, "text/html;charset=utf-8;x=1", "<b>"},
    {"data:text/plain;a=\"b c\",z", true, "text/plain;a=\"b c\"", "z"},
    {"data:;charset=utf-8,%E2%82%AC", true, "text/plain;charset=utf-8", "\xE2\x82\xAC"},
    {"data:image/gif;base64,R0lG%0AODlh", true, "image/gif", "GIF89a"},
    {"data:notatype,x", true, "text/plain;charset=US-ASCII", "x"},
    {"data:,%zz%4", true, "text/plain;charset=US-ASCII", "%zz%4"},
    {"data:,", true, "text/plain;charset=US-ASCII", ""},
    {"data:application/octet-stream;base64,AAEC/w==", true, "application/octet-stream", std::string("\0\1\2\xff", 4)},
    {"data:;base64,SGVsbG8===", false, "", ""},
    {"data:;base64,S", false, "", ""},
    {"data:;base64,SGV!", false, "", ""},
    {"data:text/plain", false, "", ""},
    {"http://example.com/,x", false, "", ""},
};

TEST(DataUrlTest, ProcessesEachShapeAsFetchDoes) {
  for (const DataUrlCase& c : kDataUrlCases) {
    SCOPED_TRACE(c.url);
    std::optional<DataUrl> result = processDataUrl(c.url);
    ASSERT_EQ(result.has_value(), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(result->mimeType, c.mimeType);
    EXPECT_EQ(result->body.view(), c.body);
  }
}

// MIME types: parameters keep the first of a name, drop bad ones, and a
// value that is not a token comes back quoted with its escapes.
TEST(MimeTypeTest, ParsesAndSerializesAsTheStandardDoes) {
  struct Case {
    const char* input;
    const char* serialized;  // null: not a MIME type
  };
  const Case cases[] = {
      {" text/html ", "text/html"},
      {"text/html;charset=a;charset=b", "text/html;charset=a"},
      {"text/html;;x=1;=y;bad name=2", "text/html;x=1"},
      {"text/html;x=\"a\\\"b\\\\\"junk;y=2", "text/html;x=\"a\\\"b\\\\\";y=2"},
      {"text/html;x=", "text/html"},
      {"text/html;x=\"\"", "text/html;x=\"\""},
      {"text", nullptr},
      {"/html", nullptr},
      {"te xt/html", nullptr},
      {"text/", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::optional<MimeType> parsed = parseMimeType(c.input);
    ASSERT_EQ(parsed.has_value(), c.serialized != nullptr);
    if (parsed) {
      EXPECT_EQ(parsed->serialize(), c.serialized);
    }
  }
}

}  // namespace
}  // namespace quorin::web
