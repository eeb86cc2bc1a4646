#pragma once

namespace quorin::script {

// What queueMicrotask does, made on its first call (ScriptHost): a function
// expression that, called with the engine's own Promise and the hook that
// logs an uncaught exception, returns the function that queues a callback.
// In script, a queued callback costs a fifth of what the same steps cost
// through the engine's C API, and the parse is paid by the apps that use it,
// when they first do, not at every launch.
inline constexpr const char* kMicrotaskPreludeSource = R"JS((function (PromiseType, reportError) {
  'use strict';
  return (callback) => {
    if (typeof callback !== 'function') throw new TypeError('queueMicrotask expects a function');
    PromiseType.resolve().then(() => {
      try { callback(); } catch (e) { reportError(e); }
    });
  };
})
)JS";

}  // namespace quorin::script
