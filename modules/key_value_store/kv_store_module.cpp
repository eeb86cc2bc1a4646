#include "modules/key_value_store/kv_store_module.h"

#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/spin_wait.h"
#include "runtime/host_environment.h"
#include "modules/key_value_store/kv_store_errors.h"

namespace quorin {

// ---- the replies -------------------------------------------------------------

namespace {

// A store error in the store's log lines: its record, as the script sees it.
std::string describedAsRecord(const StoreError& error) {
  return kverrors::describeRecord(kverrors::recordOf(error));
}

// A call's error records, or null when there are none.
boost::json::value errorRecords(const std::vector<StoreError>& errors) {
  if (errors.empty()) return nullptr;
  boost::json::array records;
  records.reserve(errors.size());
  for (const StoreError& error : errors) records.push_back(kverrors::recordOf(error));
  return records;
}

boost::json::array readReply(StoreResult<StoreValues> read) {
  if (!read) return {boost::json::array{kverrors::recordOf(read.error())}, nullptr};
  StoreValues& values = read.value();
  return {errorRecords(values.errors), std::move(values.pairs)};
}

boost::json::array writeReply(const std::vector<StoreError>& errors) {
  boost::json::array reply;
  reply.push_back(errorRecords(errors));
  return reply;
}

}  // namespace

ScriptKeyValueStore::ScriptKeyValueStore(StoreOptions options, FileSystem& fs,
                                         std::shared_ptr<StoreVariantState> shared)
    : store_(std::move(options), fs, std::move(shared), describedAsRecord) {}

boost::json::array ScriptKeyValueStore::getMany(const boost::json::array& keys) {
  return readReply(store_.getMany(keys));
}

std::optional<boost::json::array> ScriptKeyValueStore::tryGetManyAtOnce(const boost::json::array& keys) {
  std::optional<StoreResult<StoreValues>> read = store_.tryGetManyAtOnce(keys);
  if (!read) return std::nullopt;
  return readReply(std::move(*read));
}

boost::json::array ScriptKeyValueStore::setMany(const boost::json::array& entries) {
  return writeReply(store_.setMany(entries));
}

boost::json::array ScriptKeyValueStore::mergeMany(const boost::json::array& entries) {
  return writeReply(store_.mergeMany(entries));
}

boost::json::array ScriptKeyValueStore::removeMany(const boost::json::array& keys) {
  return writeReply(store_.removeMany(keys));
}

boost::json::array ScriptKeyValueStore::clearAll() {
  StoreStatus cleared = store_.clearAll();
  if (!cleared.ok()) return {kverrors::recordOf(cleared.error())};
  return {nullptr};
}

boost::json::array ScriptKeyValueStore::listKeys() {
  StoreResult<boost::json::array> keys = store_.listKeys();
  if (!keys) return {kverrors::recordOf(keys.error()), nullptr};
  return {nullptr, std::move(keys).value()};
}

std::vector<boost::json::array> ScriptKeyValueStore::writeGroup(std::span<const WriteCall> calls) {
  std::vector<std::vector<StoreError>> errors = store_.writeGroup(calls);
  std::vector<boost::json::array> replies;
  replies.reserve(errors.size());
  for (const std::vector<StoreError>& callErrors : errors) replies.push_back(writeReply(callErrors));
  return replies;
}

// ---- the module --------------------------------------------------------------

namespace {

// Group commit. A call is not run by the task that brings it onto the
// store's queue: that task only puts it into the inbox and, when no turn is
// waiting yet, posts one behind the tasks already queued. The turn takes the
// calls that have reached the inbox by then, in order: a write call
// (setMany, mergeMany, removeMany) together with the write calls right
// after it, up to kMaxStoreGroupCalls calls or kMaxStoreGroupBytes bytes of
// arguments, as one group (one manifest write, then each reply in order);
// any other call alone; and so on until the inbox is empty. A call that is
// not a write, reaching an empty inbox, runs at once. So a call never waits
// for one that reaches the queue after it, and a reply never waits behind
// more than one bounded group.
//
// A turn that finds further tasks waiting on the queue (calls posted after
// it, on their way to the inbox), or sees one arrive within kSpinBeforeSleep
// (50 µs, spinning), goes behind them once more, while the inbox holds fewer
// than kMaxStoreGroupCalls calls and the last round brought calls in: a
// burst of calls forms one group instead of two or three (the calls that
// had arrived when the first turn came up, then the rest, each paying a
// manifest write of a few milliseconds). The inbox grows at every such
// round, so the wait ends within one group's worth of calls; a lone write
// waits the 50 µs once.
//
// One turn at a time: with a turn posted per call, the calls that reached
// the queue while a group was being written lay there each before the
// turn of an earlier call, and each such turn took one call alone (a burst
// of 1,000 became hundreds of one-call groups, a manifest write each).

struct PendingCall {
  std::string method;
  boost::json::array arguments;
  Responder responder;
  // The write this call is (set when it is a well-formed write call).
  std::optional<ScriptKeyValueStore::WriteKind> writeKind;
  size_t bytes = 0;
};

// The text bytes of a write call's arguments (keys and values), which
// bound a group's size.
size_t argumentBytes(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::string:
      return value.get_string().size();
    case boost::json::kind::array: {
      size_t total = 0;
      for (const boost::json::value& element : value.get_array()) total += argumentBytes(element) + 1;
      return total;
    }
    default:
      return 8;
  }
}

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
    PendingCall call{std::string(method), std::move(arguments), std::move(responder), writeKindOf(method), 0};
    if (call.writeKind && !call.arguments.empty() && call.arguments[0].is_array()) {
      call.bytes = argumentBytes(call.arguments[0]);
    } else {
      call.writeKind.reset();  // answered with an argument error, alone
    }
    if (!call.writeKind && inbox_->calls.empty()) {
      // Nothing waits before it and it joins no group: it runs now, without
      // a turn of its own.
      call.responder.reply(dispatch(*store_, call.method, call.arguments));
      return;
    }
    inbox_->calls.push_back(std::move(call));
    if (!inbox_->turnPosted) {
      inbox_->turnPosted = true;
      postTurn(shared_, store_, inbox_);
    }
  }

  // JavaScript thread. A getMany is answered here when the store can give
  // its reply at once and in order (ScriptKeyValueStore::tryGetManyAtOnce):
  // the hop to the queue's thread and back, most of an awaited read's time,
  // is not needed then. Every other call goes to the queue, counted as
  // queued until its reply has been handed on.
  bool tryInvokeOnScriptThread(std::string_view method, const boost::json::array& arguments,
                               Responder& responder) override {
    if (method == "getMany" && !arguments.empty() && arguments[0].is_array()) {
      if (std::optional<boost::json::array> reply = store_->tryGetManyAtOnce(arguments[0].get_array())) {
        responder.reply(std::move(*reply));
        return true;
      }
    }
    shared_->callQueued();
    // A plain pointer, kept in the hook's own storage (no allocation, no
    // count of references per call): the responder is answered, at the
    // latest when it goes, by a task of the variant's queue, and the state
    // keeps its count until that queue has run its last task.
    responder.whenAnswered([shared = shared_.get()] { shared->callAnswered(); });
    return false;
  }

  // Called on the JavaScript thread while operations may still run on the
  // store's queue: the invalidation waits its turn there, behind the calls
  // already in the inbox, and the store lives on in the task until it has
  // run. It counts as a queued call, so that no read is answered at once
  // from the manifest it is about to drop.
  void invalidate() override {
    shared_->callQueued();
    shared_->queue().post([shared = shared_, store = store_, inbox = inbox_] {
      runInbox(*store, *inbox);
      store->invalidate();
      shared->callAnswered();
    });
  }

 private:
  // Touched on the store's queue only.
  struct Inbox {
    std::deque<PendingCall> calls;
    // A turn is on the queue; the calls put into the inbox until it runs
    // are its.
    bool turnPosted = false;
  };

  static std::optional<ScriptKeyValueStore::WriteKind> writeKindOf(std::string_view method) {
    using Kind = ScriptKeyValueStore::WriteKind;
    if (method == "setMany") return Kind::Set;
    if (method == "mergeMany") return Kind::Merge;
    if (method == "removeMany") return Kind::Remove;
    return std::nullopt;
  }

  // `seen`: how many calls the inbox held when the turn last went behind
  // the waiting tasks. A round that brought none in ends the waiting, so
  // the turn runs even when what waits is no call of this inbox (another
  // module's turn on the same queue, say).
  static void postTurn(std::shared_ptr<StoreVariantState> shared, std::shared_ptr<ScriptKeyValueStore> store,
                       std::shared_ptr<Inbox> inbox, size_t seen = 0) {
    TaskQueue& queue = shared->queue();
    queue.post([shared = std::move(shared), store = std::move(store), inbox = std::move(inbox), seen]() mutable {
      const size_t held = inbox->calls.size();
      TaskQueue& own = shared->queue();
      if (held > seen && held < kMaxStoreGroupCalls &&
          (own.hasWaitingTasks() || spinUntil([&own] { return own.hasWaitingTasks(); }))) {
        postTurn(std::move(shared), std::move(store), std::move(inbox), held);
        return;
      }
      inbox->turnPosted = false;
      runInbox(*store, *inbox);
    });
  }

  static void runInbox(ScriptKeyValueStore& store, Inbox& inbox) {
    while (!inbox.calls.empty()) runNext(store, inbox);
  }

  // Runs the first call of the inbox, with the write calls that join it.
  static void runNext(ScriptKeyValueStore& store, Inbox& inbox) {
    PendingCall first = std::move(inbox.calls.front());
    inbox.calls.pop_front();
    if (!first.writeKind) {
      first.responder.reply(dispatch(store, first.method, first.arguments));
      return;
    }
    std::vector<PendingCall> group;
    group.push_back(std::move(first));
    size_t bytes = group.front().bytes;
    while (!inbox.calls.empty() && inbox.calls.front().writeKind && group.size() < kMaxStoreGroupCalls &&
           bytes + inbox.calls.front().bytes <= kMaxStoreGroupBytes) {
      bytes += inbox.calls.front().bytes;
      group.push_back(std::move(inbox.calls.front()));
      inbox.calls.pop_front();
    }
    std::vector<ScriptKeyValueStore::WriteCall> writes;
    writes.reserve(group.size());
    for (const PendingCall& call : group) writes.push_back({*call.writeKind, &call.arguments[0].get_array()});
    std::vector<boost::json::array> replies = store.writeGroup(writes);
    for (size_t i = 0; i < group.size(); ++i) group[i].responder.reply(std::move(replies[i]));
  }

  static boost::json::array dispatch(ScriptKeyValueStore& store, std::string_view method,
                                     const boost::json::array& arguments) {
    if (method == "clearAll") return store.clearAll();
    if (method == "listKeys") return store.listKeys();
    const boost::json::value* list = arguments.empty() ? nullptr : &arguments[0];
    const bool isList = list != nullptr && list->is_array();
    if (method == "getMany") {
      if (!isList) return {boost::json::array{argumentError("keys", list)}, nullptr};
      return store.getMany(list->get_array());
    }
    if (method == "removeMany") {
      if (!isList) return wholeCallError(argumentError("keys", list));
      return store.removeMany(list->get_array());
    }
    if (method == "setMany" || method == "mergeMany") {
      if (!isList) return wholeCallError(argumentError("entries", list));
      return method == "setMany" ? store.setMany(list->get_array()) : store.mergeMany(list->get_array());
    }
    return wholeCallError(
        kverrors::recordOf({StoreErrorCode::kUnknownOperation, std::nullopt, boost::json::string(method), std::nullopt, {}}));
  }

  // The reply of a call that fails as a whole: a list of one error record.
  // (Not a braced list around that list: clang reads it as a copy.)
  static boost::json::array wholeCallError(boost::json::object error) {
    boost::json::array reply;
    reply.emplace_back(boost::json::array{std::move(error)});
    return reply;
  }

  // A first argument that is not a list: the whole call fails with one record.
  static boost::json::object argumentError(std::string_view what, const boost::json::value* argument) {
    return kverrors::recordOf({StoreErrorCode::kArgumentNotList, std::nullopt,
                               argument ? *argument : boost::json::value(), std::nullopt, std::string(what)});
  }

  const std::shared_ptr<ScriptKeyValueStore> store_;
  const std::shared_ptr<StoreVariantState> shared_;
  const std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
};

