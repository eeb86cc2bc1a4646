#include "base/json.h"

#include <charconv>
#include <cstdint>

#include <boost/json/basic_parser_impl.hpp>

namespace quorin {

static_assert(kJsonTooDeepMessage == "nesting deeper than 1000 levels" && kMaxJsonDepth == 1000,
              "the message names the limit");

namespace {

using boost::json::error_code;
using boost::json::string_view;

// Builds the value as Boost.JSON's own parser does, with one difference: a
// number with a fraction or an exponent becomes the double nearest to its
// text. The library's own conversion is sometimes one step off, so that the
// shortest text of a double could read back as its neighbour and a stored
// value would change at every rewrite. A text out of the double's range
// keeps the library's answer (an infinity or zero).
class ValueBuilder {
 public:
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  ValueBuilder() { stack_.reset(); }

  boost::json::value release() { return stack_.release(); }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  bool on_object_end(std::size_t n, error_code&) {
    stack_.push_object(n);
    return true;
  }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t n, error_code&) {
    stack_.push_array(n);
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    stack_.push_chars(s);
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    stack_.push_key(s);
    return true;
  }
  bool on_string_part(string_view s, std::size_t, error_code&) {
    stack_.push_chars(s);
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    stack_.push_string(s);
    return true;
  }
  bool on_number_part(string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, string_view, error_code&) {
    number_.clear();
    stack_.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, string_view, error_code&) {
    number_.clear();
    stack_.push_uint64(u);
    return true;
  }
  bool on_double(double d, string_view s, error_code&) {
    number_.append(s.data(), s.size());
    double nearest = 0;
    const char* end = number_.data() + number_.size();
    auto [stop, failure] = std::from_chars(number_.data(), end, nearest);
    if (failure == std::errc() && stop == end) d = nearest;
    number_.clear();
    stack_.push_double(d);
    return true;
  }
  bool on_bool(bool b, error_code&) {
    stack_.push_bool(b);
    return true;
  }
  bool on_null(error_code&) {
    stack_.push_null();
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  boost::json::value_stack stack_;
  std::string number_;  // the text of the number being read, as far as it came
};

}  // namespace

boost::json::value parseExternalJson(std::string_view text, boost::system::error_code& error, size_t* used,
                                     JsonStringBytes bytes) {
  boost::json::parse_options options;
  options.max_depth = kMaxJsonDepth;
  options.allow_invalid_utf8 = bytes == JsonStringBytes::kUnchecked;
  boost::json::basic_parser<ValueBuilder> parser(options);
  size_t consumed = parser.write_some(false, text.data(), text.size(), error);
  if (!error && consumed < text.size()) error = boost::json::error::extra_data;
  if (used != nullptr) *used = consumed;
  if (error) return nullptr;
  return parser.handler().release();
}

std::string jsonErrorReason(const boost::system::error_code& error) {
  if (error == boost::json::error::too_deep) return std::string(kJsonTooDeepMessage);
  return error.message();
}

}  // namespace quorin
