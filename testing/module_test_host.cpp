/*
 * Collects module replies and events in one Channel shared by the host and each Responder it
 * makes. callAsync numbers a call, offers it to the module on the calling thread, and otherwise
 * posts it to the module's method queue. The reply reaches deliverReply on whichever thread
 * answers, and waitForReply blocks on a condition variable until it is there. Events are only
 * stored, in order, for the test to read.
 */
#include "testing/module_test_host.h"

#include <gtest/gtest.h>

#include <utility>

#include "base/mutex.h"

namespace quorin::testing {

class ModuleTestHost::Channel final : public ReplyChannel, public EventSink {
 public:
  void deliverReply(uint64_t callId, ScriptReply reply) override {
    {
      MutexLock lock(mutex_);
      // Replies are appended per call id, not replaced, so replyCount can reveal a second reply to
      // one call.
      replies_[callId].push_back(std::move(reply));
    }
    // Only replies wake waiters; emitEvent notifies nobody, since nothing waits for events.
    changed_.notifyAll();
  }

  void emitEvent(std::string_view moduleName, std::string_view eventName,
                 boost::json::value payload) override {
    MutexLock lock(mutex_);
    events_.push_back({std::string(moduleName), std::string(eventName), std::move(payload)});
  }

  std::optional<ScriptReply> wait(uint64_t callId, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(mutex_);
    // Ends when a reply exists or waitUntil reports that the deadline passed.
    while (replies_[callId].empty() && changed_.waitUntil(mutex_, deadline)) {
    }
    if (replies_[callId].empty()) return std::nullopt;
    // The first reply is copied and stays stored, so waiting again for the same id returns it at
    // once.
    return replies_[callId].front();
  }

  int count(uint64_t callId) const {
    MutexLock lock(mutex_);
    auto it = replies_.find(callId);
    return it == replies_.end() ? 0 : static_cast<int>(it->second.size());
  }

  std::vector<Event> events() const {
    MutexLock lock(mutex_);
    return events_;
  }

  void clearEvents() {
    MutexLock lock(mutex_);
    events_.clear();
  }

 private:
  mutable Mutex mutex_;
  CondVar changed_;
  std::map<uint64_t, std::vector<ScriptReply>> replies_ GUARDED_BY(mutex_);
  std::vector<Event> events_ GUARDED_BY(mutex_);
};

ModuleTestHost::ModuleTestHost() : channel_(std::make_shared<Channel>()) {}
ModuleTestHost::~ModuleTestHost() = default;

void ModuleTestHost::listen(ScriptModule& module, int listeners) {
  module.attachEventSinkForRuntime(channel_);
  module.setListenerCountForRuntime(listeners);
}

uint64_t ModuleTestHost::callAsync(ScriptModule& module, const std::string& method,
                                   boost::json::array arguments, MethodKind kind) {
  uint64_t id = nextCallId_++;
  auto responder = std::make_shared<Responder>(channel_, id, kind);
  // As the runtime does, with the calling thread as the JavaScript thread.
  if (module.tryInvokeOnScriptThread(method, arguments, *responder)) return id;
  module.methodQueue().post([&module, method, arguments = std::move(arguments), responder]() mutable {
    module.invoke(method, std::move(arguments), std::move(*responder));
  });
  return id;
}

std::optional<ScriptReply> ModuleTestHost::waitForReply(uint64_t callId,
                                                        std::chrono::milliseconds timeout) {
  return channel_->wait(callId, timeout);
}

int ModuleTestHost::replyCount(uint64_t callId) const { return channel_->count(callId); }

ScriptReply ModuleTestHost::call(ScriptModule& module, const std::string& method,
                                 boost::json::array arguments, MethodKind kind) {
  uint64_t id = callAsync(module, method, std::move(arguments), kind);
  std::optional<ScriptReply> reply = waitForReply(id);
  if (!reply) {
    ADD_FAILURE() << "no reply from " << module.name() << "." << method;
    // On timeout the test is marked failed, and a default ScriptReply lets it carry on.
    return {};
  }
  return *reply;
}

std::vector<ModuleTestHost::Event> ModuleTestHost::events() const { return channel_->events(); }
void ModuleTestHost::clearEvents() { channel_->clearEvents(); }

}  // namespace quorin::testing
