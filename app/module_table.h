#pragma once

#include <vector>

#include "runtime/script_module.h"

namespace quorin {

class StoreVariantStates;

// The native modules the runtime makes for the script, one factory each.
// The store modules' operations run on the variant states of `stores`, which
// outlives every module made.
std::vector<ModuleFactory> hostModuleTable(StoreVariantStates& stores);

}  // namespace quorin
