// The responder's answer hook: what a module counting its calls in flight
// relies on.
#include "runtime/script_module.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace quorin {
namespace {

// Records what reaches it, and how many hooks had run by then.
class RecordingChannel final : public ReplyChannel {
 public:
  void deliverReply(uint64_t callId, ScriptReply reply) override {
    delivered.push_back({callId, reply.kind, *hooksRun});
  }
  struct Delivery {
    uint64_t callId;
    ScriptReply::Kind kind;
    int hooksRunBefore;
  };
  std::vector<Delivery> delivered;
  std::shared_ptr<int> hooksRun = std::make_shared<int>(0);
};

// The hook runs once, after the answer has been handed to the channel,
// however the responder answers: a reply, a second reply (ignored), a
// responder moved on and answered there, one dropped unanswered, one
// overwritten by a move, and one that had answered before the hook came.
TEST(ResponderTest, WhenAnsweredRunsOnceAfterTheAnswerIsHandedOn) {
  auto channel = std::make_shared<RecordingChannel>();
  auto hook = [channel] { return [count = channel->hooksRun] { ++*count; }; };
  {
    Responder answered(channel, 1, MethodKind::Callback);
    answered.whenAnswered(hook());
    answered.reply({});
    answered.reply({});
  }
  {
    Responder original(channel, 2, MethodKind::Callback);
    original.whenAnswered(hook());
    Responder moved(std::move(original));
    EXPECT_EQ(*channel->hooksRun, 1);
    moved.reply({});
  }
  {
    Responder dropped(channel, 3, MethodKind::Promise);
    dropped.whenAnswered(hook());
  }
  {
    Responder overwritten(channel, 4, MethodKind::Callback);
    overwritten.whenAnswered(hook());
    overwritten = Responder(channel, 5, MethodKind::Callback);
    EXPECT_EQ(*channel->hooksRun, 4);
    overwritten.reply({});  // no hook of its own
  }
  Responder late(channel, 6, MethodKind::Callback);
  late.reply({});
  late.whenAnswered(hook());
  EXPECT_EQ(*channel->hooksRun, 5);

  ASSERT_EQ(channel->delivered.size(), 6u);
  const int expectedBefore[] = {0, 1, 2, 3, 4, 4};
  for (size_t i = 0; i < channel->delivered.size(); ++i) {
    EXPECT_EQ(channel->delivered[i].hooksRunBefore, expectedBefore[i]) << "call " << channel->delivered[i].callId;
  }
  EXPECT_EQ(channel->delivered[2].kind, ScriptReply::Kind::Reject);  // the dropped one's error answer
}

}  // namespace
}  // namespace quorin
