/*
 * Exposes a key-value store to script code as a module with six callback methods, all run on the
 * queue of the variant state obtained for the process. Its name comes from the store variant's
 * traits. Each call is dispatched by name to the store, and the reply is the array the store
 * returns, or an error record when the first argument is not a list. newModule builds the store's
 * options from the host environment. Invalidation is posted to the same queue, so it runs after
 * the operations already queued there.
 */
#include "storage/kv_store_module.h"

#include <utility>

#include "runtime/host_environment.h"
#include "storage/kv_store_errors.h"

namespace quorin {

namespace {

class KeyValueStoreModule final : public ScriptModule {
 public:
  KeyValueStoreModule(std::shared_ptr<ScriptKeyValueStore> store, std::shared_ptr<StoreVariantState> shared)
      : store_(std::move(store)), shared_(std::move(shared)) {}

  std::string_view name() const override { return traitsOf(store_->variant()).moduleName; }

  std::vector<MethodSpec> methods() const override {
    return {{"getMany", MethodKind::Callback},    {"setMany", MethodKind::Callback},
            {"mergeMany", MethodKind::Callback},  {"removeMany", MethodKind::Callback},
            {"clearAll", MethodKind::Callback},   {"listKeys", MethodKind::Callback}};
  }

  TaskQueue& methodQueue() override { return shared_->queue(); }

  // Runs on the store's queue.
  void invoke(std::string_view method, boost::json::array arguments, Responder responder) override {
    // Each call answers through the responder exactly once, with whatever dispatch returns.
    responder.reply(dispatch(method, arguments));
  }

  // Called on the JavaScript thread while operations may still run on the
  // store's queue: the invalidation waits its turn there, and the store
  // lives on in the task until it has run.
  void invalidate() override {
    shared_->queue().post([store = store_] { store->invalidate(); });
  }

 private:
  boost::json::array dispatch(std::string_view method, const boost::json::array& arguments) {
    ScriptKeyValueStore& store = *store_;
    // These two take no arguments, so they are handled before the argument list is looked at.
    if (method == "clearAll") return store.clearAll();
    if (method == "listKeys") return store.listKeys();
    // With no arguments, the pointer stays null and argumentError describes the value as JSON
    // null.
    const boost::json::value* list = arguments.empty() ? nullptr : &arguments[0];
    const bool isList = list != nullptr && list->is_array();
    if (method == "getMany") {
      // Unlike the other methods, getMany's failure reply has a second element: calling it with 5
      // answers [[error], null].
      if (!isList) return {boost::json::array{argumentError("keys", list)}, nullptr};
      return store.getMany(list->get_array());
    }
    if (method == "removeMany") {
      if (!isList) return {boost::json::array{argumentError("keys", list)}};
      return store.removeMany(list->get_array());
    }
    if (method == "setMany" || method == "mergeMany") {
      if (!isList) return {boost::json::array{argumentError("entries", list)}};
      // setMany and mergeMany share one check and one "entries" message; only the store call
      // differs.
      return method == "setMany" ? store.setMany(list->get_array()) : store.mergeMany(list->get_array());
    }
    // An unrecognised name gives a single error record naming the operation.
    return {boost::json::array{kverrors::storeError("Unknown operation: ", method)}};
  }

  // A first argument that is not a list: the whole call fails with one record.
  static boost::json::object argumentError(std::string_view what, const boost::json::value* argument) {
    // A function-local static, so a missing argument can be passed by reference like a real one.
    static const boost::json::value kNull;
    return kverrors::storeError("Invalid argument - " + std::string(what) + " must be an array, got: ",
                                kverrors::describe(argument ? *argument : kNull));
  }

  const std::shared_ptr<ScriptKeyValueStore> store_;
  const std::shared_ptr<StoreVariantState> shared_;
};

std::unique_ptr<ScriptModule> newModule(StoreVariant variant, const ModuleContext& context) {
  const HostEnvironment& environment = context.environment;
  std::shared_ptr<StoreVariantState> shared = StoreVariantState::forProcess(variant);
  StoreOptions options;
  options.variant = variant;
  options.directory = storeDirectoryOf(variant, environment.searchPaths, environment.mainBundle);
  // Only the Primary variant sets backup exclusion and the migration directories; Legacy keeps
  // StoreOptions' defaults for both.
  if (variant == StoreVariant::Primary) {
    options.excludedFromBackup = excludedFromBackupSetting(environment.mainBundle);
    options.migration = storeDirectoriesOf(environment.searchPaths, environment.mainBundle);
  }
  // The store and the module get the same variant state, so the module's method queue is the one
  // the store was given.
  auto store = std::make_shared<ScriptKeyValueStore>(std::move(options), environment.fileSystem, shared);
  return std::make_unique<KeyValueStoreModule>(std::move(store), std::move(shared));
}

}  // namespace

std::unique_ptr<ScriptModule> newPrimaryKeyValueStoreModule(const ModuleContext& context) {
  return newModule(StoreVariant::Primary, context);
}

std::unique_ptr<ScriptModule> newLegacyKeyValueStoreModule(const ModuleContext& context) {
  return newModule(StoreVariant::Legacy, context);
}

// Wraps a store and state made by the caller, without building options from a host environment.
std::unique_ptr<ScriptModule> newKeyValueStoreModule(std::shared_ptr<ScriptKeyValueStore> store,
                                                     std::shared_ptr<StoreVariantState> shared) {
  return std::make_unique<KeyValueStoreModule>(std::move(store), std::move(shared));
}

}  // namespace quorin
