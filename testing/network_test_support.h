#pragma once

#include <libsoup/soup.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "web/network.h"
#include "web/websocket_client.h"
#include "testing/local_http_server.h"

namespace quorin::web::testing {

// The test's thread stands for the JavaScript thread: results come back
// through the main run loop, which the test drives.
Poster mainLoopPoster();

// Runs the main loop until `done()`, which may watch another thread (the
// test server's counters): it is checked after each task and every 10 ms.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));
// Runs the main loop for `duration`, to show that nothing more arrives.
void runFor(std::chrono::milliseconds duration);

// A port on 127.0.0.1 where nothing listens.
int closedPort();

// A socket's events as lines: "open chat", "text hello", "binary 256",
// "error", "close 4000 bye clean".
struct SocketEvents {
  std::vector<std::string> lines;
  std::vector<SharedBytes> binaries;
  bool closed() const { return !lines.empty() && lines.back().starts_with("close"); }
};

class RecordingSocketDelegate final : public WebSocketDelegate {
 public:
  explicit RecordingSocketDelegate(std::shared_ptr<SocketEvents> events) : events_(std::move(events)) {}
  void didOpen(std::string protocol) override;
  void didReceiveText(std::string text) override;
  void didReceiveBinary(SharedBytes data) override;
  void didFail(std::string error) override;
  void didClose(uint16_t code, std::string reason, bool wasClean) override;

 private:
  std::shared_ptr<SocketEvents> events_;
};

// WebSocket routes on a test server:
//   /ws/echo  (protocol "chat") sends every message back; the text "close"
//             makes it close with 4000 "server says bye"
//   /ws/drop  drops the TCP connection once open
//   /ws/sink  counts the payload bytes it receives
// Install before the server's first connection; destroy after the server.
class WebSocketRoutes {
 public:
  void install(LocalHttpServer& server);

  std::atomic<uint64_t> received{0};  // by /ws/sink
  std::atomic<int> closes{0};         // server-side connections closed

 private:
  // Holds the connection until it closes, counting the closes.
  void keep(SoupWebsocketConnection* connection);
};

}  // namespace quorin::web::testing
