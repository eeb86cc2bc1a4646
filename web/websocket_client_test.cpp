#include "web/websocket_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/run_loop.h"
#include "platform/testing/temporary_directory.h"
#include "web/testing/local_http_server.h"
#include "web/testing/test_routes.h"

namespace quorin::web {
namespace {

using namespace std::chrono_literals;

Poster mainLoopPoster() {
  return [](std::function<void()> task) { MainRunLoop::shared().post(std::move(task)); };
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!MainRunLoop::shared().runUntilForTesting(done, 10ms)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return true;
}

int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The socket's events as lines: "open chat", "text hello", "binary 256",
// "error", "close 4000 bye clean".
struct SocketEvents {
  std::vector<std::string> lines;
  std::vector<SharedBytes> binaries;
  bool closed() const { return !lines.empty() && lines.back().starts_with("close"); }
};

class RecordingSocketDelegate final : public WebSocketDelegate {
 public:
  explicit RecordingSocketDelegate(std::shared_ptr<SocketEvents> events) : events_(std::move(events)) {}
  void didOpen(std::string protocol) override { events_->lines.push_back("open " + protocol); }
  void didReceiveText(std::string text) override { events_->lines.push_back("text " + text); }
  void didReceiveBinary(SharedBytes data) override {
    events_->lines.push_back("binary " + std::to_string(data.size()));
    events_->binaries.push_back(std::move(data));
  }
  void didFail(std::string) override { events_->lines.push_back("error"); }
  void didClose(uint16_t code, std::string reason, bool wasClean) override {
    events_->lines.push_back("close " + std::to_string(code) + " " + reason + (wasClean ? " clean" : " unclean"));
  }

 private:
  std::shared_ptr<SocketEvents> events_;
};

// Server side: WebSocket routes on the test server.
//   /ws/echo  (protocol "chat") sends every message back; the text "close"
//             makes it close with 4000 "server says bye"
//   /ws/drop  drops the TCP connection once open
//   /ws/sink  counts the payload bytes it receives
struct WebSocketRoutes {
  explicit WebSocketRoutes(testing::LocalHttpServer& server) {
    server.handleWebSocket("/ws/echo", "chat", [this](SoupWebsocketConnection* connection) {
      keep(connection);
      g_object_set(connection, "max-incoming-payload-size", guint64{0}, nullptr);
      g_signal_connect(connection, "message", G_CALLBACK(+[](SoupWebsocketConnection* c, gint type, GBytes* message, gpointer) {
                         if (type == SOUP_WEBSOCKET_DATA_TEXT && g_bytes_get_size(message) == 5 &&
                             memcmp(g_bytes_get_data(message, nullptr), "close", 5) == 0) {
                           soup_websocket_connection_close(c, 4000, "server says bye");
                           return;
                         }
                         soup_websocket_connection_send_message(c, static_cast<SoupWebsocketDataType>(type), message);
                       }),
                       nullptr);
    });
    server.handleWebSocket("/ws/drop", "", [this](SoupWebsocketConnection* connection) {
      keep(connection);
      g_io_stream_close(soup_websocket_connection_get_io_stream(connection), nullptr, nullptr);
    });
    server.handleWebSocket("/ws/sink", "", [this](SoupWebsocketConnection* connection) {
      keep(connection);
      g_object_set(connection, "max-incoming-payload-size", guint64{0}, nullptr);
      g_signal_connect(connection, "message", G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* message, gpointer data) {
                         static_cast<WebSocketRoutes*>(data)->received.fetch_add(g_bytes_get_size(message));
                       }),
                       this);
    });
  }
  ~WebSocketRoutes() {
    for (SoupWebsocketConnection* connection : connections) {
      g_signal_handlers_disconnect_matched(connection, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, this);
    }
  }

  // Holds the connection until it closes, counting the closes.
  void keep(SoupWebsocketConnection* connection) {
    connections.push_back(connection);
    g_object_ref(connection);
    g_signal_connect(connection, "closed", G_CALLBACK(+[](SoupWebsocketConnection* c, gpointer data) {
                       static_cast<WebSocketRoutes*>(data)->closes.fetch_add(1);
                       g_object_unref(c);
                     }),
                     this);
  }

  std::vector<SoupWebsocketConnection*> connections;  // server thread
  std::atomic<uint64_t> received{0};
  std::atomic<int> closes{0};
};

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

  testing::LocalHttpServer server;
  WebSocketRoutes routes{server};
  Network network{TlsTrust::system()};
  WebSocketClient client{network, mainLoopPoster()};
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
  runUntil([] { return false; }, 200ms);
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
  runUntil([] { return false; }, 500ms);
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

// wss: refused against the system's store; with the server's certificate
// trusted, it opens and echoes.
TEST(WebSocketClientTlsTest, TrustsOnlyTheConfiguredCertificates) {
  quorin::testing::TemporaryDirectory directory;
  GTlsCertificate* certificate = testing::makeSelfSignedCertificate(directory.path());
  ASSERT_NE(certificate, nullptr);
  testing::LocalHttpServer server(certificate);
  g_object_unref(certificate);
  WebSocketRoutes routes(server);
  for (bool trusted : {false, true}) {
    Network network(trusted ? TlsTrust::fromFile(directory / "cert.pem") : TlsTrust::system());
    WebSocketClient client(network, mainLoopPoster());
    auto events = std::make_shared<SocketEvents>();
    SocketId id = client.connect(server.url("/ws/echo", "wss"), {"chat"}, std::make_unique<RecordingSocketDelegate>(events));
    ASSERT_TRUE(runUntil([&] { return !events->lines.empty(); }));
    if (!trusted) {
      ASSERT_TRUE(runUntil([&] { return events->closed(); }));
      EXPECT_EQ(events->lines, (std::vector<std::string>{"error", "close 1006  unclean"}));
      continue;
    }
    client.sendText(id, "over tls");
    ASSERT_TRUE(runUntil([&] { return events->lines.size() == 2; }));
    EXPECT_EQ(events->lines, (std::vector<std::string>{"open chat", "text over tls"}));
    client.close(id, 1000, "");
    ASSERT_TRUE(runUntil([&] { return events->closed(); }));
  }
}

}  // namespace
}  // namespace quorin::web
