#pragma once

namespace quorin::script {

// The script's Blob, File and FormData (File API, XMLHttpRequest's
// FormData), run after the text prelude and before fetch's, for what a
// program without a page does with them: build bytes and form entries in
// memory and send them as a request body. A Blob holds its bytes as one
// immutable Uint8Array; there is no stream() (no ReadableStream here), no
// blob: URLs, and no form element to read a FormData from.
// native.blob.extract turns a Blob or a FormData into a body: bytes and
// the content type (multipart/form-data with its boundary for a FormData,
// encoded as HTML's multipart/form-data encoding algorithm says).
inline constexpr const char* kBlobPreludeSource = R"JS((function (native) {
  'use strict';
  const { define, text, required, stateOf, pairIterable } = native.idl;
  const utf8 = (string) => new Uint8Array(native.utf8Encode(string));
  function concat(chunks) {
    let size = 0;
    for (const chunk of chunks) size += chunk.byteLength;
    const out = new Uint8Array(size);
    let at = 0;
    for (const chunk of chunks) { out.set(chunk, at); at += chunk.byteLength; }
    return out;
  }
  // A type with anything outside U+0020..U+007E is no type; the rest is
  // lower-cased.
  const normalizeType = (type) => (type === undefined || /[^\x20-\x7E]/.test(type = text(type)) ? '' : type.toLowerCase());

  // ---- Blob, File -----------------------------------------------------------------
  const blobState = new WeakMap();  // Blob -> { bytes: Uint8Array, type }
  const blobOf = (object) => stateOf(blobState, object, 'Blob');
  function partBytes(part, endings) {
    if (blobState.has(part)) return blobState.get(part).bytes;
    if (part instanceof ArrayBuffer) return new Uint8Array(part.slice(0));
    if (ArrayBuffer.isView(part)) return new Uint8Array(part.buffer.slice(part.byteOffset, part.byteOffset + part.byteLength));
    let string = text(part);
    if (endings === 'native') string = string.replace(/\r\n|\r/g, '\n');
    return utf8(string);
  }
  function readOptions(options) {
    if (options !== undefined && options !== null && typeof options !== 'object' && typeof options !== 'function') {
      throw new TypeError('The options are not an object');
    }
    return options || {};
  }

  class Blob {
    constructor(parts = undefined, options = undefined) {
      if (parts !== undefined && (parts === null || typeof parts !== 'object' || typeof parts[Symbol.iterator] !== 'function')) {
        throw new TypeError('Blob: the parts are not a sequence');
      }
      options = readOptions(options);
      const endings = options.endings === undefined ? 'transparent' : text(options.endings);
      if (endings !== 'transparent' && endings !== 'native') throw new TypeError('Blob: endings is "transparent" or "native"');
      const chunks = [];
      for (const part of parts || []) chunks.push(partBytes(part, endings));
      blobState.set(this, { bytes: concat(chunks), type: normalizeType(options.type) });
    }
    get size() { return blobOf(this).bytes.byteLength; }
    get type() { return blobOf(this).type; }
    slice(start = 0, end = undefined, contentType = undefined) {
      const { bytes } = blobOf(this);
      const size = bytes.byteLength;
      const clamp = (value) => {
        value = Math.trunc(Number(value)) || 0;
        return value < 0 ? Math.max(size + value, 0) : Math.min(value, size);
      };
      const from = clamp(start);
      const to = end === undefined ? size : clamp(end);
      const piece = Object.create(Blob.prototype);
      blobState.set(piece, { bytes: bytes.slice(from, Math.max(to, from)), type: normalizeType(contentType) });
      return piece;
    }
    arrayBuffer() {
      try { return Promise.resolve(blobOf(this).bytes.slice().buffer); } catch (e) { return Promise.reject(e); }
    }
    bytes() {
      try { return Promise.resolve(blobOf(this).bytes.slice()); } catch (e) { return Promise.reject(e); }
    }
    text() {
      try { return Promise.resolve(new native.text.TextDecoder().decode(blobOf(this).bytes)); } catch (e) { return Promise.reject(e); }
    }
    get [Symbol.toStringTag]() { return 'Blob'; }
  }

  const fileState = new WeakMap();  // File -> { name, lastModified }
  class File extends Blob {
    constructor(bits, name, options = undefined) {
      required(arguments.length, 2, 'File');
      super(bits, options);
      options = readOptions(options);
      const lastModified = options.lastModified === undefined ? Date.now() : Math.trunc(Number(options.lastModified)) || 0;
      fileState.set(this, { name: text(name), lastModified });
    }
    get name() { return fileState.get(this).name; }
    get lastModified() { return fileState.get(this).lastModified; }
    get webkitRelativePath() { return ''; }
    get [Symbol.toStringTag]() { return 'File'; }
  }

