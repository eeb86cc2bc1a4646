#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "runtime/script_module.h"
#include "modules/key_value_store/kv_store.h"

namespace quorin {

// The store as the script sees it: each operation of the store's core
// (KeyValueStore) with its reply, the list the script's callback receives,
// the core's StoreErrors turned into the script's error records
// (kv_store_errors.h). Threads and set-up as KeyValueStore's; its log lines
// show each error as its record.
class ScriptKeyValueStore {
 public:
  using WriteKind = KeyValueStore::WriteKind;
  using WriteCall = KeyValueStore::WriteCall;

  ScriptKeyValueStore(StoreOptions options, FileSystem& fs, std::shared_ptr<StoreVariantState> shared);
  ScriptKeyValueStore(const ScriptKeyValueStore&) = delete;
  ScriptKeyValueStore& operator=(const ScriptKeyValueStore&) = delete;

  // [errors or null, [[key, value or null], ...]]; set-up failed: [[error], null].
  boost::json::array getMany(const boost::json::array& keys);
  // getMany's reply at once, on the JavaScript thread, when the core can
  // give it (KeyValueStore::tryGetManyAtOnce); otherwise nothing.
  std::optional<boost::json::array> tryGetManyAtOnce(const boost::json::array& keys);
  // [errors or null]; set-up failed: [[error]].
  boost::json::array setMany(const boost::json::array& entries);
  boost::json::array mergeMany(const boost::json::array& entries);
  boost::json::array removeMany(const boost::json::array& keys);
  // [error or null]: one record, not a list.
  boost::json::array clearAll();
  // [null, [keys...]]; set-up failed: [error, null].
  boost::json::array listKeys();
  // One reply per call, as setMany/mergeMany/removeMany give it.
  std::vector<boost::json::array> writeGroup(std::span<const WriteCall> calls);

  void invalidate() { store_.invalidate(); }
  const std::string& directory() const { return store_.directory(); }
  StoreVariant variant() const { return store_.variant(); }

 private:
  KeyValueStore store_;
};

// The script modules of the two store variants, "KeyValueStore" (primary)
// and "LegacyKeyValueStore", each with the six callback-style operations
// getMany(keys, cb), setMany(entries, cb), mergeMany(entries, cb),
// removeMany(keys, cb), clearAll(cb) and listKeys(cb). Their operations run
// on the variant's serial queue, that of the variant's state in `states`
// (the process's).
//
// The primary factory migrates earlier directories
// (modules/key_value_store/migration.h) before it returns. Both run on the
// thread that creates modules.
std::unique_ptr<ScriptModule> newPrimaryKeyValueStoreModule(const ModuleContext& context, StoreVariantStates& states);
std::unique_ptr<ScriptModule> newLegacyKeyValueStoreModule(const ModuleContext& context, StoreVariantStates& states);

// Group commit: write calls (setMany, mergeMany, removeMany) waiting on the
// queue behind a write call join it, up to this many calls or this many
// bytes of keys and values, with one manifest write for the group; any other
// call ends a group. See kv_store_module.cpp. A group's cost is almost all
// its one manifest write (the same for 1 call or 1,000: the whole manifest
// is written), so the call bound is high; the byte bound keeps the work
// before the first reply small.
inline constexpr size_t kMaxStoreGroupCalls = 1024;
inline constexpr size_t kMaxStoreGroupBytes = 4 * 1024 * 1024;

// The module over `store`, whose variant state is `shared`: its operations
// run on `shared`'s queue. The two factories above make theirs with it, over
// the variant's state of the process.
std::unique_ptr<ScriptModule> newKeyValueStoreModule(std::shared_ptr<ScriptKeyValueStore> store,
                                                     std::shared_ptr<StoreVariantState> shared);

}  // namespace quorin
