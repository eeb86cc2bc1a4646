/*
 * Turns failures at the engine boundary into text or script values. describeException and
 * reportScriptException format a thrown script value with its stack or source position for the
 * log. The make* helpers build Error objects for native callbacks to throw or reject with, and
 * makeRejection copies a JSON reject record onto one. describeCurrentException and
 * reportNativeFailure serve the catch wrappers in the header and must run inside a catch block.
 */
#include "runtime/script_errors.h"

#include <new>
#include <stdexcept>
#include <string_view>

#include <boost/json/object.hpp>

#include "base/log.h"
#include "runtime/script_value.h"

namespace quorin::script {

namespace {

std::string propertyText(JSContextRef ctx, JSObjectRef object, const char* name) {
  ScopedJSString key{std::string_view(name)};
  JSValueRef value = JSObjectGetProperty(ctx, object, key.get(), nullptr);
  // Undefined and null read as empty, so the callers treat them the same as a missing property.
  if (!value || JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value)) return {};
  return displayString(ctx, value);
}

}  // namespace

std::string describeException(JSContextRef ctx, JSValueRef exception) {
  std::string text = displayString(ctx, exception);
  if (JSValueIsObject(ctx, exception)) {
    JSObjectRef object = JSValueToObject(ctx, exception, nullptr);
    std::string stack = propertyText(ctx, object, "stack");
    // A stack is preferred; the source URL and line are used only when the engine kept no stack.
    if (!stack.empty()) {
      text += "\n" + stack;
    } else {
      std::string url = propertyText(ctx, object, "sourceURL");
      std::string line = propertyText(ctx, object, "line");
      if (!line.empty()) text += "\n at " + (url.empty() ? std::string("<script>") : url) + ":" + line;
    }
  }
  return text;
}

void reportScriptException(JSContextRef ctx, JSValueRef exception) {
  logMessage(LogLevel::Error, "Uncaught exception in script: " + describeException(ctx, exception));
}

bool isFunction(JSContextRef ctx, JSValueRef value) {
  // An object's value is its object reference: converting it would only cost
  // one more pass through the engine's lock.
  return JSValueIsObject(ctx, value) && JSObjectIsFunction(ctx, const_cast<JSObjectRef>(value));
}

namespace {

// Calls `maker`, a function expression's source, with `message`.
JSValueRef makeByScript(JSContextRef ctx, const char* maker, const std::string& message) {
  ScopedJSString source{std::string_view(maker)};
  // The expression is evaluated again at each call and is then called with the message as its only
  // argument.
  JSValueRef function = JSEvaluateScript(ctx, source.get(), nullptr, nullptr, 1, nullptr);
  ScopedJSString text{std::string_view(message)};
  JSValueRef argument = JSValueMakeString(ctx, text.get());
  return JSObjectCallAsFunction(ctx, JSValueToObject(ctx, function, nullptr), nullptr, 1, &argument, nullptr);
}

}  // namespace

JSValueRef makeTypeError(JSContextRef ctx, const std::string& message) {
  // JSObjectMakeError makes only a plain Error, so the subclasses are built by a small script.
  return makeByScript(ctx, "(function (m) { return new TypeError(m); })", message);
}

JSValueRef makeRangeError(JSContextRef ctx, const std::string& message) {
  return makeByScript(ctx, "(function (m) { return new RangeError(m); })", message);
}

JSValueRef makeError(JSContextRef ctx, const std::string& message) {
  ScopedJSString text{std::string_view(message)};
  JSValueRef argument = JSValueMakeString(ctx, text.get());
  return JSObjectMakeError(ctx, 1, &argument, nullptr);
}

// Example: {"message":"gone","code":"E_NO_REPLY"} gives Error("gone") with code "E_NO_REPLY". A
// reason that is not an object, or has no string message, gives "The operation failed." and no
// extra properties.
JSValueRef makeRejection(JSContextRef ctx, const boost::json::value& reason) {
  std::string message = "The operation failed.";
  if (const auto* object = reason.if_object()) {
    if (const auto* text = object->if_contains("message"); text && text->is_string()) {
      message = std::string(text->get_string());
    }
  }
  ScopedJSString text{std::string_view(message)};
  JSValueRef argument = JSValueMakeString(ctx, text.get());
  JSObjectRef error = JSObjectMakeError(ctx, 1, &argument, nullptr);
  if (const auto* object = reason.if_object()) {
    for (const auto& member : *object) {
      // The message is already the Error's own message, so it is skipped here to keep it from
      // being overwritten.
      if (member.key() == "message") continue;
      ScopedJSString name{std::string_view(member.key())};
      JSObjectSetProperty(ctx, error, name.get(), fromJson(ctx, member.value()), kJSPropertyAttributeNone, nullptr);
    }
  }
  return error;
}

std::string describeCurrentException() {
  try {
    // Rethrows the exception being handled so it can be sorted; this is only valid inside a catch
    // handler.
    throw;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown exception";
  }
}

void reportNativeFailure(const std::string& message) noexcept {
  try {
    // Any throw from logging is swallowed so that the function keeps its noexcept promise and
    // cannot terminate the process.
    logMessage(LogLevel::Error, message);
  } catch (...) {
  }
}

}  // namespace quorin::script
