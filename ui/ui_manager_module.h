#pragma once

#include <cstddef>
#include <memory>

#include "runtime/script_module.h"
#include "ui/ui_surface.h"

// The UIManager module: the script's side of the app's screens.
//   constants  viewClasses, screen {width, height, scale, fontScale}
//   commit(operations)      promise: resolved once applied and laid out
//   measure(tag)            promise of {x, y, width, height, pageX, pageY}
//   command(tag, name, args) promise (no command exists for View and Text)
//   events     viewEvent {target, type, ...}, windowChanged {width, height, scale}
//
// Commits go from the JavaScript thread through a bounded queue: the module's
// queue checks each operation's shape and props, then posts the prepared
// commit to the main thread, which checks it against the tree and applies it.
// At most kMaxPendingCommits commits, holding at most kMaxPendingCommitBytes
// of operations (as estimated from their JSON), wait at once; a commit beyond
// that rejects at once (the script should await its commits).

namespace quorin::ui {

inline constexpr size_t kMaxPendingCommits = 256;
inline constexpr size_t kMaxPendingCommitBytes = size_t{256} << 20;  // 256 MiB

// The module for the surface in `context.environment.uiSurface`, whose thread
// is the main run loop's (no surface: every operation rejects).
std::unique_ptr<ScriptModule> newUIManagerModule(const ModuleContext& context);
// The same for a given surface living on `mainQueue` (tests: a manual queue).
std::unique_ptr<ScriptModule> newUIManagerModule(UiSurface* surface, TaskQueue& mainQueue);

}  // namespace quorin::ui
