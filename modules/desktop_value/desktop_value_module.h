#pragma once

#include <memory>

#include "runtime/script_module.h"

namespace quorin {

// The modules that show the script one value the desktop keeps in the
// environment's DesktopState, each with a constant, a promise of the value
// now and an event at each change (published while the script listens):
//
//   "Lifecycle"    constant state    currentState() -> "active" | "background"
//                  event stateChanged {state}
//   "ColorScheme"  constant scheme   current() -> "light" | "dark"
//                  event changed {scheme}
//
// The constant is the value when the script first reads the module (at
// launch: "active", and the launch's scheme). An event reports a value other
// than the one reported last (or than the value at the module's creation).
// Without a DesktopState in the environment the values are "active" and
// "light" and never change. Operations run on the module's own queue;
// arguments are ignored.
std::unique_ptr<ScriptModule> newLifecycleModule(const ModuleContext& context);
std::unique_ptr<ScriptModule> newColorSchemeModule(const ModuleContext& context);

}  // namespace quorin
