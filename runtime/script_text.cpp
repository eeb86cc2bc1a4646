#include "runtime/script_text.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/native_handle.h"
#include "runtime/script_bytes.h"
#include "runtime/script_errors.h"
#include "runtime/script_value.h"
#include "web/forgiving_base64.h"
#include "web/form_urlencoded.h"
#include "web/text_codec.h"
#include "web/url.h"

namespace quorin::script {

namespace {

using UrlHandle = NativeHandle<web::Url>;
using ParamsHandle = NativeHandle<web::SearchParams>;
using DecoderHandle = NativeHandle<web::Utf8TextDecoder>;

// One hook call's arguments. The prelude is the only caller, so a missing
// or mistyped argument is a fault of the prelude: a TypeError, never a crash.
class HookCall {
 public:
  HookCall(JSContextRef ctx, size_t argc, const JSValueRef argv[], JSValueRef* exception)
      : ctx_(ctx), argc_(argc), argv_(argv), exception_(exception) {}

  JSContextRef ctx() const { return ctx_; }
  JSValueRef at(size_t i) const { return i < argc_ ? argv_[i] : JSValueMakeUndefined(ctx_); }
  bool given(size_t i) const { return i < argc_ && !JSValueIsUndefined(ctx_, argv_[i]); }
  std::string text(size_t i) const { return scalarValueString(ctx_, at(i)); }
  std::optional<std::string> optionalText(size_t i) const {
    return given(i) ? std::optional<std::string>(text(i)) : std::nullopt;
  }
  bool flag(size_t i) const { return JSValueToBoolean(ctx_, at(i)); }
  template <typename Handle>
  auto* handle(size_t i) const {
    return Handle::from(ctx_, at(i));
  }

  JSValueRef string(const std::string& text) const { return makeString(ctx_, text); }
  JSValueRef optionalString(const std::optional<std::string>& text) const {
    return text ? makeString(ctx_, *text) : JSValueMakeNull(ctx_);
  }
  JSValueRef boolean(bool value) const { return JSValueMakeBoolean(ctx_, value); }
  JSValueRef undefined() const { return JSValueMakeUndefined(ctx_); }
  JSValueRef fail(const char* what) const {
    *exception_ = makeTypeError(ctx_, what);
    return nullptr;
  }
  JSValueRef* exception() const { return exception_; }

