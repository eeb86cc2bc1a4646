#pragma once

namespace quorin::script {

// The script half of fetch, run after the text and blob preludes with the same native
// hooks: Event and EventTarget (when the engine has none), Headers, Request,
// Response, AbortController/AbortSignal and fetch, as the Fetch standard
// defines them for a program without a page. The requests themselves run
// on the native engine (native.httpStart); bodies cross as ArrayBuffers.
inline constexpr const char* kFetchPreludeSource = R"JS((function (native) {
  'use strict';
  const global = globalThis;
  const { define } = native.idl;

  // ---- Event / EventTarget (what XMLHttpRequest and WebSocket dispatch) -------------
  if (typeof global.Event !== 'function') {
    class Event {
      constructor(type, init = {}) {
        Object.defineProperty(this, 'type', { value: String(type), enumerable: true });
        this.target = null;
        this.currentTarget = null;
        this.defaultPrevented = false;
        this.cancelable = Boolean(init.cancelable);
        this.timeStamp = Date.now();
      }
      preventDefault() { if (this.cancelable) this.defaultPrevented = true; }
      stopPropagation() {}
      stopImmediatePropagation() { this.stopped = true; }
    }
    define('Event', Event);
  }
  if (typeof global.EventTarget !== 'function') {
    const listenersOf = new WeakMap();
    class EventTarget {
      addEventListener(type, listener, options) {
        if (!listener) return;
        if (!listenersOf.has(this)) listenersOf.set(this, []);
        const list = listenersOf.get(this);
        type = String(type);
        if (list.some((l) => l.type === type && l.listener === listener)) return;
        list.push({ type, listener, once: Boolean(options && typeof options === 'object' && options.once) });
      }
      removeEventListener(type, listener) {
        const list = listenersOf.get(this);
        if (!list) return;
        const i = list.findIndex((l) => l.type === String(type) && l.listener === listener);
        if (i >= 0) list.splice(i, 1);
      }
      // The on<type> handler runs first, then the listeners in the order
      // they were added. A listener's exception is reported, not thrown.
      dispatchEvent(event) {
        event.target = this;
        event.currentTarget = this;
        const handler = this['on' + event.type];
        const targets = (listenersOf.get(this) || []).filter((l) => l.type === event.type);
        const call = (listener) => {
          try {
            if (typeof listener === 'function') listener.call(this, event);
            else if (listener && typeof listener.handleEvent === 'function') listener.handleEvent(event);
          } catch (e) { native.reportError(e); }
        };
        if (typeof handler === 'function') call(handler);
        for (const l of targets) {
          if (event.stopped) break;
          if (l.once) this.removeEventListener(l.type, l.listener);
          call(l.listener);
        }
        return !event.defaultPrevented;
      }
    }
    define('EventTarget', EventTarget);
  }

  const abortError = () => new global.DOMException('The operation was aborted.', 'AbortError');

  // ---- Headers ----------------------------------------------------------------
  const tokenPattern = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;
  function normalizeName(name) {
    name = String(name);
    if (!tokenPattern.test(name)) throw new TypeError('Invalid header name: ' + name);
    return name.toLowerCase();
  }
  function normalizeValue(value) {
    value = String(value).replace(/^[\t\n\r ]+|[\t\n\r ]+$/g, '');
    if (/[\0\r\n]/.test(value)) throw new TypeError('Invalid header value');
    return value;
  }
  const fieldsOf = new WeakMap();  // Headers -> [[lowerName, value], ...] in insertion order

