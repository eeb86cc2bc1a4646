/*
 * Hands byte buffers across the JavaScriptCore boundary and provides a few property, string and
 * function helpers. makeArrayBuffer lends a SharedBytes to the engine, which releases it through a
 * deleter. readBytes copies the bytes out of an ArrayBuffer or a typed array view.
 */
#include "runtime/script_bytes.h"

#include <algorithm>

#include "runtime/script_value.h"

namespace quorin::script {

JSValueRef makeArrayBuffer(JSContextRef ctx, const web::SharedBytes& bytes, JSValueRef* exception) {
  // The heap SharedBytes keeps the bytes alive for as long as the ArrayBuffer exists; the
  // deallocator below deletes it once the engine frees the buffer.
  auto* held = new web::SharedBytes(bytes);
  void* data = const_cast<uint8_t*>(held->data());
  static uint8_t empty = 0;
  // A SharedBytes without storage gives a null pointer, so a static byte stands in and the engine
  // always receives a non-null pointer; the length stays held->size(), which is then zero.
  if (!data) data = &empty;
  return JSObjectMakeArrayBufferWithBytesNoCopy(
      ctx, data, held->size(), [](void*, void* context) { delete static_cast<web::SharedBytes*>(context); }, held,
      exception);
}

bool readBytes(JSContextRef ctx, JSValueRef value, web::SharedBytes* out, JSValueRef* exception) {
  // Returns true and leaves *out untouched, so the caller's earlier value (usually empty) stands
  // for "no bytes".
  if (JSValueIsUndefined(ctx, value) || JSValueIsNull(ctx, value)) return true;
  if (!JSValueIsObject(ctx, value)) return false;
  JSObjectRef object = JSValueToObject(ctx, value, exception);
  JSTypedArrayType type = JSValueGetTypedArrayType(ctx, value, exception);
  if (type == kJSTypedArrayTypeArrayBuffer) {
    auto* data = static_cast<const uint8_t*>(JSObjectGetArrayBufferBytesPtr(ctx, object, exception));
    *out = web::SharedBytes::copy(data, JSObjectGetArrayBufferByteLength(ctx, object, exception));
    return true;
  }
  // Non-buffer objects such as plain objects or arrays report no typed-array type and are refused.
  if (type == kJSTypedArrayTypeNone) return false;
  // The pointer is the start of the view's buffer, not of the view.
  auto* data = static_cast<const uint8_t*>(JSObjectGetTypedArrayBytesPtr(ctx, object, exception)) +
               JSObjectGetTypedArrayByteOffset(ctx, object, exception);
  *out = web::SharedBytes::copy(data, JSObjectGetTypedArrayByteLength(ctx, object, exception));
  return true;
}

JSValueRef property(JSContextRef ctx, JSObjectRef object, const char* name) {
  ScopedJSString key{std::string_view(name)};
  // No exception slot is passed, so a throwing getter is not reported to the caller.
  return JSObjectGetProperty(ctx, object, key.get(), nullptr);
}

void setProperty(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value) {
  ScopedJSString key{std::string_view(name)};
  JSObjectSetProperty(ctx, object, key.get(), value, kJSPropertyAttributeNone, nullptr);
}

JSValueRef makeString(JSContextRef ctx, const std::string& text) {
  // ASCII without a NUL is already the C string JavaScriptCore keeps at one
  // byte a character: no copy on the way (jsStringFromUtf8 would make one).
  bool plain = std::all_of(text.begin(), text.end(), [](char c) { return c > 0; });
  ScopedJSString string{plain ? JSStringCreateWithUTF8CString(text.c_str()) : jsStringFromUtf8(text)};
  return JSValueMakeString(ctx, string.get());
}

void addFunction(JSContextRef ctx, JSObjectRef object, const char* name, JSObjectCallAsFunctionCallback callback) {
  ScopedJSString key{std::string_view(name)};
  // The same script string names both the property and the function, so the function's name
  // matches its key.
  JSObjectSetProperty(ctx, object, key.get(), JSObjectMakeFunctionWithCallback(ctx, key.get(), callback),
                      kJSPropertyAttributeNone, nullptr);
}

}  // namespace quorin::script