  // ---- FormData -----------------------------------------------------------------
  const entriesOf = new WeakMap();  // FormData -> [[name, string or File], ...]
  const formOf = (object) => stateOf(entriesOf, object, 'FormData');
  // The standard's "create an entry": a Blob that is not a File, or any
  // Blob given a file name, becomes a File of that name ("blob" by default).
  function makeEntry(name, value, filename, count) {
    name = text(name);
    if (!blobState.has(value)) {
      if (count > 2) throw new TypeError('FormData: a file name goes only with a Blob');
      return [name, text(value)];
    }
    if (!fileState.has(value) || filename !== undefined) {
      const fileName = filename !== undefined ? text(filename) : fileState.has(value) ? value.name : 'blob';
      const options = { type: value.type };
      if (fileState.has(value)) options.lastModified = value.lastModified;
      value = new File([value], fileName, options);
    }
    return [name, value];
  }
  function* formEntries(form) {
    for (let i = 0; ; ++i) {
      const entries = formOf(form);
      if (i >= entries.length) return;
      yield [entries[i][0], entries[i][1]];
    }
  }

  class FormData {
    constructor(form = undefined) {
      if (form !== undefined) throw new TypeError('FormData: there is no form element to read');
      entriesOf.set(this, []);
    }
    append(name, value, filename) {
      required(arguments.length, 2, 'append');
      formOf(this).push(makeEntry(name, value, filename, arguments.length));
    }
    delete(name) {
      required(arguments.length, 1, 'delete');
      name = text(name);
      const entries = formOf(this);
      for (let i = entries.length - 1; i >= 0; --i) if (entries[i][0] === name) entries.splice(i, 1);
    }
    get(name) {
      required(arguments.length, 1, 'get');
      name = text(name);
      const entry = formOf(this).find((e) => e[0] === name);
      return entry ? entry[1] : null;
    }
    getAll(name) {
      required(arguments.length, 1, 'getAll');
      name = text(name);
      return formOf(this).filter((e) => e[0] === name).map((e) => e[1]);
    }
    has(name) { required(arguments.length, 1, 'has'); name = text(name); return formOf(this).some((e) => e[0] === name); }
    set(name, value, filename) {
      required(arguments.length, 2, 'set');
      const entry = makeEntry(name, value, filename, arguments.length);
      const entries = formOf(this);
      const first = entries.findIndex((e) => e[0] === entry[0]);
      if (first < 0) { entries.push(entry); return; }
      entries[first] = entry;
      for (let i = entries.length - 1; i > first; --i) if (entries[i][0] === entry[0]) entries.splice(i, 1);
    }
    get [Symbol.toStringTag]() { return 'FormData'; }
  }
  pairIterable(FormData, (object) => { formOf(object); return formEntries(object); });

  // HTML's multipart/form-data encoding: line breaks in names and string
  // values become CRLF; in the header's quoted names LF, CR and '"' are
  // written %0A, %0D and %22.
  const crlf = (string) => string.replace(/\r\n|\r|\n/g, '\r\n');
  const quoted = (string) => string.replace(/\n/g, '%0A').replace(/\r/g, '%0D').replace(/"/g, '%22');
  function multipart(form) {
    let boundary = '----QuorinFormBoundary';
    for (let i = 0; i < 16; ++i) boundary += 'abcdefghijklmnopqrstuvwxyz0123456789'[Math.floor(Math.random() * 36)];
    const chunks = [];
    for (const [name, value] of formOf(form)) {
      let head = '--' + boundary + '\r\nContent-Disposition: form-data; name="' + quoted(crlf(name)) + '"';
      if (typeof value === 'string') {
        chunks.push(utf8(head + '\r\n\r\n' + crlf(value) + '\r\n'));
        continue;
      }
      head += '; filename="' + quoted(value.name) + '"\r\nContent-Type: ' + (value.type || 'application/octet-stream');
      chunks.push(utf8(head + '\r\n\r\n'), blobState.get(value).bytes, utf8('\r\n'));
    }
    chunks.push(utf8('--' + boundary + '--\r\n'));
    return [concat(chunks).buffer, 'multipart/form-data; boundary=' + boundary];
  }
  // [bytes, content type or null] for a Blob or a FormData; null otherwise.
  function extract(body) {
    if (blobState.has(body)) return [blobState.get(body).bytes.slice().buffer, blobState.get(body).type || null];
    if (entriesOf.has(body)) return multipart(body);
    return null;
  }
  const makeBlob = (bytes, type) => new Blob([bytes], { type });

  define('Blob', Blob);
  define('File', File);
  define('FormData', FormData);
  native.blob = { extract, makeBlob };
})
)JS";

}  // namespace quorin::script