  class Headers {
    constructor(init) {
      fieldsOf.set(this, []);
      if (init === undefined || init === null) return;
      if (init instanceof Headers) {
        for (const [name, value] of fieldsOf.get(init)) fieldsOf.get(this).push([name, value]);
      } else if (typeof init === 'object' && typeof init[Symbol.iterator] === 'function') {
        for (const pair of init) {
          const entry = Array.from(pair);
          if (entry.length !== 2) throw new TypeError('A header needs a name and a value');
          this.append(entry[0], entry[1]);
        }
      } else if (typeof init === 'object') {
        for (const name of Object.keys(init)) this.append(name, init[name]);
      } else {
        throw new TypeError('Headers: bad init');
      }
    }
    append(name, value) { fieldsOf.get(this).push([normalizeName(name), normalizeValue(value)]); }
    delete(name) {
      name = normalizeName(name);
      const fields = fieldsOf.get(this);
      for (let i = fields.length - 1; i >= 0; --i) if (fields[i][0] === name) fields.splice(i, 1);
    }
    get(name) {
      name = normalizeName(name);
      const values = fieldsOf.get(this).filter((f) => f[0] === name).map((f) => f[1]);
      return values.length ? values.join(', ') : null;
    }
    getSetCookie() { return fieldsOf.get(this).filter((f) => f[0] === 'set-cookie').map((f) => f[1]); }
    has(name) { name = normalizeName(name); return fieldsOf.get(this).some((f) => f[0] === name); }
    set(name, value) {
      name = normalizeName(name);
      value = normalizeValue(value);
      const fields = fieldsOf.get(this);
      const first = fields.findIndex((f) => f[0] === name);
      if (first < 0) { fields.push([name, value]); return; }
      fields[first][1] = value;
      for (let i = fields.length - 1; i > first; --i) if (fields[i][0] === name) fields.splice(i, 1);
    }
    // The standard's view: sorted by name, values of one name combined,
    // set-cookie kept apart.
    *entries() {
      const fields = fieldsOf.get(this);
      const names = [...new Set(fields.map((f) => f[0]))].sort();
      for (const name of names) {
        if (name === 'set-cookie') {
          for (const value of this.getSetCookie()) yield [name, value];
        } else {
          yield [name, this.get(name)];
        }
      }
    }
    *keys() { for (const [name] of this.entries()) yield name; }
    *values() { for (const [, value] of this.entries()) yield value; }
    forEach(callback, thisArg) { for (const [name, value] of this.entries()) callback.call(thisArg, value, name, this); }
    [Symbol.iterator]() { return this.entries(); }
    get [Symbol.toStringTag]() { return 'Headers'; }
  }
  const rawFields = (headers) => fieldsOf.get(headers);

