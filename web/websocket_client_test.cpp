#include "web/websocket_client.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "base/run_loop.h"
#include "testing/local_http_server.h"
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

}  // namespace
}  // namespace quorin::web
