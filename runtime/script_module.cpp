#include "runtime/script_module.h"

#include <utility>

#include "runtime/script_error_codes.h"

namespace quorin {

Responder::Responder(std::shared_ptr<ReplyChannel> channel, uint64_t callId, MethodKind kind)
    : channel_(std::move(channel)), callId_(callId), kind_(kind),
      activity_(std::in_place) {}

Responder::Responder(Responder&& other) noexcept
    : channel_(std::move(other.channel_)), callId_(other.callId_), kind_(other.kind_),
      activity_(std::move(other.activity_)), whenAnswered_(std::move(other.whenAnswered_)) {
  other.channel_ = nullptr;
  other.whenAnswered_ = nullptr;
}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (!answered()) reject(script_error_codes::kNoReply, "The operation ended without a reply.");
    channel_ = std::move(other.channel_);
    other.channel_ = nullptr;
    callId_ = other.callId_;
    kind_ = other.kind_;
    activity_.reset();
    if (other.activity_) activity_.emplace(std::move(*other.activity_));
    other.activity_.reset();
    whenAnswered_ = std::move(other.whenAnswered_);
    other.whenAnswered_ = nullptr;
  }
  return *this;
}

Responder::~Responder() {
  if (!answered()) {
    if (kind_ == MethodKind::Callback) {
      reply(boost::json::array{boost::json::object{{"message", "The operation ended without a reply."}}});
    } else {
      reject(script_error_codes::kNoReply, "The operation ended without a reply.");
    }
  }
}

void Responder::reply(boost::json::array arguments) {
  ScriptReply r;
  r.kind = ScriptReply::Kind::Callback;
  r.arguments = std::move(arguments);
  send(std::move(r));
}

void Responder::resolve(boost::json::value value) {
  ScriptReply r;
  r.kind = ScriptReply::Kind::Resolve;
  r.value = std::move(value);
  send(std::move(r));
}

void Responder::reject(std::string_view code, std::string_view message) {
  ScriptReply r;
  r.kind = ScriptReply::Kind::Reject;
  r.value = boost::json::object{{"code", code}, {"message", message}};
  send(std::move(r));
}

void Responder::send(ScriptReply reply) {
  if (answered()) return;
  std::shared_ptr<ReplyChannel> channel = std::move(channel_);
  channel_ = nullptr;
  // The channel takes over the activity (it posts the reply to the script's
  // thread, which counts on its own) before ours ends.
  channel->deliverReply(callId_, std::move(reply));
  activity_.reset();
  if (whenAnswered_) std::exchange(whenAnswered_, nullptr)();
}

void Responder::whenAnswered(std::function<void()> done) {
  if (answered()) {
    if (done) done();
    return;
  }
  whenAnswered_ = std::move(done);
}

void ScriptModule::sendEvent(std::string_view eventName, boost::json::value payload) {
  if (!isObserved()) return;
  std::shared_ptr<EventSink> sink;
  {
    MutexLock lock(sinkMutex_);
    sink = sink_;
  }
  if (sink) sink->emitEvent(name(), eventName, std::move(payload));
}

void ScriptModule::attachEventSinkForRuntime(std::shared_ptr<EventSink> sink) {
  MutexLock lock(sinkMutex_);
  sink_ = std::move(sink);
}

}  // namespace quorin
