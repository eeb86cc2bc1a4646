#pragma once

#include <JavaScriptCore/JavaScript.h>

namespace quorin::script {

// The native half of the script's URL, URLSearchParams, TextEncoder,
// TextDecoder, atob and btoa: hooks on the prelude's `native` object over
// the web/ cores, which do all the parsing, serializing and coding. A URL
// record, a parameter list and a decoder's stream live in native handles
// (native_handle.h) that the prelude's objects hold privately; they go with
// their objects, or with the context at a reload. Strings reach the hooks
// already converted by the prelude (String(), with its errors); each lone
// surrogate becomes U+FFFD here, as USVString does. JavaScript thread only.
void addTextHooks(JSContextRef ctx, JSObjectRef native);

}  // namespace quorin::script
