/*
 * Parses a MIME type string into a MimeType record and writes one back. parseMimeType trims the
 * input, reads the type up to '/' and the subtype up to ';', then walks the parameters one by one,
 * using the local token, quoted-string and lowercasing helpers. serialize() quotes any value that
 * is not a token. For example, "Text/HTML ; Charset=\"utf-8\"" parses to text, html and
 * charset=utf-8, and serializes as "text/html;charset=utf-8".
 */
#include "web/mime_type.h"

#include <algorithm>

namespace quorin::web {

namespace {

bool isHttpWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// An empty string is never a token, so "/html" or "text/" fails to parse.
bool isToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar); }

// HTTP quoted-string token code points: tab, 0x20-0x7E, 0x80-0xFF.
bool isQuotedStringText(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b != 0x7F);
  });
}

std::string_view trimHttpWhitespace(std::string_view text) {
  while (!text.empty() && isHttpWhitespace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isHttpWhitespace(text.back())) text.remove_suffix(1);
  return text;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Fetch's "collect an HTTP quoted string" with the value extracted; `pos`
// is at the opening quote and ends after the closing one (or at the end).
std::string collectQuotedString(std::string_view input, size_t& pos) {
  std::string value;
  ++pos;
  while (pos < input.size()) {
    char c = input[pos++];
    if (c == '"') break;
    if (c == '\\') {
      // A backslash as the last byte is kept as a literal backslash rather than escaping nothing.
      if (pos >= input.size()) {
        value += '\\';
        break;
      }
      value += input[pos++];
    } else {
      value += c;
    }
  }
  return value;
}

}  // namespace

std::optional<MimeType> parseMimeType(std::string_view input) {
  input = trimHttpWhitespace(input);
  size_t slash = input.find('/');
  if (slash == std::string_view::npos || !isToken(input.substr(0, slash))) return std::nullopt;
  size_t pos = slash + 1;
  size_t semicolon = std::min(input.find(';', pos), input.size());
  std::string_view subtype = input.substr(pos, semicolon - pos);
  while (!subtype.empty() && isHttpWhitespace(subtype.back())) subtype.remove_suffix(1);
  if (!isToken(subtype)) return std::nullopt;
  MimeType result{lower(input.substr(0, slash)), lower(subtype), {}};
  pos = semicolon;
  while (pos < input.size()) {
    ++pos;  // the ';'
    while (pos < input.size() && isHttpWhitespace(input[pos])) ++pos;
    size_t nameEnd = std::min(input.find_first_of(";=", pos), input.size());
    // Names are lowered before the duplicate and token checks, so "Charset" and "charset" count as
    // one name.
    std::string name = lower(input.substr(pos, nameEnd - pos));
    pos = nameEnd;
    if (pos < input.size()) {
      // A name ended by ';' has no value and is dropped, as is a name at the end of the input with
      // no '='.
      if (input[pos] == ';') continue;
      ++pos;  // the '='
    }
    if (pos >= input.size()) break;
    std::string value;
    if (input[pos] == '"') {
      value = collectQuotedString(input, pos);
      pos = std::min(input.find(';', pos), input.size());
    } else {
      size_t valueEnd = std::min(input.find(';', pos), input.size());
      std::string_view raw = input.substr(pos, valueEnd - pos);
      while (!raw.empty() && isHttpWhitespace(raw.back())) raw.remove_suffix(1);
      pos = valueEnd;
      // An empty unquoted value drops the parameter, while an empty quoted one ("") is kept.
      if (raw.empty()) continue;
      value = raw;
    }
    bool known = std::any_of(result.parameters.begin(), result.parameters.end(),
                             [&](const auto& parameter) { return parameter.first == name; });
    // A parameter that fails a check is dropped without failing the parse; for a repeated name,
    // the first value wins.
    if (isToken(name) && isQuotedStringText(value) && !known) result.parameters.emplace_back(name, value);
  }
  return result;
}

std::string MimeType::serialize() const {
  std::string out = type + "/" + subtype;
  for (const auto& [name, value] : parameters) {
    out += ';';
    out += name;
    out += '=';
    // An empty value is not a token, so it serializes as "".
    if (isToken(value)) {
      out += value;
      continue;
    }
    out += '"';
    for (char c : value) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out;
}

}  // namespace quorin::web
