#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "base/mutex.h"
#include "base/task_queue.h"

namespace quorin {

struct HostEnvironment;

// The seam between native modules and the script runtime. A module sees only
// JSON values (Boost.JSON), a Responder per call and an event sink; the
// runtime (or a fake of it in tests) does the rest.

// How an operation answers the script.
enum class MethodKind {
  Callback,  // the script passes a callback last; it is called once with the reply list
  Promise,   // the operation returns a promise, resolved or rejected once
};

struct MethodSpec {
  std::string name;
  MethodKind kind;
};

// One answer on its way back to the script.
struct ScriptReply {
  enum class Kind { Callback, Resolve, Reject };
  Kind kind = Kind::Callback;
  boost::json::array arguments;  // Callback: the callback's arguments
  boost::json::value value;      // Resolve: the value; Reject: the error object
};

// Where replies go: the runtime delivers them to the script on its JavaScript
// thread. deliverReply may be called from any thread.
class ReplyChannel {
 public:
  virtual ~ReplyChannel() = default;
  virtual void deliverReply(uint64_t callId, ScriptReply reply) = 0;
};

// The one-shot answer of one call. Movable, not copyable; may be used (and
// moved) on any thread. It answers exactly once: the first answer is sent and
// later ones are ignored. Destroyed without an answer, it answers with an
// error (callback: one error object; promise: a rejection) so that no script
// call is left hanging. Counts as work in progress (ActivityTracker) until it
// has answered.
class Responder {
 public:
  Responder(std::shared_ptr<ReplyChannel> channel, uint64_t callId, MethodKind kind);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  MethodKind kind() const { return kind_; }
  bool answered() const { return channel_ == nullptr; }

  // Callback style: calls the script's callback with `arguments`.
  void reply(boost::json::array arguments);
  // Promise style.
  void resolve(boost::json::value value);
  // Promise style: rejects with an Error whose "code" and "message" are these.
  void reject(std::string_view code, std::string_view message);

  // Runs `done` once the answer has been handed to the reply channel (the
  // error answer of a responder dropped unanswered too), on the thread that
  // answered; at once when it has answered already. A module counts its
  // calls in flight with it. One at a time: a second replaces the first.
  void whenAnswered(std::function<void()> done);

 private:
  void send(ScriptReply reply);

  std::shared_ptr<ReplyChannel> channel_;
  uint64_t callId_ = 0;
  MethodKind kind_ = MethodKind::Callback;
  // Held in place: one allocation fewer on every call.
  std::optional<ActivityToken> activity_;
  std::function<void()> whenAnswered_;
};

// Where events go while the script listens. emitEvent may be called from any
// thread; the runtime delivers the event on its JavaScript thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emitEvent(std::string_view moduleName, std::string_view eventName,
                         boost::json::value payload) = 0;
};

// A native module. The runtime creates it (through its factory), gathers its
// constants when the script first reads the module, runs its operations on
// methodQueue() (unless the module answers one on the JavaScript thread, see
// tryInvokeOnScriptThread), and invalidates it before destroying it at
// teardown or reload.
class ScriptModule {
 public:
  ScriptModule() = default;
  ScriptModule(const ScriptModule&) = delete;
  ScriptModule& operator=(const ScriptModule&) = delete;
  virtual ~ScriptModule() = default;

  // The name under Host.modules. Fixed for the life of the module.
  virtual std::string_view name() const = 0;
  virtual std::vector<MethodSpec> methods() const = 0;
  // Gathered once per runtime generation, on the JavaScript thread, when the
  // script first reads the module.
  virtual boost::json::object constants() { return {}; }
  // The queue its operations run on. Lives at least as long as the module.
  virtual TaskQueue& methodQueue() = 0;
  // Runs on methodQueue(). `arguments` are the script's arguments (the
  // callback of a callback-style operation removed); their number and types
  // are unchecked: the module answers a wrong one with an error reply.
  virtual void invoke(std::string_view method, boost::json::array arguments,
                      Responder responder) = 0;
  // Runs on the JavaScript thread, for every call whose arguments passed,
  // before it is posted to methodQueue(). A module that can answer the call
  // here, without waiting and without its reply overtaking the replies of
  // its calls still on the queue, answers through `responder` and returns
  // true: the call is done and never reaches the queue. The reply still
  // goes through the reply channel, so the script's callback runs later, as
  // its own task, in order with every other reply. Returning false (the
  // default), the module leaves the responder unanswered (it may attach a
  // whenAnswered) and the call goes to methodQueue() and invoke(). The
  // module keeps what this touches safe from its queue's thread itself; the
  // runtime holds no lock of its own here.
  virtual bool tryInvokeOnScriptThread(std::string_view method, const boost::json::array& arguments,
                                       Responder& responder) {
    (void)method;
    (void)arguments;
    (void)responder;
    return false;
  }
  // Teardown or reload: called once, on the JavaScript thread, before the
  // module is destroyed; no operation is invoked after it.
  virtual void invalidate() {}

  // ---- events (any thread) --------------------------------------------------
  // Publishes an event, only while the script listens to this module;
  // otherwise the event is dropped (nothing is queued or replayed).
  void sendEvent(std::string_view eventName, boost::json::value payload);
  bool isObserved() const { return listenerCount_.load() > 0; }

  // Runtime side: attaches the sink and reports the script's listener count.
  void attachEventSinkForRuntime(std::shared_ptr<EventSink> sink);
  void setListenerCountForRuntime(int count) { listenerCount_.store(count); }

 private:
  std::atomic<int> listenerCount_{0};
  Mutex sinkMutex_;
  std::shared_ptr<EventSink> sink_ GUARDED_BY(sinkMutex_);
};

// The tag of the root view the runtime hands its root component
// (`run(initialProperties, rootTag)`): one root view per generation.
inline constexpr int64_t kRootViewTag = 1;

// What a module factory is given.
struct ModuleContext {
  const HostEnvironment& environment;
  // The launch options exactly as the shell received them (null or object).
  const boost::json::value& launchOptions;
};

using ModuleFactory = std::unique_ptr<ScriptModule> (*)(const ModuleContext& context);

}  // namespace quorin
