#include "runtime/generation_channel.h"

#include <utility>

#include "runtime/generation.h"

namespace quorin::script {

void GenerationChannel::deliverReply(uint64_t callId, ScriptReply reply) {
  add(Reply{callId, std::move(reply)});
}

void GenerationChannel::emitEvent(std::string_view moduleName, std::string_view eventName, boost::json::value payload) {
  add(Event{std::string(moduleName), std::string(eventName), std::move(payload)});
}

void GenerationChannel::close() {
  generation_ = nullptr;
  std::vector<Delivery> dropped;
  MutexLock lock(mutex_);
  thread_ = nullptr;
  dropped.swap(inbox_);
  lock.unlock();  // what is dropped goes outside the lock
}

void GenerationChannel::add(Delivery delivery) {
  // Posting under the lock: close() cannot finish (and the thread cannot go)
  // while a post is under way.
  MutexLock lock(mutex_);
  if (!thread_) return;
  inbox_.push_back(std::move(delivery));
  if (deliveryPosted_) return;
  deliveryPosted_ = true;
  thread_->post([self = shared_from_this()] { self->deliverInbox(); });
}

void GenerationChannel::deliverInbox() {
  {
    MutexLock lock(mutex_);
    delivering_.swap(inbox_);
    // From here an arrival posts a task of its own: this one has taken its
    // share.
    deliveryPosted_ = false;
  }
  for (Delivery& delivery : delivering_) {
    // A reply's callback may end the generation (it closes the channel):
    // what follows is then dropped, as it would have been had it come later.
    if (!generation_) break;
    if (auto* reply = std::get_if<Reply>(&delivery)) {
      generation_->deliverReply(reply->callId, std::move(reply->reply));
    } else {
      auto& event = std::get<Event>(delivery);
      generation_->deliverEvent(event.moduleName, event.eventName, event.payload);
    }
  }
  delivering_.clear();
}

}  // namespace quorin::script