std::unique_ptr<ScriptModule> newModule(StoreVariant variant, const ModuleContext& context, StoreVariantStates& states) {
  const HostEnvironment& environment = context.environment;
  std::shared_ptr<StoreVariantState> shared = states.of(variant);
  StoreOptions options;
  options.variant = variant;
  options.directory = storeDirectoryOf(variant, environment.searchPaths, environment.mainBundle);
  if (variant == StoreVariant::Primary) {
    options.excludedFromBackup = excludedFromBackupSetting(environment.mainBundle);
    options.migration = storeDirectoriesOf(environment.searchPaths, environment.mainBundle);
  }
  auto store = std::make_shared<ScriptKeyValueStore>(std::move(options), environment.fileSystem, shared);
  return newKeyValueStoreModule(std::move(store), std::move(shared));
}

}  // namespace

std::unique_ptr<ScriptModule> newPrimaryKeyValueStoreModule(const ModuleContext& context, StoreVariantStates& states) {
  return newModule(StoreVariant::Primary, context, states);
}

std::unique_ptr<ScriptModule> newLegacyKeyValueStoreModule(const ModuleContext& context, StoreVariantStates& states) {
  return newModule(StoreVariant::Legacy, context, states);
}

std::unique_ptr<ScriptModule> newKeyValueStoreModule(std::shared_ptr<ScriptKeyValueStore> store,
                                                     std::shared_ptr<StoreVariantState> shared) {
  return std::make_unique<KeyValueStoreModule>(std::move(store), std::move(shared));
}

}  // namespace quorin
