#include "web/data_url.h"

#include <glib.h>

#include "web/mime_type.h"

namespace quorin::web {

namespace {

bool isAsciiWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool isBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

int hexValue(char c) { return g_ascii_isxdigit(c) ? g_ascii_xdigit_value(c) : -1; }

// The URL standard's percent-decode of a byte sequence.
std::string percentDecode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size()) {
      int high = hexValue(input[i + 1]);
      int low = hexValue(input[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += input[i];
  }
  return out;
}

}  // namespace

std::optional<SharedBytes> forgivingBase64Decode(std::string_view text) {
  std::string data;
  data.reserve(text.size() + 2);
  for (char c : text) {
    if (!isAsciiWhitespace(c)) data += c;
  }
  if (data.size() % 4 == 0) {
    if (data.ends_with("==")) {
      data.resize(data.size() - 2);
    } else if (data.ends_with('=')) {
      data.pop_back();
    }
  }
  if (data.size() % 4 == 1) return std::nullopt;
  for (char c : data) {
    if (!isBase64Char(c)) return std::nullopt;
  }
  // GLib decodes once the padding is back; leftover bits are dropped.
  while (data.size() % 4 != 0) data += '=';
  gsize length = 0;
  guchar* decoded = g_base64_decode(data.c_str(), &length);
  return SharedBytes::takeMalloced(decoded, length);
}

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
  if (mime.size() >= 6 && g_ascii_strcasecmp(mime.c_str() + mime.size() - 6, "base64") == 0) {
    size_t end = mime.size() - 6;
    while (end > 0 && mime[end - 1] == ' ') --end;
    if (end > 0 && mime[end - 1] == ';') {
      isBase64 = true;
      mime.resize(end - 1);
    }
  }
  if (isBase64) {
    std::optional<SharedBytes> decoded = forgivingBase64Decode(body);
    if (!decoded) return std::nullopt;
    result.body = std::move(*decoded);
  } else {
    result.body = SharedBytes::fromString(std::move(body));
  }
  if (mime.starts_with(';')) mime.insert(0, "text/plain");
  std::optional<MimeType> parsed = parseMimeType(mime);
  result.mimeType = parsed ? parsed->serialize() : "text/plain;charset=US-ASCII";
  return result;
}

}  // namespace quorin::web
