#pragma once

namespace quorin::script {

// The script half of URL, URLSearchParams, TextEncoder, TextDecoder, atob
// and btoa, run after the main prelude and before fetch's, and the
// DOMException they and the network classes throw (when the engine has
// none). Every parse, serialization and coding runs natively on the web/
// cores (script_text.h); this is the standards' IDL around them: argument
// conversion and checks, the objects' private state, the link between a URL
// and its searchParams. The classes are left on `native.text` too, so that
// fetch, XMLHttpRequest and WebSocket use these even where a bundle
// replaces the globals, and the IDL helpers on `native.idl`.
inline constexpr const char* kTextPreludeSource = R"JS((function (native) {
  'use strict';
  const global = globalThis;
  // A global the bundle has made for good (a top-level function declaration
  // run before these preludes) stays the bundle's.
  const define = (name, value) => {
    const now = Object.getOwnPropertyDescriptor(global, name);
    if (now === undefined || now.configurable) {
      Object.defineProperty(global, name, { value, writable: true, configurable: true, enumerable: false });
    }
  };
  // Web IDL's DOMString conversion: String() that throws on a symbol.
  const text = (value) => `${value}`;
  const required = (count, needed, what) => {
    if (count < needed) throw new TypeError(what + ': ' + needed + ' argument' + (needed > 1 ? 's' : '') + ' required');
  };
  const stateOf = (map, object, what) => {
    const state = map.get(object);
    if (state === undefined) throw new TypeError('Illegal invocation: not a ' + what);
    return state;
  };

  // Web IDL's pair iterator methods: forEach, entries, keys, values and
  // @@iterator, over `pairsOf(object)`, a generator of [name, value] that
  // checks the receiver first and reads the list afresh at each step.
  function pairIterable(cls, pairsOf) {
    const methods = {
      forEach(callback, thisArg) {
        const all = pairsOf(this);
        if (typeof callback !== 'function') throw new TypeError('forEach: the callback is not a function');
        for (const [name, value] of all) callback.call(thisArg, value, name, this);
      },
      entries() { return pairsOf(this); },
      *keys() { for (const [name] of pairsOf(this)) yield name; },
      *values() { for (const [, value] of pairsOf(this)) yield value; },
    };
    for (const name of Object.keys(methods)) {
      Object.defineProperty(cls.prototype, name, { value: methods[name], writable: true, configurable: true });
    }
    Object.defineProperty(cls.prototype, Symbol.iterator, { value: methods.entries, writable: true, configurable: true });
  }

  if (typeof global.DOMException !== 'function') {
    const codes = { IndexSizeError: 1, HierarchyRequestError: 3, WrongDocumentError: 4, InvalidCharacterError: 5,
                    NotFoundError: 8, NotSupportedError: 9, InvalidStateError: 11, SyntaxError: 12,
                    InvalidModificationError: 13, NamespaceError: 14, InvalidAccessError: 15, SecurityError: 18,
                    NetworkError: 19, AbortError: 20, QuotaExceededError: 22, TimeoutError: 23, DataCloneError: 25 };
    class DOMException extends Error {
      constructor(message = '', name = 'Error') {
        super(text(message));
        Object.defineProperty(this, 'name', { value: text(name), configurable: true, writable: true });
      }
      get code() { return codes[this.name] || 0; }
    }
    define('DOMException', DOMException);
  }
  const invalidCharacter = (what) => new global.DOMException(what, 'InvalidCharacterError');

  // ---- URLSearchParams ------------------------------------------------------------
  // URLSearchParams -> { list (native), url: the linked URL's state or null }
  const paramsState = new WeakMap();
  const paramsOf = (object) => stateOf(paramsState, object, 'URLSearchParams');
  const read = (object, operation, a, b) => native.paramsRead(paramsOf(object).list, operation, a, b);
  // A change, then the standard's update steps: the linked URL's query
  // becomes the list's serialization.
  function change(object, operation, a, b) {
    const state = paramsOf(object);
    native.paramsChange(state.list, operation, a, b);
    if (state.url) {
      native.urlSetQuery(state.url.record, native.paramsRead(state.list, 'toString'));
      state.url.parts = native.urlParts(state.url.record);
    }
  }
  function* pairs(object) {
    for (let i = 0; ; ++i) {
      const pair = read(object, 'at', i);
      if (pair === undefined) return;
      yield pair;
    }
  }

