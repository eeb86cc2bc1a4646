#pragma once

// application/x-www-form-urlencoded, as the URL Standard defines it, and
// the list of name-value pairs behind the script's URLSearchParams. Plain
// values; any thread (one SearchParams is not for concurrent use).
//
// Names and values are UTF-8; the script's lone surrogates arrive as U+FFFD
// (see url.h).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorin::web {

using NameValue = std::pair<std::string, std::string>;

// The parser: splits on '&', skips empty pieces, splits each at its first
// '=', turns '+' into a space, percent-decodes, and decodes UTF-8 with
// replacement. Any bytes are accepted. Linear time.
std::vector<NameValue> parseFormUrlencoded(std::string_view bytes);

// The serializer: "name=value" pairs joined by '&', each side
// percent-encoded with the form set and spaces written as '+'.
std::string serializeFormUrlencoded(const std::vector<NameValue>& list);

// The list of a URLSearchParams object, with the operations of its methods.
// Binding: the `URLSearchParams` constructor takes a string (a leading '?'
// dropped), a sequence of pairs or a record; the latter two append their
// pairs one by one. After each change the binding runs the update steps of
// an associated URL (setQueryFromSearchParams in url.h with toString()).
class SearchParams {
 public:
  SearchParams() = default;
  // From a query string: a leading '?' is dropped, the rest parsed.
  explicit SearchParams(std::string_view init);

  void append(std::string name, std::string value);
  // delete(name) and delete(name, value): removes every pair with this name
  // (and this value, when given).
  void remove(std::string_view name, std::optional<std::string_view> value = std::nullopt);
  // The value of the first pair with this name.
  std::optional<std::string> get(std::string_view name) const;
  std::vector<std::string> getAll(std::string_view name) const;
  bool has(std::string_view name, std::optional<std::string_view> value = std::nullopt) const;
  // Sets the first pair with this name to `value` and removes the others;
  // appends a pair when there is none.
  void set(std::string name, std::string value);
  // Stable sort by name, names compared by their UTF-16 code units (so
  // U+FFFD sorts after U+1F600, whose first unit is a surrogate).
  void sort();
  // The list, serialized (no leading '?').
  std::string toString() const { return serializeFormUrlencoded(list_); }
  // Replaces the list with the parse of `query` (the URL's query changed).
  void reset(std::string_view query) { list_ = parseFormUrlencoded(query); }

  size_t size() const { return list_.size(); }
  const std::vector<NameValue>& list() const { return list_; }

 private:
  std::vector<NameValue> list_;
};

}  // namespace quorin::web
