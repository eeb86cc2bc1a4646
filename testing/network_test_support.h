#pragma once

#include <libsoup/soup.h>

#include <atomic>
#include <chrono>
#include <cstdint>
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
// Runs the main loop until `count()` is above zero and has not changed for
// `quiet` (a writer the reader has stopped taking from); false when that did
// not happen within `timeout`.
bool runUntilSteady(const std::function<uint64_t()>& count, std::chrono::milliseconds quiet,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));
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
// and raw ones, frames written by hand after the handshake (what a server
// that breaks the protocol sends), each reading the client's close code:
//   /ws/raw/invalid-utf8     text "before", text "bad \xFF", text "after"
//   /ws/raw/reserved-opcode  text "before", a frame of opcode 3, text "after"
//   /ws/raw/masked           text "before", a masked text frame, text "after"
//   /ws/raw/rsv              text "before", a text frame with RSV1, text "after"
//   /ws/raw/endless-fragments  a text message's fragments of 64 KiB, for ever
//   /ws/raw/flood/N          N text messages of 100 bytes, as fast as the
//                            socket takes them (the count in floodWritten)
// Install before the server's first connection; destroy after the server.
class WebSocketRoutes {
 public:
  void install(LocalHttpServer& server);

  std::atomic<uint64_t> received{0};  // by /ws/sink
  std::atomic<int> closes{0};         // server-side connections closed
  // The close code of the last close frame a raw route read (0: none yet),
  // and how many raw connections the client has left.
  std::atomic<int> rawCloseCode{0};
  std::atomic<int> rawLeft{0};
  // Messages /ws/raw/flood has written to its socket.
  std::atomic<uint64_t> floodWritten{0};

 private:
  // Holds the connection until it closes, counting the closes.
  void keep(SoupWebsocketConnection* connection);
};

}  // namespace quorin::web::testing
