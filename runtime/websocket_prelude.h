#pragma once

namespace quorin::script {

// The script's WebSocket, run after the fetch prelude, on the generation's
// native WebSocket client (native.wsConnect and the others). Binary
// messages are ArrayBuffers whatever binaryType says ("arraybuffer" is the
// one the host offers).
inline constexpr const char* kWebSocketPreludeSource = R"JS((function (native) {
  'use strict';
  const global = globalThis;
  const syntaxError = (what) => new global.DOMException(what, 'SyntaxError');
  const CONNECTING = 0, OPEN = 1, CLOSING = 2, CLOSED = 3;
  const stateOf = new WeakMap();
  const tokenPattern = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;
  const utf8Length = (text) => native.utf8Encode(text).byteLength;

  function socketUrl(url) {
    url = String(url);
    let parsed;
    try { parsed = new native.text.URL(url); } catch (e) { throw syntaxError('Invalid URL: ' + url); }
    if (parsed.protocol === 'http:') parsed.protocol = 'ws:';
    else if (parsed.protocol === 'https:') parsed.protocol = 'wss:';
    if (parsed.protocol !== 'ws:' && parsed.protocol !== 'wss:') throw syntaxError('Not a WebSocket URL: ' + url);
    if (parsed.hash) throw syntaxError('A WebSocket URL has no fragment: ' + url);
    return parsed.href;
  }

  function messageEvent(data) {
    const event = new global.Event('message');
    event.data = data;
    return event;
  }
  function closeEvent(code, reason, wasClean) {
    const event = new global.Event('close');
    Object.assign(event, { code, reason, wasClean });
    return event;
  }

  class WebSocket extends global.EventTarget {
    constructor(url, protocols = []) {
      super();
      const href = socketUrl(url);
      if (typeof protocols === 'string') protocols = [protocols];
      protocols = Array.from(protocols, String);
      if (protocols.some((p) => !tokenPattern.test(p)) || new Set(protocols).size !== protocols.length) {
        throw syntaxError('Invalid subprotocols');
      }
      const state = { readyState: CONNECTING, protocol: '', buffered: 0, binaryType: 'arraybuffer', id: 0 };
      stateOf.set(this, state);
      Object.defineProperty(this, 'url', { value: href, enumerable: true });
      this.extensions = '';
      for (const name of ['onopen', 'onmessage', 'onerror', 'onclose']) this[name] = null;
      state.id = native.wsConnect(href, protocols, (kind, a, b, c) => {
        if (kind === 'open') {
          state.readyState = OPEN;
          state.protocol = a;
          this.dispatchEvent(new global.Event('open'));
        } else if (kind === 'text' || kind === 'binary') {
          this.dispatchEvent(messageEvent(a));
        } else if (kind === 'error') {
          this.dispatchEvent(new global.Event('error'));
        } else if (kind === 'close') {
          state.buffered = Math.max(state.buffered, native.wsBufferedAmount(state.id));
          state.readyState = CLOSED;
          this.dispatchEvent(closeEvent(a, b, c));
        }
      });
    }
    get readyState() { return stateOf.get(this).readyState; }
    get protocol() { return stateOf.get(this).protocol; }
    get binaryType() { return stateOf.get(this).binaryType; }
    set binaryType(type) { if (type === 'arraybuffer' || type === 'blob') stateOf.get(this).binaryType = type; }
    // The bytes given to send() and not yet sent; after the close, the last
    // value, plus what send() was given since.
    get bufferedAmount() {
      const state = stateOf.get(this);
      if (state.readyState !== CLOSED) state.buffered = native.wsBufferedAmount(state.id);
      return state.buffered;
    }
    send(data) {
      const state = stateOf.get(this);
      if (state.readyState === CONNECTING) throw new global.DOMException('The socket is not open yet', 'InvalidStateError');
      const binary = data instanceof ArrayBuffer || ArrayBuffer.isView(data);
      if (state.readyState === CLOSED) {
        state.buffered += binary ? data.byteLength : utf8Length(String(data));
        return;
      }
      if (binary) native.wsSendBinary(state.id, data);
      else native.wsSendText(state.id, String(data));
    }
    close(code, reason) {
      const state = stateOf.get(this);
      if (code !== undefined) {
        code = Number(code);
        if (!(code === 1000 || (code >= 3000 && code <= 4999)) || !Number.isInteger(code)) {
          throw new global.DOMException('Invalid close code: ' + code, 'InvalidAccessError');
        }
      }
      reason = reason === undefined ? '' : String(reason);
      if (utf8Length(reason) > 123) throw syntaxError('The close reason is longer than 123 bytes');
      if (state.readyState === CLOSING || state.readyState === CLOSED) return;
      state.readyState = CLOSING;
      native.wsClose(state.id, code === undefined ? (reason ? 1000 : 0) : code, reason);
    }
  }
  for (const [name, value] of Object.entries({ CONNECTING, OPEN, CLOSING, CLOSED })) {
    Object.defineProperty(WebSocket, name, { value });
    Object.defineProperty(WebSocket.prototype, name, { value });
  }
  native.idl.define('WebSocket', WebSocket);
})
)JS";

}  // namespace quorin::script
