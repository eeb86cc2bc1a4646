#include "runtime/script_value.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

namespace quorin::script {

namespace {

constexpr double kMaxExactInteger = 9007199254740992.0;  // 2^53

// UTF-16 -> UTF-8. A lone surrogate fails, or becomes U+FFFD when `lossy`.
bool appendUtf8(const char16_t* text, size_t length, bool lossy, std::string& out) {
  out.reserve(out.size() + length);
  size_t i = 0;
  while (i < length) {
    // ASCII runs are the common case: copy them without the decoding below.
    char16_t unit = text[i];
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
      ++i;
      continue;
    }
    uint32_t code = unit;
    ++i;
    if (unit >= 0xD800 && unit <= 0xDBFF && i < length && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
      code = 0x10000 + ((static_cast<uint32_t>(unit) - 0xD800) << 10) + (text[i] - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      if (!lossy) return false;
      code = 0xFFFD;
    }
    if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return true;
}

bool jsStringToUtf8(JSStringRef string, bool lossy, std::string& out) {
  const JSChar* chars = JSStringGetCharactersPtr(string);
  size_t length = JSStringGetLength(string);
  static_assert(sizeof(JSChar) == sizeof(char16_t));
  return appendUtf8(reinterpret_cast<const char16_t*>(chars), length, lossy, out);
}

class ToJson {
 public:
  ToJson(JSContextRef ctx, std::string* error) : ctx_(ctx), error_(error) {}

  bool convert(JSValueRef value, boost::json::value& out, int depth) {
    switch (JSValueGetType(ctx_, value)) {
      case kJSTypeUndefined:
      case kJSTypeNull:
        out = nullptr;
        return true;
      case kJSTypeBoolean:
        out = JSValueToBoolean(ctx_, value);
        return true;
      case kJSTypeNumber:
        out = number(JSValueToNumber(ctx_, value, nullptr));
        return true;
      case kJSTypeString: {
        ScopedJSString string(JSValueToStringCopy(ctx_, value, nullptr));
        std::string text;
        if (!jsStringToUtf8(string.get(), false, text)) return fail("text without a UTF-8 form");
        out = boost::json::string(std::move(text));
        return true;
      }
      case kJSTypeSymbol:
        return fail("a symbol has no JSON form");
      case kJSTypeObject:
        return object(value, out, depth);
      default:  // big integers and any type added later
        return fail("a value of this type has no JSON form");
    }
  }

 private:
  static boost::json::value number(double number) {
    if (!std::isfinite(number)) return nullptr;
    if (std::trunc(number) == number && std::fabs(number) <= kMaxExactInteger) {
      return static_cast<int64_t>(number);
    }
    return number;
  }

  bool fail(std::string message) {
    if (error_ && error_->empty()) *error_ = std::move(message);
    return false;
  }

  bool object(JSValueRef value, boost::json::value& out, int depth) {
    JSObjectRef object = JSValueToObject(ctx_, value, nullptr);
    if (JSObjectIsFunction(ctx_, object)) return fail("a function cannot be passed to native code");
    if (depth >= kMaxJsonDepth) return fail("the value cannot be passed to native code: " + std::string(kJsonTooDeepMessage));
    for (JSObjectRef open : open_) {
      if (open == object) return fail("the value contains itself");
    }
    open_.push_back(object);
    bool ok = JSValueIsArray(ctx_, value) ? array(object, out, depth) : members(object, out, depth);
    open_.pop_back();
    return ok;
  }

  bool array(JSObjectRef object, boost::json::value& out, int depth) {
    static JSStringRef lengthName = JSStringCreateWithUTF8CString("length");
    double length = JSValueToNumber(ctx_, JSObjectGetProperty(ctx_, object, lengthName, nullptr), nullptr);
    boost::json::array& items = out.emplace_array();
    size_t count = length > 0 ? static_cast<size_t>(length) : 0;
    // The length is the script's to choose (holes cost it nothing): checked
    // before anything is reserved for it.
    if (count > kMaxConvertedElements - elements_) {
      return fail("the value holds more than " + std::to_string(kMaxConvertedElements) + " array elements");
    }
    elements_ += count;
    items.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      JSValueRef exception = nullptr;
      JSValueRef item = JSObjectGetPropertyAtIndex(ctx_, object, static_cast<unsigned>(i), &exception);
      if (exception) return fail("reading an element threw: " + displayString(ctx_, exception));
      if (!convert(item, items.emplace_back(nullptr), depth + 1)) return false;
    }
    return true;
  }

  bool members(JSObjectRef object, boost::json::value& out, int depth) {
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx_, object);
    size_t count = JSPropertyNameArrayGetCount(names);
    boost::json::object& fields = out.emplace_object();
    fields.reserve(count);
    bool ok = true;
    for (size_t i = 0; ok && i < count; ++i) {
      JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
      std::string key;
      if (!jsStringToUtf8(name, false, key)) {
        ok = fail("text without a UTF-8 form");
        break;
      }
      JSValueRef exception = nullptr;
      JSValueRef member = JSObjectGetProperty(ctx_, object, name, &exception);
      if (exception) {
        ok = fail("reading property \"" + key + "\" threw: " + displayString(ctx_, exception));
        break;
      }
      ok = convert(member, fields[key], depth + 1);
    }
    JSPropertyNameArrayRelease(names);
    return ok;
  }