  class URLSearchParams {
    constructor(init = '') {
      const state = { list: native.paramsNew(''), url: null };
      paramsState.set(this, state);
      if (init !== null && (typeof init === 'object' || typeof init === 'function')) {
        if (init[Symbol.iterator] !== undefined) {
          if (typeof init[Symbol.iterator] !== 'function') throw new TypeError('URLSearchParams: init is not iterable');
          for (const pair of init) {
            if (pair === null || typeof pair !== 'object' || typeof pair[Symbol.iterator] !== 'function') {
              throw new TypeError('URLSearchParams: each pair must be a sequence');
            }
            const items = Array.from(pair, text);
            if (items.length !== 2) throw new TypeError('URLSearchParams: each pair needs a name and a value');
            native.paramsChange(state.list, 'append', items[0], items[1]);
          }
        } else {
          // A record: own enumerable string keys in order; a key seen again
          // keeps its place and takes the later value.
          const record = new Map();
          for (const key of Reflect.ownKeys(init)) {
            if (typeof key !== 'string') continue;
            const descriptor = Reflect.getOwnPropertyDescriptor(init, key);
            if (descriptor && descriptor.enumerable) record.set(text(key), text(init[key]));
          }
          for (const [name, value] of record) native.paramsChange(state.list, 'append', name, value);
        }
      } else {
        state.list = native.paramsNew(text(init));
      }
    }
    get size() { return read(this, 'size'); }
    append(name, value) { required(arguments.length, 2, 'append'); change(this, 'append', text(name), text(value)); }
    delete(name, value) {
      required(arguments.length, 1, 'delete');
      change(this, 'delete', text(name), value === undefined ? undefined : text(value));
    }
    get(name) { required(arguments.length, 1, 'get'); return read(this, 'get', text(name)); }
    getAll(name) { required(arguments.length, 1, 'getAll'); return read(this, 'getAll', text(name)); }
    has(name, value) {
      required(arguments.length, 1, 'has');
      return read(this, 'has', text(name), value === undefined ? undefined : text(value));
    }
    set(name, value) { required(arguments.length, 2, 'set'); change(this, 'set', text(name), text(value)); }
    sort() { change(this, 'sort'); }
    toString() { return read(this, 'toString'); }
    get [Symbol.toStringTag]() { return 'URLSearchParams'; }
  }
  pairIterable(URLSearchParams, (object) => { paramsOf(object); return pairs(object); });

  // ---- URL ----------------------------------------------------------------------
  // URL -> { record (native), parts: every attribute as of the last change,
  //          params: its URLSearchParams }
  const urlState = new WeakMap();
  const urlOf = (object) => stateOf(urlState, object, 'URL');
  function parse(url, base) {
    return native.urlParse(text(url), base === undefined ? undefined : text(base));
  }
  // After href or search changed: the linked list is read again.
  function refresh(state) {
    state.parts = native.urlParts(state.record);
    native.paramsChange(paramsOf(state.params).list, 'reset', state.parts.search.slice(1));
  }

  class URL {
    constructor(url, base) {
      required(arguments.length, 1, 'URL');
      const record = parse(url, base);
      if (record === null) throw new TypeError('Invalid URL: ' + text(url));
      // The query is parsed as it is: a second '?' at its start is data.
      const state = { record, parts: null, params: new URLSearchParams() };
      paramsOf(state.params).url = state;
      refresh(state);
      urlState.set(this, state);
    }
    static canParse(url, base) { required(arguments.length, 1, 'canParse'); return parse(url, base) !== null; }
    static parse(url, base) {
      required(arguments.length, 1, 'parse');
      try { return new URL(url, base); } catch (e) { return null; }
    }
    get href() { return urlOf(this).parts.href; }
    set href(value) {
      const state = urlOf(this);
      value = text(value);
      if (!native.urlSet(state.record, 'href', value)) throw new TypeError('Invalid URL: ' + value);
      refresh(state);
    }
    get origin() { return urlOf(this).parts.origin; }
    get searchParams() { return urlOf(this).params; }
    set search(value) {
      const state = urlOf(this);
      native.urlSet(state.record, 'search', text(value));
      refresh(state);
    }
    get search() { return urlOf(this).parts.search; }
    toString() { return urlOf(this).parts.href; }
    toJSON() { return urlOf(this).parts.href; }
    get [Symbol.toStringTag]() { return 'URL'; }
  }
  for (const name of ['protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname', 'hash']) {
    Object.defineProperty(URL.prototype, name, {
      get() { return urlOf(this).parts[name]; },
      set(value) {
        const state = urlOf(this);
        native.urlSet(state.record, name, text(value));
        state.parts = native.urlParts(state.record);
      },
      enumerable: true,
      configurable: true,
    });
  }