  // ---- bodies -----------------------------------------------------------------
  const bufferOf = (view) => view.buffer.slice(view.byteOffset, view.byteOffset + view.byteLength);
  // [bytes (ArrayBuffer) or null, the content type it implies or null]:
  // text, bytes, a Blob, a FormData (multipart/form-data), URLSearchParams.
  function extractBody(body) {
    if (body === undefined || body === null) return [null, null];
    if (typeof body === 'string') return [native.utf8Encode(body), 'text/plain;charset=UTF-8'];
    if (body instanceof ArrayBuffer) return [body.slice(0), null];
    if (ArrayBuffer.isView(body)) return [bufferOf(body), null];
    const blobBody = native.blob.extract(body);
    if (blobBody) return blobBody;
    if (body instanceof native.text.URLSearchParams) {
      return [native.utf8Encode(body.toString()), 'application/x-www-form-urlencoded;charset=UTF-8'];
    }
    return [native.utf8Encode(String(body)), 'text/plain;charset=UTF-8'];
  }
  // The standard's "UTF-8 decode": a leading byte-order mark dropped, each
  // ill-formed sequence U+FFFD.
  // A large body is decoded a piece at a time (one streaming decoder), so
  // that no native step holds a second copy of the whole body in flight; the
  // pieces are joined pairwise into one string (JavaScriptCore keeps the
  // joins as ropes until the text is used). decodeText does it in one go
  // (XMLHttpRequest's responseText is synchronous); decodeTextInTurns lets
  // the thread's other work, and a stop, in every few pieces.
  const kTextPiece = 1 << 20;
  const kPiecesPerTurn = 4;
  const schedule = global.setTimeout;
  const joinPieces = (pieces) => {
    while (pieces.length > 1) {
      const pairs = [];
      for (let i = 0; i < pieces.length; i += 2) pairs.push(i + 1 < pieces.length ? pieces[i] + pieces[i + 1] : pieces[i]);
      pieces = pairs;
    }
    return pieces.length ? pieces[0] : '';
  };
  function textDecoding(bytes) {
    const decoder = new native.text.TextDecoder();
    const size = bytes.byteLength;
    const pieces = [];
    let at = 0;
    return {
      done: () => at >= size,
      step() {
        const end = Math.min(at + kTextPiece, size);
        pieces.push(decoder.decode(new Uint8Array(bytes, at, end - at), { stream: end < size }));
        at = end;
      },
      text: () => joinPieces(pieces),
    };
  }
  const decodeText = (bytes) => {
    if (bytes.byteLength <= kTextPiece) return new native.text.TextDecoder().decode(bytes);
    const decoding = textDecoding(bytes);
    while (!decoding.done()) decoding.step();
    return decoding.text();
  };
  const decodeTextInTurns = (bytes) => {
    if (bytes.byteLength <= kTextPiece) return Promise.resolve(decodeText(bytes));
    const decoding = textDecoding(bytes);
    return new Promise((resolve, reject) => {
      const turn = () => {
        try {
          for (let i = 0; i < kPiecesPerTurn && !decoding.done(); ++i) decoding.step();
          if (decoding.done()) resolve(decoding.text());
          else schedule(turn, 0);
        } catch (e) { reject(e); }
      };
      turn();
    });
  };
  // Request/Response -> { bytes, used, pending }: `pending`, for a network
  // response's body that has not come yet, is what reads it (pendingBody).
  const bodyState = new WeakMap();
  function consume(owner) {
    const state = bodyState.get(owner);
    if (state.used) return Promise.reject(new TypeError('Body has already been consumed'));
    state.used = true;
    if (state.pending) return state.pending.read().then((bytes) => (state.bytes = bytes));
    return Promise.resolve(state.bytes ? state.bytes : new ArrayBuffer(0));
  }
  // The body of a network response still on the network: the engine reads
  // only a little of it ahead until someone asks (read()), so a body nobody
  // reads is never held whole.
  function pendingBody(id) {
    let resolve, reject, asked = false;
    const promise = new Promise((yes, no) => { resolve = yes; reject = no; });
    promise.catch(() => {});  // a failure nobody asked for is not an unhandled rejection
    return {
      settled: false,
      read() {
        if (!asked && !this.settled) native.httpReadBody(id);
        asked = true;
        return promise;
      },
      resolve(bytes) { this.settled = true; resolve(bytes); },
      reject(reason) { this.settled = true; reject(reason); },
    };
  }
  // A response dropped with its body unread: the request is cancelled (its
  // connection closed) rather than kept open to the generation's end.
  const unreadBodies = typeof FinalizationRegistry === 'function'
    ? new FinalizationRegistry((id) => native.httpCancel(id)) : null;
  // The consumed body's bytes for the script to keep: the buffer itself,
  // unless a clone still shares it (then a copy, and one sharer fewer).
  function takeBytes(owner) {
    const state = bodyState.get(owner);
    const bytes = state.bytes ? state.bytes : new ArrayBuffer(0);
    state.bytes = null;
    if (!state.sharers || state.sharers.count === 1) return bytes;
    state.sharers.count -= 1;
    return bytes.slice(0);
  }
  // A new body state on the same bytes as `owner`'s, counted as one more sharer.
  function sharedBody(owner) {
    const state = bodyState.get(owner);
    if ((state.bytes || state.pending) && !state.sharers) state.sharers = { count: 1 };
    if (state.sharers) state.sharers.count += 1;
    return { bytes: state.bytes, used: false, sharers: state.sharers, pending: state.pending };
  }
  const bodyMethods = {
    get bodyUsed() { return bodyState.get(this).used; },
    arrayBuffer() { return consume(this).then(() => takeBytes(this)); },
    text() { return consume(this).then(decodeTextInTurns); },
    json() { return this.text().then((text) => JSON.parse(text)); },
    blob() {
      const type = this.headers.get('content-type') || '';
      return consume(this).then((bytes) => native.blob.makeBlob(bytes, type));
    },
  };
  function mixBody(cls) {
    for (const name of Object.getOwnPropertyNames(bodyMethods)) {
      Object.defineProperty(cls.prototype, name, Object.getOwnPropertyDescriptor(bodyMethods, name));
    }
  }

