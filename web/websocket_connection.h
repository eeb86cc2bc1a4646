#pragma once

#include <libsoup/soup.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "web/glib_support.h"
#include "web/shared_bytes.h"
#include "web/tls_trust.h"

namespace quorin::web {

// One WebSocket client connection on the network thread: a TCP (and for
// wss: TLS) connection made with GSocketClient, the opening handshake done
// by hand, then libsoup's WebSocket connection over a stream that counts
// the data-frame payload bytes leaving (into `written`, which the caller's
// thread reads for bufferedAmount). Network thread only, except `written`.
//
// The sink hears, in order: open, then messages; at the end error (when the
// connection failed or closed without a closing handshake) and close, then
// done, last. Nothing after abandon() but done.
class WebSocketConnection : public std::enable_shared_from_this<WebSocketConnection> {
 public:
  struct Sink {
    std::function<void(std::string protocol)> open;
    std::function<void(bool binary, SharedBytes data)> message;
    std::function<void(std::string text)> error;
    std::function<void(uint16_t code, std::string reason, bool wasClean)> close;
    std::function<void()> done;
  };

  WebSocketConnection(const TlsTrust& trust, std::string url, std::vector<std::string> protocols, Sink sink,
                      std::shared_ptr<std::atomic<uint64_t>> written);
  ~WebSocketConnection();
  WebSocketConnection(const WebSocketConnection&) = delete;
  WebSocketConnection& operator=(const WebSocketConnection&) = delete;

  void start();
  // Queues a message; ignored unless open (the bytes stay counted as queued).
  void send(bool binary, const SharedBytes& data);
  // The closing handshake with `code` (0: none) and `reason`; before the
  // connection is open, fails it (error, then close 1006).
  void close(uint16_t code, const std::string& reason);
  // Drops the connection at once (a reload, a stop): a close frame if one
  // can go, then the TCP connection closed, so the server sees the client
  // leave. No sink call but done follows.
  void abandon();

 private:
  void onConnected(GAsyncResult* result);
  void onRequestWritten(GAsyncResult* result);
  void readResponse();
  void openConnection(const std::string& protocol);
  void onClosed();
  void fail(const std::string& text);
  void finish();
  void closeBase();
  void* retain() { return newCallbackOwner(shared_from_this()); }

  const TlsTrust trust_;
  const std::string url_;
  const std::vector<std::string> protocols_;
  Sink sink_;
  std::shared_ptr<std::atomic<uint64_t>> written_;
  GCancellable* const cancellable_;
  GUri* uri_ = nullptr;
  GSocketClient* client_ = nullptr;
  GIOStream* base_ = nullptr;  // the TCP or TLS connection
  SoupMessage* handshake_ = nullptr;
  std::string requestText_;
  std::string responseHead_;
  GSource* readSource_ = nullptr;
  SoupWebsocketConnection* connection_ = nullptr;
  std::string errorText_;
  bool failed_ = false;
  bool finished_ = false;
  bool abandoned_ = false;
};

}  // namespace quorin::web
