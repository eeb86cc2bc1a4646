#include "web/websocket_client.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "base/run_loop.h"
#include "web/websocket_connection.h"
#include "testing/local_http_server.h"
#include "testing/manual_queue.h"
#include "testing/network_test_support.h"

namespace quorin::web {
namespace {

using namespace std::chrono_literals;

using testing::closedPort;
using testing::RecordingSocketDelegate;
using testing::runFor;
using testing::runUntil;
using testing::SocketEvents;

class WebSocketClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<SocketEvents> connect(const std::string& url, std::vector<std::string> protocols = {},
                                        SocketId* id = nullptr) {
    auto events = std::make_shared<SocketEvents>();
    SocketId opened = client.connect(url, std::move(protocols), std::make_unique<RecordingSocketDelegate>(events));
    if (id != nullptr) *id = opened;
    return events;
  }
  std::string wsUrl(const std::string& path) { return server.url(path, "ws"); }

  WebSocketClientTest() { routes.install(server); }

  testing::WebSocketRoutes routes;  // outlives the server, whose thread calls it
  testing::LocalHttpServer server;
  Network network{TlsTrust::system()};
  WebSocketClient client{network, testing::mainLoopPoster()};
};

// Text and binary messages go out and come back in order, after the open
// with the chosen protocol; the client's close with 4000 and a reason ends
// cleanly with the same code and reason.
TEST_F(WebSocketClientTest, EchoesTextAndBinaryThenClosesCleanly) {
  SocketId id = 0;
  auto events = connect(wsUrl("/ws/echo"), {"other", "chat"}, &id);
  ASSERT_TRUE(runUntil([&] { return !events->lines.empty(); }));
  ASSERT_EQ(events->lines[0], "open chat");
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  client.sendText(id, "hello \xE2\x82\xAC");
  client.sendBinary(id, SharedBytes::fromString(binary));
  client.sendBinary(id, SharedBytes::fromString(std::string(300000, 'z')));
  ASSERT_TRUE(runUntil([&] { return events->lines.size() == 4; }));
  client.close(id, 4000, "done");
  ASSERT_TRUE(runUntil([&] { return events->closed(); }));
  EXPECT_EQ(events->lines, (std::vector<std::string>{"open chat", "text hello \xE2\x82\xAC", "binary 256", "binary 300000",
                                                     "close 4000 done clean"}));
  EXPECT_EQ(events->binaries[0].view(), binary);
  EXPECT_EQ(client.openCount(), 0u);
}

// The server closing with 4000 and a reason; the server dropping the
// connection (error, then 1006); a closed port and a refused handshake
// (error, then 1006, never open).
TEST_F(WebSocketClientTest, EndsAsTheStandardSays) {
  struct Case {
    std::string url;
    std::vector<std::string> protocols;
    const char* sendAfterOpen;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {wsUrl("/ws/echo"), {"chat"}, "close", {"open chat", "close 4000 server says bye clean"}},
      {wsUrl("/ws/drop"), {}, nullptr, {"open ", "error", "close 1006  unclean"}},
      {"ws://127.0.0.1:" + std::to_string(closedPort()) + "/", {}, nullptr, {"error", "close 1006  unclean"}},
      {wsUrl("/not-a-socket"), {}, nullptr, {"error", "close 1006  unclean"}},
      {wsUrl("/ws/echo"), {"unknown"}, nullptr, {"error", "close 1006  unclean"}},
      {server.url("/ws/echo", "http"), {}, nullptr, {"error", "close 1006  unclean"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    SocketId id = 0;
    auto events = connect(c.url, c.protocols, &id);
    if (c.sendAfterOpen != nullptr) {
      ASSERT_TRUE(runUntil([&] { return !events->lines.empty(); }));
      client.sendText(id, c.sendAfterOpen);
    }
    ASSERT_TRUE(runUntil([&] { return events->closed(); }));
    EXPECT_EQ(events->lines, c.expected);
  }
}

// close() before the open fails the connection: error, then 1006.
TEST_F(WebSocketClientTest, CloseBeforeOpenFailsTheConnection) {
  SocketId id = 0;
  auto events = connect(wsUrl("/ws/echo"), {"chat"}, &id);
  client.close(id, 1000, "");
  ASSERT_TRUE(runUntil([&] { return events->closed(); }));
  EXPECT_EQ(events->lines, (std::vector<std::string>{"error", "close 1006  unclean"}));
}

// cancelAll() drops the socket: the server sees it close, and no event of
// it runs afterwards.
TEST_F(WebSocketClientTest, CancelAllClosesTheConnectionSilently) {
  SocketId id = 0;
  auto events = connect(wsUrl("/ws/echo"), {"chat"}, &id);
  ASSERT_TRUE(runUntil([&] { return !events->lines.empty(); }));
  client.sendText(id, "unanswered?");
  client.cancelAll();
  EXPECT_EQ(client.openCount(), 0u);
  EXPECT_TRUE(runUntil([&] { return routes.closes.load() == 1; }, 5s));
  runFor(200ms);
  EXPECT_EQ(events->lines, std::vector<std::string>{"open chat"});
}

// bufferedAmount is true: while the server does not read (its thread is
// held), 64 MiB sent stay counted but for what the socket buffers took; once
// it reads, the count falls step by step to zero, and every byte arrives.
TEST_F(WebSocketClientTest, BufferedAmountFallsAsTheServerDrains) {
  SocketId id = 0;
  auto events = connect(wsUrl("/ws/sink"), {}, &id);
  ASSERT_TRUE(runUntil([&] { return !events->lines.empty(); }));
  ASSERT_EQ(events->lines[0], "open ");

  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  server.thread().post([&] {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return release; });
  });
  constexpr uint64_t kMessage = 1 << 20;
  constexpr uint64_t kTotal = 64 * kMessage;
  for (uint64_t sent = 0; sent < kTotal; sent += kMessage) {
    client.sendBinary(id, SharedBytes::fromString(std::string(kMessage, 'b')));
  }
  runFor(500ms);
  uint64_t held = client.bufferedAmount(id);
  EXPECT_GT(held, kTotal - 16 * kMessage) << "more than the socket buffers can hold left";
  EXPECT_LT(held, kTotal) << "the socket buffers took nothing";

  {
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_one();
  std::vector<uint64_t> seen{held};
  ASSERT_TRUE(runUntil([&] {
    uint64_t now = client.bufferedAmount(id);
    if (now != seen.back()) seen.push_back(now);
    return now == 0;
  }));
  EXPECT_GE(seen.size(), 3u) << "fell in one step";
  EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend()));
  EXPECT_TRUE(runUntil([&] { return routes.received.load() == kTotal; }));
  client.close(id, 1000, "");
  EXPECT_TRUE(runUntil([&] { return events->closed(); }));
}

