/*
 * Converts between JavaScriptCore values, UTF-8 text and Boost.JSON values. toJson walks a script
 * value through one ToJson converter, which recurses with a depth count, keeps the chain of open
 * objects to catch cycles, charges array lengths against kMaxConvertedElements and records the
 * first failure's reason. fromJson builds script values back, storing each piece in its parent at
 * once and defining a "__proto__" key as an own property. The string helpers go through base/utf8,
 * each with its own lone-surrogate policy, and namedId reads a positive integer id from a hook's
 * first argument.
 */
#include "runtime/script_value.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include "base/utf8.h"

namespace quorin::script {

// Reads the string's UTF-16 units in place, without a copy, and hands them to appendUtf8FromUtf16;
// `lone` decides whether a lone surrogate fails the call or is replaced, and the result is that
// call's.
bool jsStringToUtf8(JSStringRef string, LoneSurrogate lone, std::string& out) {
  static_assert(sizeof(JSChar) == sizeof(char16_t));
  const std::u16string_view text(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(string)),
                                 JSStringGetLength(string));
  return appendUtf8FromUtf16(out, text, lone);
}

namespace {

// Every integer up to this magnitude is exact in a double, so a whole number within it can become
// an int64 without loss.
constexpr double kMaxExactInteger = 9007199254740992.0;  // 2^53

// One converter serves one toJson call: open_ and elements_ span the whole walk, so the element
// cap limits the value as a whole, not each subtree.
class ToJson {
 public:
  ToJson(JSContextRef ctx, std::string* error) : ctx_(ctx), error_(error) {}

  // Undefined becomes null, so an undefined member or element is kept as null rather than dropped.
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
        if (!jsStringToUtf8(string.get(), LoneSurrogate::kFail, text)) return fail("text without a UTF-8 form");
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
  // 3.0 becomes int64 3 and 2.5 stays a double; 1e300 is whole but above 2^53, so it stays a
  // double; NaN and the infinities become null.
  static boost::json::value number(double number) {
    if (!std::isfinite(number)) return nullptr;
    if (std::trunc(number) == number && std::fabs(number) <= kMaxExactInteger) {
      return static_cast<int64_t>(number);
    }
    return number;
  }

  // Only the first message is kept, and a null `error` is allowed: a failure deep in the walk
  // returns false through each level, and the innermost reason is the one the caller sees.
  bool fail(std::string message) {
    if (error_ && error_->empty()) *error_ = std::move(message);
    return false;
  }

  // Only an ancestor on open_ counts as a cycle; the same object reached twice by separate paths
  // is converted twice, since it is popped again after its own conversion.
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

  // A NaN or negative length gives no elements, as NaN > 0 is false; holes read as undefined and
  // so become null.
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
    // The declared length is charged in full, holes included, before any element is read.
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

  // Every exit leaves the loop by break or by `ok`, so the name array is released on failure as
  // well as on success.
  bool members(JSObjectRef object, boost::json::value& out, int depth) {
    JSPropertyNameArrayRef names = JSObjectCopyPropertyNames(ctx_, object);
    size_t count = JSPropertyNameArrayGetCount(names);
    boost::json::object& fields = out.emplace_object();
    fields.reserve(count);
    bool ok = true;
    for (size_t i = 0; ok && i < count; ++i) {
      JSStringRef name = JSPropertyNameArrayGetNameAtIndex(names, i);
      std::string key;
      if (!jsStringToUtf8(name, LoneSurrogate::kFail, key)) {
        ok = fail("text without a UTF-8 form");
        break;
      }
      JSValueRef exception = nullptr;
      JSValueRef member = JSObjectGetProperty(ctx_, object, name, &exception);
      if (exception) {
        ok = fail("reading property \"" + key + "\" threw: " + displayString(ctx_, exception));
        break;
      }
      // fields[key] creates the member before its value is converted, and the conversion writes
      // into it in place.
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
  // The helper is compiled on each call; this is reached only for a "__proto__" key, and any
  // exception it raises is ignored.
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

// "abc" takes the C-string path; "a\0b" is ASCII too but would be cut at the NUL as a C string, so
// it is widened instead.
JSStringRef jsStringFromUtf8(std::string_view text) {
  // ASCII text needs no decoding; widen it straight into the buffer.
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  if (i == text.size()) {
    // Without a NUL, JavaScriptCore keeps ASCII as one byte a character
    // (from a C string); the wide form would take two.
    if (std::memchr(text.data(), 0, text.size()) == nullptr) {
      std::string terminated(text);
      return JSStringCreateWithUTF8CString(terminated.c_str());
    }
    std::vector<JSChar> wide(text.begin(), text.end());
    return JSStringCreateWithCharacters(wide.data(), wide.size());
  }
  // Text from the store may hold a lone surrogate in its generalized form
  // (a manifest written with one as an escape): the script gets it back as
  // the lone surrogate it was.
  std::u16string wide = utf16FromUtf8(text, LoneSurrogate::kKeep);
  return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(wide.data()), wide.size());
}

// On failure the result is nullopt, with the reason in `error` when one is given and still empty.
std::optional<boost::json::value> toJson(JSContextRef ctx, JSValueRef value, std::string* error) {
  boost::json::value out;
  ToJson converter(ctx, error);
  if (!converter.convert(value, out, 0)) return std::nullopt;
  return out;
}

// Numbers of every JSON kind become doubles; a string goes through jsStringFromUtf8, so a lone
// surrogate kept in its generalized form comes back as one.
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
  // Reached only for a kind not listed above; such a value becomes null.
  return JSValueMakeNull(ctx);
}

// The conversion may call the value's own toString, which can throw; a value that cannot be shown
// gets fixed text, and kReplace means the UTF-8 step cannot fail.
std::string displayString(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  JSStringRef string = JSValueToStringCopy(ctx, value, &exception);
  if (!string) return "(a value that cannot be shown)";
  ScopedJSString owned(string);
  std::string out;
  jsStringToUtf8(owned.get(), LoneSurrogate::kReplace, out);
  return out;
}

// A null or non-string value gives an empty result without conversion, so an empty result does not
// tell "" from a non-string; lone surrogates become U+FFFD.
std::string scalarValueString(JSContextRef ctx, JSValueRef value) {
  std::string out;
  if (!value || !JSValueIsString(ctx, value)) return out;
  ScopedJSString string(JSValueToStringCopy(ctx, value, nullptr));
  if (string.get()) jsStringToUtf8(string.get(), LoneSurrogate::kReplace, out);
  return out;
}

// Only a number is accepted, never a numeric string; ids range over [1, 2^53), NaN fails both
// comparisons, and a fraction is truncated, so 2.7 gives 2.
std::optional<uint64_t> namedId(JSContextRef ctx, size_t argc, const JSValueRef argv[]) {
  if (argc == 0 || !JSValueIsNumber(ctx, argv[0])) return std::nullopt;
  double id = JSValueToNumber(ctx, argv[0], nullptr);
  if (!(id >= 1 && id < 9007199254740992.0)) return std::nullopt;
  return static_cast<uint64_t>(id);
}

}  // namespace quorin::script
