#include "ui/ui_manager_module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "testing/manual_queue.h"
#include "testing/module_test_host.h"

namespace quorin::ui {
namespace {

namespace json = boost::json;
using testing::ManualQueue;
using testing::ModuleTestHost;

class NoTimers final : public PressTimers {
 public:
  uint64_t start(std::chrono::milliseconds, std::function<void()>) override { return 1; }
  void cancel(uint64_t) override {}
};

class UIManagerModuleTest : public ::testing::Test {
 protected:
  UIManagerModuleTest()
      : surface(ScreenMetrics{390, 844, 2, 1.25}, std::make_unique<NoTimers>()),
        module(newUIManagerModule(&surface, mainQueue)) {
    mainQueue.runUntilIdle();  // the generation's tree
  }

  // Calls `method` and runs the main queue (this thread plays the main
  // thread) until the reply comes.
  ScriptReply call(ScriptModule& target, const std::string& method, json::array arguments) {
    uint64_t id = host.callAsync(target, method, std::move(arguments), MethodKind::Promise);
    for (int i = 0; i < 1000; ++i) {
      mainQueue.runUntilIdle();
      if (std::optional<ScriptReply> reply = host.waitForReply(id, std::chrono::milliseconds(10))) return *reply;
    }
    ADD_FAILURE() << method << ": no reply";
    return {};
  }
  ScriptReply commit(std::string_view operations) {
    return call(*module, "commit", json::array{json::parse(operations)});
  }
  static std::string rejection(const ScriptReply& reply) {
    EXPECT_EQ(reply.kind, ScriptReply::Kind::Reject);
    return reply.kind == ScriptReply::Kind::Reject ? std::string(reply.value.at("message").as_string()) : "";
  }

  ManualQueue mainQueue{"main"};
  UiSurface surface;
  ModuleTestHost host;
  std::unique_ptr<ScriptModule> module;
};

// The constants: the view classes and the screen.
TEST_F(UIManagerModuleTest, Constants) {
  json::object constants = module->constants();
  EXPECT_EQ(json::serialize(constants.at("viewClasses")), R"(["View","Text","RawText"])");
  EXPECT_EQ(json::serialize(constants.at("screen")), R"({"width":390,"height":844,"scale":2,"fontScale":1.25E0})");
}

// A commit resolves once applied and laid out; measure answers the frame and page position.
TEST_F(UIManagerModuleTest, CommitThenMeasure) {
  ScriptReply committed = commit(R"([["create", 2, "View", {"height": 40, "marginTop": 10}],
                                     ["create", 3, "View", {"width": 20, "height": 20, "marginLeft": 5}],
                                     ["insert", 2, 3, null], ["insert", 1, 2, null]])");
  EXPECT_EQ(committed.kind, ScriptReply::Kind::Resolve);
  EXPECT_TRUE(committed.value.is_null());
  ScriptReply measured = call(*module, "measure", json::array{3});
  ASSERT_EQ(measured.kind, ScriptReply::Kind::Resolve);
  EXPECT_EQ(json::serialize(measured.value), R"({"x":5,"y":0,"width":20,"height":20,"pageX":5,"pageY":10})");
  EXPECT_EQ(rejection(call(*module, "measure", json::array{99})), "UIManager.measure: no view has tag 99");
  EXPECT_EQ(rejection(call(*module, "measure", json::array{"x"})), "UIManager.measure: tag: not a view's tag");
}

// A bad commit rejects with the operation's message; a commit that is not a list, too.
TEST_F(UIManagerModuleTest, BadCommitsReject) {
  ScriptReply bad = commit(R"([["create", 2, "View", {}], ["insert", 1, 2, 7]])");
  EXPECT_EQ(rejection(bad), "operation 1 (insert): beforeTag: no view has tag 7");
  EXPECT_EQ(bad.value.at("code"), "E_INVALID_COMMIT");
  EXPECT_EQ(surface.tree()->find(2), nullptr);
  EXPECT_EQ(rejection(call(*module, "commit", json::array{json::object{}})),
            "UIManager.commit: operations: not an array");
}

// No command exists for View and Text: a known view rejects the name; an unknown tag rejects too.
TEST_F(UIManagerModuleTest, CommandsReject) {
  ASSERT_EQ(commit(R"([["create", 2, "Text", {}]])").kind, ScriptReply::Kind::Resolve);
  EXPECT_EQ(rejection(call(*module, "command", json::array{2, "focus", json::array{}})),
            R"(UIManager.command: a Text has no command "focus")");
  EXPECT_EQ(rejection(call(*module, "command", json::array{99, "focus", json::array{}})),
            "UIManager.command: no view has tag 99");
  EXPECT_EQ(rejection(call(*module, "command", json::array{2})), "UIManager.command: name: not a text");
}

// viewEvent and windowChanged reach a listening script; nothing is published without a listener.
TEST_F(UIManagerModuleTest, EventsWhileListened) {
  ASSERT_EQ(commit(R"([["create", 2, "View", {"height": 10, "onLayout": true, "onPress": true}],
                       ["insert", 1, 2, null]])")
                .kind,
            ScriptReply::Kind::Resolve);
  EXPECT_TRUE(host.events().empty());
  host.listen(*module);
  surface.windowResized(300, 500, 1);
  EXPECT_EQ(surface.presses().tap(5, 5), 2);
  std::vector<std::string> seen;
  for (const ModuleTestHost::Event& e : host.events()) seen.push_back(e.name + " " + json::serialize(e.payload));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], R"(viewEvent {"target":2,"type":"layout","x":0,"y":0,"width":300,"height":10})");
  EXPECT_EQ(seen[1], R"(windowChanged {"width":300,"height":500,"scale":1})");
  EXPECT_EQ(seen[2], R"(viewEvent {"target":2,"type":"press","pageX":5,"pageY":5,"locationX":5,"locationY":5})");
}

