#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/json/value.hpp>

#include "base/mutex.h"
#include "runtime/script_module.h"
#include "runtime/script_thread.h"

namespace quorin::script {

class Generation;

// The way back from module queues to the script: replies and events, from
// any thread, handed to the generation on the JavaScript thread in the order
// they came. It outlives its generation (responders keep it), and once
// closed it drops what arrives.
//
// What arrives waits in one inbox, and one task on the JavaScript thread
// delivers all that is there when it runs: a burst of replies costs one post
// and no task of its own each. The task is posted by the arrival that finds
// no task pending, and a pending task counts as work (ActivityTracker) until
// it has run, so nothing in the inbox is ever uncounted.
class GenerationChannel final : public ReplyChannel,
                                public EventSink,
                                public std::enable_shared_from_this<GenerationChannel> {
 public:
  explicit GenerationChannel(ScriptThread* thread) : thread_(thread) {}

  // Any thread.
  void deliverReply(uint64_t callId, ScriptReply reply) override;
  void emitEvent(std::string_view moduleName, std::string_view eventName, boost::json::value payload) override;

  // JavaScript thread.
  void open(Generation* generation) { generation_ = generation; }
  void close();

 private:
  struct Reply {
    uint64_t callId;
    ScriptReply reply;
  };
  struct Event {
    std::string moduleName;
    std::string eventName;
    boost::json::value payload;
  };
  using Delivery = std::variant<Reply, Event>;

  void add(Delivery delivery);
  // The posted task: delivers everything in the inbox. JavaScript thread.
  void deliverInbox();

  Mutex mutex_;
  ScriptThread* thread_ GUARDED_BY(mutex_);  // null once closed
  std::vector<Delivery> inbox_ GUARDED_BY(mutex_);
  bool deliveryPosted_ GUARDED_BY(mutex_) = false;
  Generation* generation_ = nullptr;  // JavaScript thread only
  std::vector<Delivery> delivering_;  // JavaScript thread only; kept for its capacity
};

}  // namespace quorin::script
