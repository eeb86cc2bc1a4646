#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <string>

#include "web/shared_bytes.h"

namespace quorin::script {

// Bytes for the script without a copy: the ArrayBuffer keeps a reference to
// the engine's buffer until the script lets it go.
JSValueRef makeArrayBuffer(JSContextRef ctx, const web::SharedBytes& bytes, JSValueRef* exception);
// The bytes of an ArrayBuffer or of a typed array's view, copied once;
// undefined and null are no bytes. False for anything else.
bool readBytes(JSContextRef ctx, JSValueRef value, web::SharedBytes* out, JSValueRef* exception);

// Small helpers of the network hooks.
JSValueRef property(JSContextRef ctx, JSObjectRef object, const char* name);
void setProperty(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value);
JSValueRef makeString(JSContextRef ctx, const std::string& text);
// Defines `object.name` as a native function.
void addFunction(JSContextRef ctx, JSObjectRef object, const char* name, JSObjectCallAsFunctionCallback callback);

}  // namespace quorin::script
