#pragma once

#include <memory>

#include "runtime/script_module.h"

namespace quorin {

// The module "Settings": the standard user defaults (the environment's
// UserDefaults, the object the device identifier is kept in, so the process
// has one writer of the preferences file) for the script.
//
//   constant values       every entry of the preferences file, read again
//                         when the script first reads the module
//   set(object)           -> promise of null. Merges the members into the
//                         file as it is then (other writers' keys kept; a
//                         null member removes its key) and resolves once the
//                         file is written durably. Rejects, changing
//                         nothing: anything but an object
//                         (E_INVALID_ARGUMENT), a member named deviceUID
//                         (E_READ_ONLY: only the device identifier writes
//                         it), a failed write (E_WRITE_FAILED).
//   watch(keys)           -> promise of null: adds the keys (a list of texts)
//                         to the watched ones; resolves once changes to them
//                         are reported.
//   unwatch()             -> promise of null: watches nothing any more.
//   event changed         {key, value}: a watched key's value is not the one
//                         reported last (or seen at its watch): after a set,
//                         or after another writer replaced the file (the
//                         preferences folder is watched, as the file is
//                         replaced by a rename). A removed key's value is
//                         null. A write that leaves the value as it was
//                         reports nothing.
//
// Operations and the handling of the file's changes run on one serial queue
// of the process, so that changes are compared in the order they were made.
std::unique_ptr<ScriptModule> newSettingsModule(const ModuleContext& context);

}  // namespace quorin