  // ---- AbortController / AbortSignal --------------------------------------------
  const signalState = new WeakMap();
  class AbortSignal {
    constructor() { signalState.set(this, { aborted: false, reason: undefined, listeners: [] }); this.onabort = null; }
    get aborted() { return signalState.get(this).aborted; }
    get reason() { return signalState.get(this).reason; }
    throwIfAborted() { if (this.aborted) throw this.reason; }
    addEventListener(type, listener) { if (type === 'abort' && listener) signalState.get(this).listeners.push(listener); }
    removeEventListener(type, listener) {
      const state = signalState.get(this);
      if (type === 'abort') state.listeners = state.listeners.filter((l) => l !== listener);
    }
    static abort(reason) { const c = new AbortController(); c.abort(reason); return c.signal; }
    static timeout(ms) {
      const c = new AbortController();
      setTimeout(() => c.abort(new global.DOMException('The operation timed out.', 'TimeoutError')), ms);
      return c.signal;
    }
    get [Symbol.toStringTag]() { return 'AbortSignal'; }
  }
  function signalAbort(signal, reason) {
    const state = signalState.get(signal);
    if (state.aborted) return;
    state.aborted = true;
    state.reason = reason === undefined ? abortError() : reason;
    const event = { type: 'abort', target: signal };
    const listeners = state.listeners.slice();
    if (typeof signal.onabort === 'function') listeners.unshift(signal.onabort);
    for (const listener of listeners) {
      try {
        if (typeof listener === 'function') listener.call(signal, event); else listener.handleEvent(event);
      } catch (e) { native.reportError(e); }
    }
  }
  class AbortController {
    constructor() { Object.defineProperty(this, 'signal', { value: new AbortSignal(), enumerable: true }); }
    abort(reason) { signalAbort(this.signal, reason); }
  }

  // ---- Request ------------------------------------------------------------------
  // Fetch: a request's URL may not carry a user name or password (they are
  // for XMLHttpRequest, which answers a server's challenge with them).
  function resolveUrl(url) {
    const parsed = native.text.hrefOf(url);
    if (parsed === null) throw new TypeError(`Invalid URL: ${url}`);
    if (parsed[1]) throw new TypeError('Request URL includes credentials: ' + parsed[0]);
    return parsed[0];
  }
  const forbiddenBodyMethods = ['GET', 'HEAD'];
  class Request {
    constructor(input, init = {}) {
      const from = input instanceof Request ? input : null;
      const url = from ? from.url : resolveUrl(input);
      let method = init.method !== undefined ? String(init.method) : from ? from.method : 'GET';
      if (/^(get|head|post|put|delete|options|patch)$/i.test(method)) method = method.toUpperCase();
      const headers = new Headers(init.headers !== undefined ? init.headers : from ? from.headers : undefined);
      let bytes = null;
      if (init.body !== undefined && init.body !== null) {
        if (forbiddenBodyMethods.includes(method)) throw new TypeError('A ' + method + ' request cannot have a body');
        const [extracted, type] = extractBody(init.body);
        bytes = extracted;
        if (type && !headers.has('content-type')) headers.set('content-type', type);
      }
      Object.defineProperties(this, {
        url: { value: url, enumerable: true },
        method: { value: method, enumerable: true },
        headers: { value: headers, enumerable: true },
        signal: { value: init.signal !== undefined ? init.signal : from ? from.signal : new AbortSignal(), enumerable: true },
        redirect: { value: init.redirect || (from ? from.redirect : 'follow'), enumerable: true },
      });
      bodyState.set(this, bytes === null && from ? sharedBody(from) : { bytes, used: false });
    }
    clone() {
      if (this.bodyUsed) throw new TypeError('Body has already been consumed');
      return new Request(this);
    }
    get [Symbol.toStringTag]() { return 'Request'; }
  }
  mixBody(Request);

