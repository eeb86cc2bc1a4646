#pragma once

#include <vector>

#include "runtime/script_module.h"

namespace quorin {

// The native modules the runtime makes for the script, one factory each.
std::vector<ModuleFactory> hostModuleTable();

}  // namespace quorin
