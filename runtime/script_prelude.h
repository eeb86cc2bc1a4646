#pragma once

namespace quorin::script {

// The script half of the runtime, run in each new context before the bundle:
// a function expression that, called with the native hooks, defines the
// standard globals console, setTimeout, setInterval, clearTimeout,
// clearInterval and queueMicrotask, and `self` (the global object, as in a
// worker: libraries written for the web look for their globals there; there
// is no `window` or `document`, so they see that there is no page). (`Host` is made natively: script here is
// parsed and run at every launch, so it is kept to what is simplest in
// script.)
inline constexpr const char* kPreludeSource = R"JS((function (native) {
  'use strict';
  const global = globalThis;
  const PromiseType = Promise;
  const stringify = JSON.stringify;
  Object.defineProperty(global, 'self', { value: global, writable: true, configurable: true });

  function show(value) {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return String(value);
    if (value !== null && typeof value === 'object') {
      try {
        const text = stringify(value);
        if (text !== undefined) return text;
      } catch (e) {}
    }
    return String(value);
  }
  function line(args) {
    let text = '';
    for (let i = 0; i < args.length; ++i) text += (i ? ' ' : '') + show(args[i]);
    return text;
  }
  global.console = {
    log(...args) { native.print(line(args)); },
    info(...args) { native.print(line(args)); },
    debug(...args) { native.print(line(args)); },
    warn(...args) { native.warn(line(args)); },
    error(...args) { native.error(line(args)); },
  };

  function startTimer(name, repeats, callback, delay, args) {
    if (typeof callback !== 'function') throw new TypeError(name + ' expects a function');
    delay = Number(delay);
    if (!(delay > 0)) delay = 0;
    const run = args.length ? () => callback(...args) : callback;
    return native.startTimer(run, delay, repeats);
  }
  function clearTimer(id) {
    if (typeof id === 'number') native.cancelTimer(id);
  }
  global.setTimeout = (callback, delay, ...args) => startTimer('setTimeout', false, callback, delay, args);
  global.setInterval = (callback, delay, ...args) => startTimer('setInterval', true, callback, delay, args);
  global.clearTimeout = clearTimer;
  global.clearInterval = clearTimer;
  global.queueMicrotask = (callback) => {
    if (typeof callback !== 'function') throw new TypeError('queueMicrotask expects a function');
    PromiseType.resolve().then(() => {
      try { callback(); } catch (e) { native.reportError(e); }
    });
  };

})
)JS";

}  // namespace quorin::script
