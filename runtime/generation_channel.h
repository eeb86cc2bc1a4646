#pragma once

#include <memory>
#include <string_view>

#include <boost/json/value.hpp>

#include "base/mutex.h"
#include "runtime/script_module.h"
#include "runtime/script_thread.h"

namespace quorin::script {

class Generation;

// The way back from module queues to the script: replies and events, from
// any thread, posted to the JavaScript thread and handed to the generation
// there. It outlives its generation (responders keep it), and once closed it
// drops what arrives.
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
  void post(Task task);

  Mutex mutex_;
  ScriptThread* thread_ GUARDED_BY(mutex_);  // null once closed
  Generation* generation_ = nullptr;  // JavaScript thread only
};

}  // namespace quorin::script