 private:
  JSContextRef ctx_;
  size_t argc_;
  const JSValueRef* argv_;
  JSValueRef* exception_;
};

using HookBody = JSValueRef (*)(const HookCall&);

template <HookBody body>
JSValueRef hook(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[],
                JSValueRef* exception) {
  return catchAtEngineBoundary(ctx, exception, "A URL or text hook", [&] {
    return body(HookCall(ctx, argc, argv, exception));
  });
}

// ---- URL --------------------------------------------------------------------------

// urlParse(input, base?) → a record, or null where `new URL` throws.
JSValueRef urlParse(const HookCall& call) {
  std::optional<web::Url> base;
  if (call.given(1)) {
    base = web::parseUrl(call.text(1));
    if (!base) return JSValueMakeNull(call.ctx());
  }
  std::optional<web::Url> url = web::parseUrl(call.text(0), base ? &*base : nullptr);
  if (!url) return JSValueMakeNull(call.ctx());
  return UrlHandle::make(call.ctx(), std::make_unique<web::Url>(std::move(*url)));
}

// urlHref(input) → [href, whether it has a user name or password], or null
// where `new URL` throws: what fetch needs of a URL, without a record and
// its attributes (a request's URL is parsed on every fetch).
JSValueRef urlHref(const HookCall& call) {
  std::optional<web::Url> url = web::parseUrl(call.text(0));
  if (!url) return JSValueMakeNull(call.ctx());
  JSValueRef items[] = {call.string(web::serializeUrl(*url)),
                        call.boolean(url->includesCredentials())};
  return JSObjectMakeArray(call.ctx(), 2, items, call.exception());
}

// urlParts(record) → every attribute's value, read once after each change.
JSValueRef urlParts(const HookCall& call) {
  const web::Url* url = call.handle<UrlHandle>(0);
  if (!url) return call.fail("urlParts: not a URL record");
  JSContextRef ctx = call.ctx();
  JSObjectRef parts = JSObjectMake(ctx, nullptr, nullptr);
  const std::pair<const char*, std::string> values[] = {
      {"href", web::serializeUrl(*url)},     {"origin", web::serializeOrigin(*url)},
      {"protocol", web::getProtocol(*url)},  {"username", url->username},
      {"password", url->password},           {"host", web::getHost(*url)},
      {"hostname", web::getHostname(*url)},  {"port", web::getPort(*url)},
      {"pathname", web::getPathname(*url)},  {"search", web::getSearch(*url)},
      {"hash", web::getHash(*url)},
  };
  for (const auto& [name, value] : values) setProperty(ctx, parts, name, makeString(ctx, value));
  return parts;
}

// urlSet(record, attribute, value) → false only for an href that does not
// parse (the record is then unchanged).
JSValueRef urlSet(const HookCall& call) {
  web::Url* url = call.handle<UrlHandle>(0);
  if (!url) return call.fail("urlSet: not a URL record");
  using Setter = void (*)(web::Url&, std::string_view);
  static constexpr std::pair<std::string_view, Setter> kSetters[] = {
      {"protocol", &web::setProtocol}, {"username", &web::setUsername}, {"password", &web::setPassword},
      {"host", &web::setHost},         {"hostname", &web::setHostname}, {"port", &web::setPort},
      {"pathname", &web::setPathname}, {"search", &web::setSearch},     {"hash", &web::setHash},
  };
  const std::string attribute = call.text(1);
  const std::string value = call.text(2);
  if (attribute == "href") return call.boolean(web::setHref(*url, value));
  for (const auto& [name, setter] : kSetters) {
    if (name == attribute) {
      setter(*url, value);
      return call.boolean(true);
    }
  }
  return call.fail("urlSet: no such attribute");
}

// urlSetQuery(record, serializedParams): a linked URLSearchParams changed.
JSValueRef urlSetQuery(const HookCall& call) {
  web::Url* url = call.handle<UrlHandle>(0);
  if (!url) return call.fail("urlSetQuery: not a URL record");
  web::setQueryFromSearchParams(*url, call.text(1));
  return call.undefined();
}

// ---- URLSearchParams ----------------------------------------------------------------

// paramsNew(query) → a list parsed from the text (a leading '?' dropped).
JSValueRef paramsNew(const HookCall& call) {
  return ParamsHandle::make(call.ctx(), std::make_unique<web::SearchParams>(call.text(0)));
}

// paramsChange(list, operation, name?, value?): the methods that change the
// list: append, delete, set, sort, and reset (to the parse of `name`, when
// the linked URL's query changed).
JSValueRef paramsChange(const HookCall& call) {
  web::SearchParams* params = call.handle<ParamsHandle>(0);
  if (!params) return call.fail("paramsChange: not a parameter list");
  const std::string operation = call.text(1);
  if (operation == "append") {
    params->append(call.text(2), call.text(3));
  } else if (operation == "delete") {
    params->remove(call.text(2), call.optionalText(3));
  } else if (operation == "set") {
    params->set(call.text(2), call.text(3));
  } else if (operation == "sort") {
    params->sort();
  } else if (operation == "reset") {
    params->reset(call.text(2));
  } else {
    return call.fail("paramsChange: no such operation");
  }
  return call.undefined();
}

// paramsRead(list, operation, name?, value?): get (text or null), getAll (an
// array), has, size, toString, and at (the pair at index `name`, or
// undefined past the end: iteration reads the list as it is at each step).
JSValueRef paramsRead(const HookCall& call) {
  const web::SearchParams* params = call.handle<ParamsHandle>(0);
  if (!params) return call.fail("paramsRead: not a parameter list");
  JSContextRef ctx = call.ctx();
  const std::string operation = call.text(1);
  if (operation == "get") return call.optionalString(params->get(call.text(2)));
  if (operation == "has") return call.boolean(params->has(call.text(2), call.optionalText(3)));
  if (operation == "size") return JSValueMakeNumber(ctx, static_cast<double>(params->size()));
  if (operation == "toString") return call.string(params->toString());
  if (operation == "getAll") {
    std::vector<JSValueRef> values;
    for (const std::string& value : params->getAll(call.text(2))) values.push_back(call.string(value));
    return JSObjectMakeArray(ctx, values.size(), values.data(), call.exception());
  }
  if (operation == "at") {
    const double index = JSValueToNumber(ctx, call.at(2), nullptr);
    if (!(index >= 0) || index >= static_cast<double>(params->size())) return call.undefined();
    const web::NameValue& pair = params->list()[static_cast<size_t>(index)];
    JSValueRef items[] = {call.string(pair.first), call.string(pair.second)};
    return JSObjectMakeArray(ctx, 2, items, call.exception());
  }
  return call.fail("paramsRead: no such operation");
}

// ---- TextEncoder, TextDecoder ---------------------------------------------------------

// encodeInto(source, destination Uint8Array) → {read, written}.
JSValueRef encodeInto(const HookCall& call) {
  JSContextRef ctx = call.ctx();
  JSValueRef destination = call.at(1);
  if (!JSValueIsString(ctx, call.at(0)) ||
      JSValueGetTypedArrayType(ctx, destination, nullptr) != kJSTypedArrayTypeUint8Array) {
    return call.fail("encodeInto: a string and a Uint8Array");
  }
  ScopedJSString source(JSValueToStringCopy(ctx, call.at(0), nullptr));
  JSObjectRef view = JSValueToObject(ctx, destination, nullptr);
  auto* start = static_cast<uint8_t*>(JSObjectGetTypedArrayBytesPtr(ctx, view, nullptr));
  const size_t length = start ? JSObjectGetTypedArrayByteLength(ctx, view, nullptr) : 0;
  if (start) start += JSObjectGetTypedArrayByteOffset(ctx, view, nullptr);
  static_assert(sizeof(JSChar) == sizeof(char16_t));
  std::u16string_view units(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(source.get())),
                            JSStringGetLength(source.get()));
  web::EncodeIntoResult result = web::encodeInto(units, std::span<uint8_t>(start, length));
  JSObjectRef counts = JSObjectMake(ctx, nullptr, nullptr);
  setProperty(ctx, counts, "read", JSValueMakeNumber(ctx, static_cast<double>(result.read)));
  setProperty(ctx, counts, "written", JSValueMakeNumber(ctx, static_cast<double>(result.written)));
  return counts;
}

// decoderNew(label, fatal, ignoreBOM) → a decoder, or null for a label
// that is not UTF-8's (the prelude throws the RangeError).
JSValueRef decoderNew(const HookCall& call) {
  if (!web::isUtf8Label(call.text(0))) return JSValueMakeNull(call.ctx());
  web::Utf8TextDecoder::Options options;
  options.fatal = call.flag(1);
  options.ignoreBom = call.flag(2);
  return DecoderHandle::make(call.ctx(), std::make_unique<web::Utf8TextDecoder>(options));
}

// decoderDecode(decoder, bytes, stream) → the text, or null on a fatal
// decoder's error.
JSValueRef decoderDecode(const HookCall& call) {
  web::Utf8TextDecoder* decoder = call.handle<DecoderHandle>(0);
  web::SharedBytes bytes;
  if (!decoder || !readBytes(call.ctx(), call.at(1), &bytes, call.exception())) {
    return call.fail("decoderDecode: a decoder and bytes");
  }
  return call.optionalString(decoder->decode(bytes.view(), call.flag(2)));
}

// ---- atob, btoa -----------------------------------------------------------------------

// atob(text) and btoa(text) → the text, or null where the prelude throws
// an InvalidCharacterError.
JSValueRef atobHook(const HookCall& call) { return call.optionalString(web::atob(call.text(0))); }
JSValueRef btoaHook(const HookCall& call) { return call.optionalString(web::btoa(call.text(0))); }

}  // namespace

void addTextHooks(JSContextRef ctx, JSObjectRef native) {
  static constexpr std::pair<const char*, JSObjectCallAsFunctionCallback> kHooks[] = {
      {"urlParse", &hook<urlParse>},        {"urlParts", &hook<urlParts>},
      {"urlHref", &hook<urlHref>},
      {"urlSet", &hook<urlSet>},            {"urlSetQuery", &hook<urlSetQuery>},
      {"paramsNew", &hook<paramsNew>},      {"paramsChange", &hook<paramsChange>},
      {"paramsRead", &hook<paramsRead>},    {"encodeInto", &hook<encodeInto>},
      {"decoderNew", &hook<decoderNew>},    {"decoderDecode", &hook<decoderDecode>},
      {"atob", &hook<atobHook>},            {"btoa", &hook<btoaHook>},
  };
  for (const auto& [name, callback] : kHooks) addFunction(ctx, native, name, callback);
}

}  // namespace quorin::script
