#pragma once

#include <memory>

#include "runtime/script_module.h"

namespace quorin {

// The module "DeviceFacts": the device's identifier for the script.
//   constant  deviceIdentifier        DeviceIdentifierStore::currentIdentifier,
//                                     computed when the runtime gathers the
//                                     constants (on the JavaScript thread)
//   promise   resyncDeviceIdentifier  DeviceIdentifierStore::resyncIdentifier;
//                                     resolves with the text, never rejects
// Operations run on the module's own serial queue. Uses the environment's
// keychain, user defaults and device identifiers, which outlive the module.
std::unique_ptr<ScriptModule> newDeviceFactsModule(const ModuleContext& context);

}  // namespace quorin
