#include "runtime/generation_channel.h"

#include <string>
#include <utility>

#include "runtime/generation.h"

namespace quorin::script {

void GenerationChannel::deliverReply(uint64_t callId, ScriptReply reply) {
  post([self = shared_from_this(), callId, reply = std::move(reply)]() mutable {
    if (self->generation_) self->generation_->deliverReply(callId, std::move(reply));
  });
}

void GenerationChannel::emitEvent(std::string_view moduleName, std::string_view eventName, boost::json::value payload) {
  post([self = shared_from_this(), module = std::string(moduleName), event = std::string(eventName),
        payload = std::move(payload)] {
    if (self->generation_) self->generation_->deliverEvent(module, event, payload);
  });
}

void GenerationChannel::close() {
  generation_ = nullptr;
  MutexLock lock(mutex_);
  thread_ = nullptr;
}

void GenerationChannel::post(Task task) {
  // Posting under the lock: close() cannot finish (and the thread cannot go)
  // while a post is under way.
  MutexLock lock(mutex_);
  if (thread_) thread_->post(std::move(task));
}

}  // namespace quorin::script
