#pragma once

#include <memory>

#include "runtime/script_module.h"

namespace quorin {

// The "Locale" module: the user's locale as constants (identifier,
// languages, timeZone, uses24HourClock, usesMetricSystem, decimalSeparator,
// groupingSeparator), read from the process's environment when the script
// first reads the module. No operations, no events.
std::unique_ptr<ScriptModule> newLocaleModule(const ModuleContext& context);

}  // namespace quorin