// The queue to the main thread is bounded: beyond kMaxPendingCommits waiting, a commit rejects at once; once
// they are applied, commits are taken again.
TEST_F(UIManagerModuleTest, BoundedQueue) {
  std::vector<uint64_t> ids;
  for (size_t i = 0; i < kMaxPendingCommits + 10; ++i) {
    // Pushed: a braced list of one array would copy it under some compilers.
    json::array ops;
    ops.push_back(json::array{"create", static_cast<int64_t>(i + 2), "View", json::object{}});
    json::array arguments;
    arguments.push_back(std::move(ops));
    ids.push_back(host.callAsync(*module, "commit", std::move(arguments), MethodKind::Promise));
  }
  for (size_t i = kMaxPendingCommits; i < ids.size(); ++i) {
    std::optional<ScriptReply> reply = host.waitForReply(ids[i]);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->value.at("code"), "E_UI_QUEUE_FULL");
  }
  for (size_t i = 0; i < kMaxPendingCommits; ++i) {
    std::optional<ScriptReply> reply;
    for (int tries = 0; tries < 1000 && !reply; ++tries) {
      mainQueue.runUntilIdle();
      reply = host.waitForReply(ids[i], std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, ScriptReply::Kind::Resolve) << json::serialize(reply->value);
  }
  EXPECT_EQ(surface.tree()->viewCount(), kMaxPendingCommits + 1);
  EXPECT_EQ(commit(R"([["create", 5000, "View", {}]])").kind, ScriptReply::Kind::Resolve);
}

// A reload's module makes a new tree; a commit of the old generation that reaches the main thread after it is refused.
TEST_F(UIManagerModuleTest, ReloadMakesANewTree) {
  ASSERT_EQ(commit(R"([["create", 2, "View", {}], ["insert", 1, 2, null]])").kind, ScriptReply::Kind::Resolve);
  std::unique_ptr<ScriptModule> next = newUIManagerModule(&surface, mainQueue);  // its tree is made first
  uint64_t late = host.callAsync(*module, "commit", json::array{json::parse(R"([["create", 3, "View", {}]])")},
                                 MethodKind::Promise);
  std::optional<ScriptReply> reply;
  for (int i = 0; i < 1000 && !reply; ++i) {
    mainQueue.runUntilIdle();
    reply = host.waitForReply(late, std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(reply);
  EXPECT_EQ(rejection(*reply), "the view tree this commit was made for is gone (the script was reloaded)");
  EXPECT_EQ(surface.tree()->viewCount(), 1u);
  EXPECT_EQ(call(*next, "commit", json::array{json::parse(R"([["create", 2, "View", {}]])")}).kind,
            ScriptReply::Kind::Resolve);
}

}  // namespace
}  // namespace quorin::ui
