#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorin::web {

// A MIME type record as the MIME Sniffing standard parses one: type and
// subtype in lowercase, parameters (names lowercase, first of each name kept)
// in the order they came.
struct MimeType {
  std::string type;
  std::string subtype;
  std::vector<std::pair<std::string, std::string>> parameters;

  // The standard's serialisation: "type/subtype;name=value", a value quoted
  // (with '"' and '\' escaped) unless it is a non-empty HTTP token.
  std::string serialize() const;
};

// The standard's "parse a MIME type": no value when `input` is not one.
std::optional<MimeType> parseMimeType(std::string_view input);

}  // namespace quorin::web
