#pragma once

namespace quorin::script {

// The script's XMLHttpRequest (asynchronous only), run after the fetch
// prelude, on the same native request engine (native.httpStart) and the
// fetch prelude's Headers and body rules (native.web).
inline constexpr const char* kXhrPreludeSource = R"JS((function (native) {
  'use strict';
  const global = globalThis;
  const { Headers, rawFields, extractBody, supportedScheme, decodeText, decodeTextInTurns, kTextPiece } = native.web;
  const invalidState = (what) => new global.DOMException(what, 'InvalidStateError');
  const UNSENT = 0, OPENED = 1, HEADERS_RECEIVED = 2, LOADING = 3, DONE = 4;
  const stateOf = new WeakMap();
  const responseTypes = ['', 'arraybuffer', 'blob', 'json', 'text'];

  function progressEvent(type, loaded, total) {
    const event = new global.Event(type);
    event.lengthComputable = total > 0;
    event.loaded = loaded;
    event.total = total;
    return event;
  }

  // The response has come whole: through HEADERS_RECEIVED, LOADING and DONE.
  function deliver(xhr, head, data) {
    const s = stateOf.get(xhr);
    s.head = head;
    s.headersView = new Headers();
    for (let i = 0; i + 1 < head.headers.length; i += 2) rawFields(s.headersView).push([head.headers[i].toLowerCase(), head.headers[i + 1]]);
    xhr.setState(HEADERS_RECEIVED);
    s.bytes = data;
    xhr.setState(LOADING);
    xhr.dispatchEvent(progressEvent('progress', data.byteLength, data.byteLength));
    s.sent = false;
    xhr.setState(DONE);
    xhr.dispatchEvent(progressEvent('load', data.byteLength, data.byteLength));
    xhr.dispatchEvent(progressEvent('loadend', data.byteLength, data.byteLength));
  }

  class XMLHttpRequest extends global.EventTarget {
    constructor() {
      super();
      stateOf.set(this, { readyState: UNSENT, sent: false, requestId: 0, method: 'GET', url: '',
                          headers: new Headers(), response: null, head: null, bytes: null, error: false,
                          responseType: '' });
      this.timeout = 0;
      this.withCredentials = false;
      this.upload = new global.EventTarget();
      for (const name of ['onreadystatechange', 'onloadstart', 'onprogress', 'onload', 'onerror', 'ontimeout',
                          'onabort', 'onloadend']) this[name] = null;
    }
    get readyState() { return stateOf.get(this).readyState; }
    get responseType() { return stateOf.get(this).responseType; }
    // A value outside the enumeration is ignored, as for any IDL enum;
    // "document" has no meaning without a page.
    set responseType(type) {
      const s = stateOf.get(this);
      type = String(type);
      if (!responseTypes.includes(type)) return;
      if (s.readyState === LOADING || s.readyState === DONE) throw invalidState('responseType is set before the response');
      s.responseType = type;
    }
    get status() { const s = stateOf.get(this); return s.head && !s.error ? s.head.status : 0; }
    get statusText() { const s = stateOf.get(this); return s.head && !s.error ? s.head.statusText : ''; }
    get responseURL() { const s = stateOf.get(this); return s.head && !s.error ? s.head.url : ''; }

