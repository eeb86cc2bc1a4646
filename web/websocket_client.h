#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "web/network.h"
#include "web/shared_bytes.h"

namespace quorin::web {

// Names one socket of a WebSocketClient; never 0, never reused by it.
using SocketId = uint64_t;

// What one socket tells its opener, on the client's Poster thread, in the
// standard's order: didOpen, then messages; at the end didFail (the error
// event: the connection failed or was dropped) and didClose, the last call.
// A connect that fails gives didFail then didClose(1006, "", false).
// Nothing runs after WebSocketClient::cancelAll().
class WebSocketDelegate {
 public:
  virtual ~WebSocketDelegate() = default;
  virtual void didOpen(std::string protocol) = 0;
  virtual void didReceiveText(std::string text) = 0;
  virtual void didReceiveBinary(SharedBytes data) = 0;
  virtual void didFail(std::string error) = 0;
  virtual void didClose(uint16_t code, std::string reason, bool wasClean) = 0;
};

// The WebSocket client under the script's WebSocket, on libsoup's WebSocket
// connection over a connection of its own (see WebSocketConnection), so that
// bufferedAmount is true: the bytes given to send() minus the payload bytes
// that have left through the socket.
//
// Threads: make, use and destroy it on the Poster's thread (the JavaScript
// thread); every call below is for that thread only, and every delegate call
// runs there. Destroying it drops what is open, as cancelAll() does.
class WebSocketClient {
 public:
  WebSocketClient(Network& network, Poster poster);
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // `url` is ws: or wss: (the binding maps http:/https: and refuses the rest
  // and fragments, as the standard says); `protocols` are offered in order.
  SocketId connect(const std::string& url, std::vector<std::string> protocols,
                   std::unique_ptr<WebSocketDelegate> delegate);
  // Queue a message. `text` is valid UTF-8 (the binding's conversion of a
  // script string is). Before didOpen, the binding throws instead; after the
  // closing began, the bytes only count in bufferedAmount, as the standard says.
  void sendText(SocketId id, std::string text);
  void sendBinary(SocketId id, SharedBytes data);
  // The closing handshake; `code` 0 sends none (the binding checks 1000 or
  // 3000-4999 and a reason of at most 123 bytes). Before didOpen, the
  // connection fails instead (didFail, didClose 1006).
  void close(SocketId id, uint16_t code, const std::string& reason);
  // Bytes given to send*() and not yet written to the connection: message
  // payloads only (UTF-8 bytes of text), no framing. 0 for a socket that has
  // closed (the binding keeps its last value, as the standard does not reset it).
  uint64_t bufferedAmount(SocketId id) const;
  // Every open socket dropped (its connection closed: the server sees the
  // client leave); none of their delegate calls runs after this returns.
  void cancelAll();
  size_t openCount() const;

 private:
  struct Caller;
  struct Engine;
  void send(SocketId id, bool binary, SharedBytes data);

  Network& network_;
  std::shared_ptr<Caller> caller_;
  std::shared_ptr<Engine> engine_;
};

}  // namespace quorin::web
