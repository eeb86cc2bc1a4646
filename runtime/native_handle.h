#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <memory>

namespace quorin::script {

// A script object that owns one native T: the hidden state behind a
// prelude class whose work is done natively (a URL record, a decoder's
// stream). The engine deletes the T when it collects the object, or when
// the context goes at a reload or a stop. The object has no properties;
// the prelude keeps it out of the script's reach. JavaScript thread only.
template <typename T>
class NativeHandle {
 public:
  static JSObjectRef make(JSContextRef ctx, std::unique_ptr<T> value) {
    return JSObjectMake(ctx, jsClass(), value.release());
  }
  // The T of a handle made by make(); null for any other value.
  static T* from(JSContextRef ctx, JSValueRef value) {
    if (!value || !JSValueIsObjectOfClass(ctx, value, jsClass())) return nullptr;
    return static_cast<T*>(JSObjectGetPrivate(JSValueToObject(ctx, value, nullptr)));
  }

 private:
  static JSClassRef jsClass() {
    static const JSClassRef kClass = [] {
      JSClassDefinition definition = kJSClassDefinitionEmpty;
      definition.className = "NativeHandle";
      definition.finalize = [](JSObjectRef object) { delete static_cast<T*>(JSObjectGetPrivate(object)); };
      return JSClassCreate(&definition);
    }();
    return kClass;
  }
};

}  // namespace quorin::script
