/*
 * Turns a data: URL's serialisation into a serialised MIME type and a body, following Fetch's
 * data: URL processor. The text after "data:" is cut at the first '#' and split at the first comma
 * into a trimmed type and a percent-decoded body. A ";base64" at the end of the type, with
 * optional spaces before "base64", sends the body through forgivingBase64Decode. The remaining
 * type goes to parseMimeType, falling back to "text/plain;charset=US-ASCII".
 */
#include "web/data_url.h"

#include <glib.h>

#include "web/forgiving_base64.h"
#include "web/mime_type.h"
#include "web/percent_encoding.h"

namespace quorin::web {

namespace {

bool isAsciiWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

std::optional<DataUrl> processDataUrl(std::string_view url) {
  if (!startsWithIgnoringCase(url, "data:")) return std::nullopt;
  url.remove_prefix(5);
  url = url.substr(0, url.find('#'));
  size_t comma = url.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view mimeText = url.substr(0, comma);
  while (!mimeText.empty() && isAsciiWhitespace(mimeText.front())) mimeText.remove_prefix(1);
  while (!mimeText.empty() && isAsciiWhitespace(mimeText.back())) mimeText.remove_suffix(1);
  std::string body = percentDecode(url.substr(comma + 1));

  // ";" then spaces then "base64", in any case, at the end.
  std::string mime(mimeText);
  DataUrl result;
  bool isBase64 = false;
  // Example: "text/plain ; BASE64" ends in "base64", end backs over the space onto ';', and the
  // type becomes "text/plain ", whose trailing space the MIME parser drops.
  if (mime.size() >= 6 && g_ascii_strcasecmp(mime.c_str() + mime.size() - 6, "base64") == 0) {
    size_t end = mime.size() - 6;
    while (end > 0 && mime[end - 1] == ' ') --end;
    if (end > 0 && mime[end - 1] == ';') {
      isBase64 = true;
      mime.resize(end - 1);
    }
  }
  if (isBase64) {
    std::optional<std::string> decoded = forgivingBase64Decode(body);
    if (!decoded) return std::nullopt;
    result.body = SharedBytes::fromString(std::move(*decoded));
  } else {
    result.body = SharedBytes::fromString(std::move(body));
  }
  // "data:;charset=utf-8,..." becomes "text/plain;charset=utf-8", while ";base64" alone leaves an
  // empty type that fails to parse and takes the default.
  if (mime.starts_with(';')) mime.insert(0, "text/plain");
  std::optional<MimeType> parsed = parseMimeType(mime);
  result.mimeType = parsed ? parsed->serialize() : "text/plain;charset=US-ASCII";
  return result;
}

}  // namespace quorin::web