    open(method, url, async = true, username = null, password = null) {
      if (async === false) throw new global.DOMException('Synchronous requests are not supported', 'InvalidAccessError');
      const s = stateOf.get(this);
      if (s.requestId) native.httpCancel(s.requestId);
      s.decoding = null;
      method = String(method);
      if (/^(get|head|post|put|delete|options|patch)$/i.test(method)) method = method.toUpperCase();
      if (/^(connect|trace|track)$/i.test(method)) throw new global.DOMException('Forbidden method', 'SecurityError');
      let parsed;
      try { parsed = new native.text.URL(url); } catch (e) { throw new global.DOMException('Invalid URL: ' + url, 'SyntaxError'); }
      // The credentials answer the server's challenge (a 401), as libsoup
      // does with those of the URL.
      if (parsed.host) {
        if (username !== null && username !== undefined) parsed.username = String(username);
        if (password !== null && password !== undefined) parsed.password = String(password);
      }
      parsed = parsed.href;
      Object.assign(s, { method, url: parsed,
                         headers: new Headers(), sent: false, requestId: 0, head: null, bytes: null,
                         response: null, error: false });
      this.setState(OPENED);
    }
    setRequestHeader(name, value) {
      const s = stateOf.get(this);
      if (s.readyState !== OPENED || s.sent) throw invalidState('setRequestHeader needs an open, unsent request');
      s.headers.append(name, value);
    }
    send(body = null) {
      const s = stateOf.get(this);
      if (s.readyState !== OPENED || s.sent) throw invalidState('send needs an open, unsent request');
      let bytes = null;
      if (s.method !== 'GET' && s.method !== 'HEAD' && body !== null && body !== undefined) {
        const [extracted, type] = extractBody(body);
        bytes = extracted;
        if (type && !s.headers.has('content-type')) s.headers.set('content-type', type);
      }
      s.sent = true;
      this.dispatchEvent(progressEvent('loadstart', 0, 0));
      if (!supportedScheme(s.url)) {
        setTimeout(() => { if (s.sent && s.readyState === OPENED) this.finishWith('error'); }, 0);
        return;
      }
      const fields = [];
      for (const [name, value] of rawFields(s.headers)) fields.push(name, value);
      const id = native.httpStart(s.method, s.url, fields, bytes, Number(this.timeout) || 0, (error, head, data) => {
        if (s.requestId !== id) return;
        s.requestId = 0;
        if (error) { this.finishWith(error.kind === 'timeout' ? 'timeout' : 'error'); return; }
        // A large text is decoded before the response is DONE, in turns of
        // the thread (responseText itself cannot wait); an abort or a new
        // open() meanwhile drops it.
        if (data.byteLength > kTextPiece && (this.responseType === '' || this.responseType === 'text' ||
                                            this.responseType === 'json')) {
          s.decoding = data;
          decodeTextInTurns(data).then((text) => {
            if (s.decoding !== data) return;
            s.decoding = null;
            s.text = text;
            s.textOf = data;
            deliver(this, head, data);
          });
          return;
        }
        deliver(this, head, data);
      });
      s.requestId = id;
    }
    abort() {
      const s = stateOf.get(this);
      if (s.requestId) { native.httpCancel(s.requestId); s.requestId = 0; }
      s.decoding = null;
      if ((s.readyState === OPENED && s.sent) || s.readyState === HEADERS_RECEIVED || s.readyState === LOADING) {
        this.finishWith('abort');
      }
      if (s.readyState === DONE) { s.readyState = UNSENT; s.head = null; s.bytes = null; }
    }
    // A request that ended without a response: DONE, then the event, then loadend.
    finishWith(type) {
      const s = stateOf.get(this);
      s.error = true;
      s.sent = false;
      s.bytes = null;
      this.setState(DONE);
      this.dispatchEvent(progressEvent(type, 0, 0));
      this.dispatchEvent(progressEvent('loadend', 0, 0));
    }
    setState(state) {
      stateOf.get(this).readyState = state;
      this.dispatchEvent(new global.Event('readystatechange'));
    }

    get responseText() {
      if (this.responseType !== '' && this.responseType !== 'text') throw invalidState('responseText needs responseType "" or "text"');
      const s = stateOf.get(this);
      if (!s.bytes || s.error) return '';
      if (s.text === undefined || s.textOf !== s.bytes) { s.text = decodeText(s.bytes); s.textOf = s.bytes; }
      return s.text;
    }
    get response() {
      const s = stateOf.get(this);
      if (this.responseType === '' || this.responseType === 'text') return this.responseText;
      if (s.readyState !== DONE || s.error || !s.bytes) return null;
      // The response object is made once and the same one returned after.
      if (s.responseOf !== s.bytes) {
        s.responseOf = s.bytes;
        if (this.responseType === 'arraybuffer') s.response = s.bytes;
        else if (this.responseType === 'blob') {
          s.response = native.blob.makeBlob(s.bytes, s.headersView.get('content-type') || 'text/xml');
        } else {
          try { s.response = JSON.parse(s.textOf === s.bytes ? s.text : decodeText(s.bytes)); } catch (e) { s.response = null; }
        }
      }
      return s.response;
    }
    getResponseHeader(name) {
      const s = stateOf.get(this);
      if (!s.head || s.error) return null;
      try { return s.headersView.get(name); } catch (e) { return null; }
    }
    getAllResponseHeaders() {
      const s = stateOf.get(this);
      if (!s.head || s.error) return '';
      let text = '';
      for (const [name, value] of s.headersView) text += name + ': ' + value + '\r\n';
      return text;
    }
    overrideMimeType() {}
  }
  for (const [name, value] of Object.entries({ UNSENT, OPENED, HEADERS_RECEIVED, LOADING, DONE })) {
    Object.defineProperty(XMLHttpRequest, name, { value });
    Object.defineProperty(XMLHttpRequest.prototype, name, { value });
  }
  native.idl.define('XMLHttpRequest', XMLHttpRequest);
})
)JS";

}  // namespace quorin::script
