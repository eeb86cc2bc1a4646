#pragma once

namespace quorin::script {

// The script half of the runtime, run in each new context before the bundle.
// It is a function expression; called with the native hooks, it defines the
// standard globals and `Host`, and returns the hooks the native side calls
// back: dispatch(moduleName, eventName, payload) and
// run(componentName, initialProperties, rootTag) -> registered?
//
// Listener bookkeeping lives here, beside the listeners; the native side only
// hears each module's count (native.setListenerCount) to switch the module's
// publishing on and off.
inline constexpr const char* kPreludeSource = R"JS((function (native) {
  'use strict';
  const global = globalThis;
  const PromiseType = Promise;
  const stringify = JSON.stringify;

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

  const moduleNames = native.moduleNames;
  const modules = {};
  moduleNames.forEach((name, index) => {
    // A module (and its constants) is made when the script first reads it.
    Object.defineProperty(modules, name, {
      configurable: true,
      enumerable: true,
      get() {
        const module = native.loadModule(index);
        Object.defineProperty(modules, name, { value: module, enumerable: true });
        return module;
      },
    });
  });

  const listeners = new Map();  // module name -> Map(event name -> Set of entries)
  const counts = new Map();     // module name -> listeners on it
  function changeCount(moduleName, delta) {
    const count = (counts.get(moduleName) || 0) + delta;
    counts.set(moduleName, count);
    native.setListenerCount(moduleName, count);
  }
  function addListener(moduleName, eventName, listener) {
    moduleName = String(moduleName);
    eventName = String(eventName);
    if (typeof listener !== 'function') throw new TypeError('Host.addListener expects a function as the listener');
    if (!moduleNames.includes(moduleName)) throw new TypeError('Host.addListener: there is no module named "' + moduleName + '"');
    let byEvent = listeners.get(moduleName);
    if (!byEvent) listeners.set(moduleName, byEvent = new Map());
    let entries = byEvent.get(eventName);
    if (!entries) byEvent.set(eventName, entries = new Set());
    const entry = { listener };  // its own entry even when the function is added twice
    entries.add(entry);
    changeCount(moduleName, 1);
    let removed = false;
    return {
      remove() {
        if (removed) return;
        removed = true;
        entries.delete(entry);
        changeCount(moduleName, -1);
      },
    };
  }

  const components = new Map();
  function registerComponent(name, run) {
    if (typeof run !== 'function') throw new TypeError('Host.registerComponent expects a function');
    components.set(String(name), run);
  }

  global.Host = Object.freeze({ modules, addListener, registerComponent });

  return {
    dispatch(moduleName, eventName, payload) {
      const byEvent = listeners.get(moduleName);
      const entries = byEvent && byEvent.get(eventName);
      if (!entries) return;
      for (const entry of Array.from(entries)) {
        if (!entries.has(entry)) continue;  // removed by an earlier listener
        try { entry.listener(payload); } catch (e) { native.reportError(e); }
      }
    },
    run(name, initialProperties, rootTag) {
      const run = components.get(name);
      if (!run) return false;
      run(initialProperties, rootTag);
      return true;
    },
  };
}))JS";

}  // namespace quorin::script
