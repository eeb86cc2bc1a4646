/*
 * Parses and serializes application/x-www-form-urlencoded text and keeps the ordered name-value
 * list behind URLSearchParams. The parser splits on '&' and decodes each side with
 * decodeComponent. The serializer escapes each byte with the form set and writes spaces as '+'.
 * SearchParams searches its list linearly, keeps pairs in insertion order, and connects back to a
 * URL's query through toString and reset.
 */
#include "web/form_urlencoded.h"

#include <algorithm>
#include <numeric>

#include "web/percent_encoding.h"
#include "base/utf8.h"

namespace quorin::web {
namespace {

std::string decodeComponent(std::string_view raw) {
  std::string withSpaces(raw);
  // '+' becomes a space before percent-decoding, so "%2B" still yields a literal '+'.
  std::replace(withSpaces.begin(), withSpaces.end(), '+', ' ');
  std::string out;
  // Decoding the bytes lossily and re-encoding them turns bad UTF-8 such as "%FF" into U+FFFD.
  for (char32_t c : decodeUtf8Lossy(percentDecode(withSpaces))) appendUtf8(out, c);
  return out;
}

void appendSerializedComponent(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == ' ') {
      out.push_back('+');
    } else {
      // Each byte is encoded on its own, so a space never reaches the form set and always comes
      // out as '+'.
      appendPercentEncoded(out, std::string_view(&c, 1), PercentEncodeSet::kFormUrlencoded);
    }
  }
}

}  // namespace

std::vector<NameValue> parseFormUrlencoded(std::string_view bytes) {
  std::vector<NameValue> list;
  // There is at most one piece more than there are '&' characters.
  list.reserve(static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '&')) + 1);
  size_t start = 0;
  // The "<=" also visits the piece after the last '&', or the whole input when there is none. An
  // empty input gives one empty piece, which is skipped.
  while (start <= bytes.size()) {
    size_t end = bytes.find('&', start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view piece = bytes.substr(start, end - start);
    if (!piece.empty()) {
      const size_t equals = piece.find('=');
      const std::string_view name = piece.substr(0, equals);
      // A piece without '=' gets an empty value: "a" gives ("a", "").
      const std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
      list.emplace_back(decodeComponent(name), decodeComponent(value));
    }
    start = end + 1;
  }
  return list;
}

std::string serializeFormUrlencoded(const std::vector<NameValue>& list) {
  std::string out;
  for (const auto& [name, value] : list) {
    // Each pair writes at least "=", so out is empty only before the first pair.
    if (!out.empty()) out.push_back('&');
    appendSerializedComponent(out, name);
    out.push_back('=');
    appendSerializedComponent(out, value);
  }
  return out;
}

SearchParams::SearchParams(std::string_view init) {
  if (!init.empty() && init.front() == '?') init.remove_prefix(1);
  list_ = parseFormUrlencoded(init);
}

void SearchParams::append(std::string name, std::string value) { list_.emplace_back(std::move(name), std::move(value)); }

void SearchParams::remove(std::string_view name, std::optional<std::string_view> value) {
  std::erase_if(list_, [&](const NameValue& pair) { return pair.first == name && (!value || pair.second == *value); });
}

std::optional<std::string> SearchParams::get(std::string_view name) const {
  for (const auto& pair : list_)
    if (pair.first == name) return pair.second;
  return std::nullopt;
}

std::vector<std::string> SearchParams::getAll(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& pair : list_)
    if (pair.first == name) values.push_back(pair.second);
  return values;
}

bool SearchParams::has(std::string_view name, std::optional<std::string_view> value) const {
  return std::any_of(list_.begin(), list_.end(),
                     [&](const NameValue& pair) { return pair.first == name && (!value || pair.second == *value); });
}

void SearchParams::set(std::string name, std::string value) {
  // The first pair with this name keeps its place. The loop below compacts the later pairs over
  // any others with the name, keeping their order: "a=1&b=2&a=3&c=4" with a=x becomes
  // "a=x&b=2&c=4".
  auto first = std::find_if(list_.begin(), list_.end(), [&](const NameValue& pair) { return pair.first == name; });
  if (first == list_.end()) {
    list_.emplace_back(std::move(name), std::move(value));
    return;
  }
  first->second = std::move(value);
  auto out = first + 1;
  for (auto it = first + 1; it != list_.end(); ++it) {
    if (it->first == name) continue;
    if (out != it) *out = std::move(*it);
    ++out;
  }
  list_.erase(out, list_.end());
}

void SearchParams::sort() {
  // UTF-8 byte order is code point order, which differs from UTF-16 order
  // for code points above U+FFFF, so the keys are compared as UTF-16.
  std::vector<std::u16string> keys;
  keys.reserve(list_.size());
  // Every pair gets its UTF-16 key up front, so the comparator does no conversion.
  for (const auto& pair : list_) keys.push_back(utf16FromUtf8(pair.first));  // the names are well-formed
  std::vector<size_t> order(list_.size());
  std::iota(order.begin(), order.end(), 0);
  // Indices are sorted rather than the pairs, and stable_sort keeps pairs with equal names in
  // their original order.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  std::vector<NameValue> sorted;
  sorted.reserve(list_.size());
  for (size_t i : order) sorted.push_back(std::move(list_[i]));
  list_ = std::move(sorted);
}

}  // namespace quorin::web