// A server that breaks the protocol fails the connection at the frame that
// breaks it: the messages before it arrive, none after, the error then the
// close with the code the client sent the server (1007 for text that is not
// UTF-8, 1002 for the rest), not clean.
TEST_F(WebSocketClientTest, AServerBreakingTheProtocolFailsTheConnectionAtOnce) {
  struct Case {
    const char* path;
    int code;
  };
  const Case cases[] = {{"/ws/raw/invalid-utf8", 1007},
                        {"/ws/raw/reserved-opcode", 1002},
                        {"/ws/raw/masked", 1002},
                        {"/ws/raw/rsv", 1002}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    routes.rawCloseCode = 0;
    auto events = connect(wsUrl(c.path));
    ASSERT_TRUE(runUntil([&] { return events->closed(); }));
    EXPECT_EQ(events->lines, (std::vector<std::string>{"open ", "text before", "error",
                                                       "close " + std::to_string(c.code) + "  unclean"}));
    EXPECT_TRUE(runUntil([&] { return routes.rawCloseCode.load() == c.code; })) << routes.rawCloseCode.load();
  }
  EXPECT_EQ(client.openCount(), 0u);
}

// A message's fragments count toward the message limit: an endless
// fragmented message fails the connection with 1009 once past it.
TEST_F(WebSocketClientTest, EndlessFragmentsFailAtTheMessageLimit) {
  auto events = connect(wsUrl("/ws/raw/endless-fragments"));
  ASSERT_TRUE(runUntil([&] { return events->closed(); }, 60s));
  EXPECT_EQ(events->lines, (std::vector<std::string>{"open ", "error", "close 1009  unclean"}));
  EXPECT_TRUE(runUntil([&] { return routes.rawCloseCode.load() == 1009; })) << routes.rawCloseCode.load();
  EXPECT_TRUE(runUntil([&] { return routes.rawLeft.load() == 1; }));
}

// Counts messages only: a flood's worth of recorded lines would be the
// memory under test.
class CountingSocketDelegate final : public WebSocketDelegate {
 public:
  explicit CountingSocketDelegate(std::shared_ptr<std::atomic<uint64_t>> count) : count_(std::move(count)) {}
  void didOpen(std::string) override {}
  void didReceiveText(std::string) override { count_->fetch_add(1); }
  void didReceiveBinary(SharedBytes) override { count_->fetch_add(1); }
  void didFail(std::string) override {}
  void didClose(uint16_t, std::string, bool) override {}

 private:
  std::shared_ptr<std::atomic<uint64_t>> count_;
};

// While the caller's thread does not take messages, the connection stops
// reading its socket once the waiting ones are at their bound: the server's
// flood stalls far short of its end, the caller's queue holds no more than
// the bound. Taken, every message arrives.
TEST_F(WebSocketClientTest, MessagesWaitingForTheCallerAreBounded) {
  constexpr uint64_t kFlood = 500000;
  quorin::testing::ManualQueue caller;  // outlives the client
  WebSocketClient slow(network, [&caller](std::function<void()> task) { caller.post(std::move(task)); });
  auto count = std::make_shared<std::atomic<uint64_t>>(0);
  slow.connect(wsUrl("/ws/raw/flood/" + std::to_string(kFlood)), {}, std::make_unique<CountingSocketDelegate>(count));
  // Nothing is taken: wait for the server to stall (its count unchanged for
  // a second).
  uint64_t last = 0;
  auto changed = std::chrono::steady_clock::now();
  const auto deadline = changed + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    uint64_t now = routes.floodWritten.load();
    if (now != last) {
      last = now;
      changed = std::chrono::steady_clock::now();
    } else if (now > 0 && std::chrono::steady_clock::now() - changed >= 1s) {
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  // The backlog's bound: 16 MiB at 1 KiB and more a message, 14,900 of
  // these 100-byte ones (and the open); the rest waits in the sockets.
  EXPECT_LE(caller.pendingCount(), IncomingBacklog::kBound / IncomingBacklog::weightOf(100) + 1100);
  EXPECT_LT(routes.floodWritten.load(), kFlood / 2) << "the client read on";
  const auto drainBy = std::chrono::steady_clock::now() + 120s;
  while (count->load() < kFlood && std::chrono::steady_clock::now() < drainBy) {
    if (caller.runUntilIdle() == 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(count->load(), kFlood);
}

}  // namespace
}  // namespace quorin::web