  JSContextRef ctx_;
  std::string* error_;
  // The objects being converted, outermost first: a cycle leads back to one.
  std::vector<JSObjectRef> open_;
  // Array elements converted so far, against kMaxConvertedElements.
  size_t elements_ = 0;
};

// Setting "__proto__" would run the inherited setter and change the object's
// prototype instead of storing a member (JSON text with that key, from a
// notification payload say, would then lose it); it is defined as an own
// property, as JSON.parse does.
void defineOwnProto(JSContextRef ctx, JSObjectRef object, JSValueRef value) {
  ScopedJSString source(std::string_view(
      "(function (o, v) { Object.defineProperty(o, '__proto__', "
      "{ value: v, writable: true, enumerable: true, configurable: true }); })"));
  JSValueRef define = JSEvaluateScript(ctx, source.get(), nullptr, nullptr, 1, nullptr);
  JSValueRef arguments[2] = {object, value};
  JSObjectCallAsFunction(ctx, JSValueToObject(ctx, define, nullptr), nullptr, 2, arguments, nullptr);
}

JSValueRef stringValue(JSContextRef ctx, std::string_view text) {
  ScopedJSString string(text);
  return JSValueMakeString(ctx, string.get());
}

}  // namespace

std::optional<std::string> utf16ToUtf8(const char16_t* text, size_t length) {
  std::string out;
  if (!appendUtf8(text, length, false, out)) return std::nullopt;
  return out;
}

std::u16string utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    // Length and minimum of a well-formed sequence with this lead byte.
    size_t extra;
    uint32_t code;
    uint32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, code = lead & 0x07, minimum = 0x10000;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= extra && i + j < n && (bytes[i + j] & 0xC0) == 0x80; ++j) {
      code = (code << 6) | (bytes[i + j] & 0x3F);
    }
    if (j <= extra || code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      // Ill-formed: one replacement for the lead and the continuation bytes
      // read with it, then go on after them.
      out.push_back(0xFFFD);
      i += j;
      continue;
    }
    if (code >= 0x10000) {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code));
    }
    i += j;
  }
  return out;
}

JSStringRef jsStringFromUtf8(std::string_view text) {
  // ASCII text needs no decoding; widen it straight into the buffer.
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  if (i == text.size()) {
    std::vector<JSChar> wide(text.begin(), text.end());
    return JSStringCreateWithCharacters(wide.data(), wide.size());
  }
  std::u16string wide = utf8ToUtf16(text);
  return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(wide.data()), wide.size());
}

std::optional<boost::json::value> toJson(JSContextRef ctx, JSValueRef value, std::string* error) {
  boost::json::value out;
  ToJson converter(ctx, error);
  if (!converter.convert(value, out, 0)) return std::nullopt;
  return out;
}

JSValueRef fromJson(JSContextRef ctx, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::null:
      return JSValueMakeNull(ctx);
    case boost::json::kind::bool_:
      return JSValueMakeBoolean(ctx, value.get_bool());
    case boost::json::kind::int64:
      return JSValueMakeNumber(ctx, static_cast<double>(value.get_int64()));
    case boost::json::kind::uint64:
      return JSValueMakeNumber(ctx, static_cast<double>(value.get_uint64()));
    case boost::json::kind::double_:
      return JSValueMakeNumber(ctx, value.get_double());
    case boost::json::kind::string:
      return stringValue(ctx, value.get_string());
    case boost::json::kind::array: {
      // Each element is stored as soon as it exists: a value held only in a
      // heap container is invisible to the collector.
      const boost::json::array& items = value.get_array();
      JSObjectRef array = JSObjectMakeArray(ctx, 0, nullptr, nullptr);
      for (size_t i = 0; i < items.size(); ++i) {
        JSObjectSetPropertyAtIndex(ctx, array, static_cast<unsigned>(i), fromJson(ctx, items[i]), nullptr);
      }
      return array;
    }
    case boost::json::kind::object: {
      JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
      for (const auto& member : value.get_object()) {
        if (member.key() == "__proto__") {
          defineOwnProto(ctx, object, fromJson(ctx, member.value()));
          continue;
        }
        ScopedJSString name(std::string_view(member.key()));
        JSObjectSetProperty(ctx, object, name.get(), fromJson(ctx, member.value()), kJSPropertyAttributeNone,
                            nullptr);
      }
      return object;
    }
  }
  return JSValueMakeNull(ctx);
}

std::string displayString(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  JSStringRef string = JSValueToStringCopy(ctx, value, &exception);
  if (!string) return "(a value that cannot be shown)";
  ScopedJSString owned(string);
  std::string out;
  jsStringToUtf8(owned.get(), true, out);
  return out;
}

std::string scalarValueString(JSContextRef ctx, JSValueRef value) {
  std::string out;
  if (!value || !JSValueIsString(ctx, value)) return out;
  ScopedJSString string(JSValueToStringCopy(ctx, value, nullptr));
  if (string.get()) jsStringToUtf8(string.get(), true, out);
  return out;
}

}  // namespace quorin::script