  // ---- Response -----------------------------------------------------------------
  const responseMeta = new WeakMap();
  class Response {
    constructor(body = null, init = {}) {
      const status = init.status === undefined ? 200 : Number(init.status);
      if (!(status >= 200 && status <= 599) || !Number.isInteger(status)) throw new RangeError('Invalid status: ' + status);
      const headers = new Headers(init.headers);
      const [bytes, type] = extractBody(body);
      if (type && !headers.has('content-type')) headers.set('content-type', type);
      responseMeta.set(this, { status, statusText: init.statusText === undefined ? '' : String(init.statusText),
                               url: '', redirected: false, headers, type: 'default' });
      bodyState.set(this, { bytes, used: false });
    }
    get status() { return responseMeta.get(this).status; }
    get statusText() { return responseMeta.get(this).statusText; }
    get ok() { const s = responseMeta.get(this).status; return s >= 200 && s <= 299; }
    get url() { return responseMeta.get(this).url; }
    get redirected() { return responseMeta.get(this).redirected; }
    get headers() { return responseMeta.get(this).headers; }
    get type() { return responseMeta.get(this).type; }
    get body() { return null; }
    clone() {
      if (this.bodyUsed) throw new TypeError('Body has already been consumed');
      const copy = Object.create(Response.prototype);
      const meta = responseMeta.get(this);
      // Two readers of one body still coming: neither one's collection may
      // cancel the other's reading (it stays open to the generation's end).
      const pending = bodyState.get(this).pending;
      if (pending && unreadBodies) unreadBodies.unregister(pending);
      responseMeta.set(copy, Object.assign({}, meta, { headers: new Headers(meta.headers) }));
      bodyState.set(copy, sharedBody(this));
      return copy;
    }
    static error() {
      const r = new Response(null, { status: 200 });
      Object.assign(responseMeta.get(r), { status: 0, type: 'error' });
      return r;
    }
    static json(data, init = {}) {
      const headers = new Headers(init.headers);
      if (!headers.has('content-type')) headers.set('content-type', 'application/json');
      return new Response(JSON.stringify(data), Object.assign({}, init, { headers }));
    }
    get [Symbol.toStringTag]() { return 'Response'; }
  }
  mixBody(Response);
  // Bytes are kept as the engine gave them; arrayBuffer() hands out a copy.
  function networkResponse(head, bytes, pending) {
    const response = Object.create(Response.prototype);
    const headers = new Headers();
    for (let i = 0; i + 1 < head.headers.length; i += 2) rawFields(headers).push([head.headers[i].toLowerCase(), head.headers[i + 1]]);
    responseMeta.set(response, { status: head.status, statusText: head.statusText, url: head.url,
                                 redirected: head.redirected, headers, type: 'basic' });
    bodyState.set(response, { bytes, used: false, pending });
    return response;
  }

  // ---- fetch --------------------------------------------------------------------
  function supportedScheme(url) {
    const scheme = /^([A-Za-z][A-Za-z0-9+.\-]*):/.exec(url);
    const protocol = scheme ? scheme[1].toLowerCase() : '';
    return protocol === 'http' || protocol === 'https' || protocol === 'data';
  }
  function fetch(input, init) {
    return new Promise((resolve, reject) => {
      const request = new Request(input, init);
      const signal = request.signal;
      if (signal && signal.aborted) { reject(signal.reason); return; }
      if (!supportedScheme(request.url)) {
        reject(new TypeError('fetch failed: the scheme of ' + request.url + ' is not supported'));
        return;
      }
      const fields = [];
      for (const [name, value] of rawFields(request.headers)) fields.push(name, value);
      let done = false;
      let onAbort = null;
      const finish = () => {
        done = true;
        if (onAbort) signal.removeEventListener('abort', onAbort);
      };
      // The head resolves the fetch; the body follows when it is read.
      let pending = null;
      const id = native.httpStart(request.method, request.url, fields, bodyState.get(request).bytes, 0, (error, head, bytes) => {
        if (pending) {
          if (pending.settled) return;
          finish();
          if (error) pending.reject(new TypeError('fetch failed: ' + error.message));
          else pending.resolve(bytes);
          return;
        }
        if (done) return;
        if (error) { finish(); reject(new TypeError('fetch failed: ' + error.message)); return; }
        if (bytes !== undefined) { finish(); resolve(networkResponse(head, bytes, null)); return; }
        pending = pendingBody(id);
        const response = networkResponse(head, null, pending);
        if (unreadBodies) unreadBodies.register(response, id, pending);
        resolve(response);
      }, true);
      if (signal) {
        // An abort before the response rejects the fetch; one while the body
        // is still coming fails the body's reading with the same reason.
        onAbort = () => {
          if (done) return;
          finish();
          native.httpCancel(id);
          if (pending) pending.reject(signal.reason);
          else reject(signal.reason);
        };
        signal.addEventListener('abort', onAbort);
      }
    });
  }

  define('Headers', Headers);
  define('Request', Request);
  define('Response', Response);
  define('AbortController', AbortController);
  define('AbortSignal', AbortSignal);
  define('fetch', fetch);
  native.web = { Headers, rawFields, extractBody, supportedScheme, decodeText, decodeTextInTurns, kTextPiece };
})
)JS";

}  // namespace quorin::script