  // ---- TextEncoder, TextDecoder ----------------------------------------------------------
  class TextEncoder {
    get encoding() { return 'utf-8'; }
    encode(input = '') { return new Uint8Array(native.utf8Encode(text(input))); }
    encodeInto(source, destination) {
      required(arguments.length, 2, 'encodeInto');
      if (!(destination instanceof Uint8Array)) throw new TypeError('encodeInto: the destination is not a Uint8Array');
      return native.encodeInto(text(source), destination);
    }
    get [Symbol.toStringTag]() { return 'TextEncoder'; }
  }

  const decoderState = new WeakMap();  // TextDecoder -> { decoder (native), fatal, ignoreBOM }
  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  class TextDecoder {
    constructor(label = 'utf-8', options = undefined) {
      label = text(label);
      if (options !== undefined && options !== null && typeof options !== 'object' && typeof options !== 'function') {
        throw new TypeError('TextDecoder: the options are not an object');
      }
      const fatal = Boolean(options && options.fatal);
      const ignoreBOM = Boolean(options && options.ignoreBOM);
      const decoder = native.decoderNew(label, fatal, ignoreBOM);
      if (decoder === null) throw new RangeError('The encoding label "' + label + '" is not supported');
      decoderState.set(this, { decoder, fatal, ignoreBOM });
    }
    get encoding() { stateOf(decoderState, this, 'TextDecoder'); return 'utf-8'; }
    get fatal() { return stateOf(decoderState, this, 'TextDecoder').fatal; }
    get ignoreBOM() { return stateOf(decoderState, this, 'TextDecoder').ignoreBOM; }
    decode(input = undefined, options = undefined) {
      const state = stateOf(decoderState, this, 'TextDecoder');
      if (input !== undefined && !isBytes(input)) throw new TypeError('decode: the input is not an ArrayBuffer or a view');
      // A DataView reaches the native side as the bytes it views.
      const bytes = input === undefined || input instanceof ArrayBuffer ? input
        : new Uint8Array(input.buffer, input.byteOffset, input.byteLength);
      const decoded = native.decoderDecode(state.decoder, bytes, Boolean(options && options.stream));
      if (decoded === null) throw new TypeError('The encoded data is not valid UTF-8');
      return decoded;
    }
    get [Symbol.toStringTag]() { return 'TextDecoder'; }
  }

  // ---- atob, btoa --------------------------------------------------------------------
  function atob(data) {
    required(arguments.length, 1, 'atob');
    const decoded = native.atob(text(data));
    if (decoded === null) throw invalidCharacter('The string to be decoded is not correctly encoded.');
    return decoded;
  }
  function btoa(data) {
    required(arguments.length, 1, 'btoa');
    const encoded = native.btoa(text(data));
    if (encoded === null) throw invalidCharacter('The string to be encoded contains characters outside of the Latin1 range.');
    return encoded;
  }

  define('URL', URL);
  define('URLSearchParams', URLSearchParams);
  define('TextEncoder', TextEncoder);
  define('TextDecoder', TextDecoder);
  define('atob', atob);
  define('btoa', btoa);
  // [href, whether it carries credentials] of a URL, or null where `new
  // URL` throws (fetch's parse of its request URL).
  const hrefOf = (url) => native.urlHref(text(url));
  native.text = { URL, URLSearchParams, TextDecoder, hrefOf };
  native.idl = { define, text, required, stateOf, pairIterable };
})
)JS";

}  // namespace quorin::script
