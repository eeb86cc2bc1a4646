#pragma once

namespace quorin::script {

// Run after the main prelude in each new context, with a function `load` that runs the web preludes (text, blob, fetch,
// XMLHttpRequest, WebSocket) in that order. Those preludes are most of the
// script the host runs before a bundle, and a bundle's first statements
// seldom need them: so their globals are placeholders until one of them is
// first read or written. Each placeholder is a configurable, non-enumerable
// accessor, as the real global is a configurable, non-enumerable value; the
// first read or write of any of them removes every placeholder still in
// place, runs the preludes (which define the real globals) and then does the
// read or the write. A global the bundle has redefined in the meantime is
// left as the bundle made it (the preludes' define() leaves a global that
// cannot be redefined, such as a top-level function declaration's). Event, EventTarget and DOMException get
// placeholders only when the engine has none, as the preludes define them
// only then.
inline constexpr const char* kLazyPreludeSource = R"JS((function (load) {
  'use strict';
  const global = globalThis;
  const defineProperty = Object.defineProperty;
  const describe = Object.getOwnPropertyDescriptor;
  const names = [
    'URL', 'URLSearchParams', 'TextEncoder', 'TextDecoder', 'atob', 'btoa',
    'Blob', 'File', 'FormData',
    'Headers', 'Request', 'Response', 'AbortController', 'AbortSignal', 'fetch',
    'XMLHttpRequest', 'WebSocket',
  ];
  for (const name of ['DOMException', 'Event', 'EventTarget']) {
    if (typeof global[name] !== 'function') names.push(name);
  }
  const placeholders = new Map();
  let loaded = false;
  function loadAll() {
    if (loaded) return;
    loaded = true;
    for (const [name, placeholder] of placeholders) {
      const now = describe(global, name);
      if (now !== undefined && now.get === placeholder.get) delete global[name];
    }
    placeholders.clear();
    load();
  }
  for (const name of names) {
    const placeholder = {
      get() {
        loadAll();
        return global[name];
      },
      set(value) {
        loadAll();
        global[name] = value;
      },
      enumerable: false,
      configurable: true,
    };
    placeholders.set(name, placeholder);
    defineProperty(global, name, placeholder);
  }
})
)JS";

}  // namespace quorin::script
