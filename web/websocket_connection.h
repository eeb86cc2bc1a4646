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

// The messages a connection has handed to its sink that the caller's thread
// has not taken yet, as a weight: each message's payload bytes plus a fixed
// part for the message itself, so that a flood of tiny ones counts too.
// While the weight is at its bound the connection's socket is not read (the
// server's writes wait in TCP); it is read again once the caller has taken
// them down to half. The network thread adds, the caller's thread takes.
class IncomingBacklog {
 public:
  static constexpr uint64_t kPerMessage = 1024;
  static constexpr uint64_t kBound = uint64_t{16} << 20;
  static constexpr uint64_t kResume = kBound / 2;

  static uint64_t weightOf(size_t payload) { return payload + kPerMessage; }
  // Network thread: a message went to the sink. True when the backlog is
  // now at its bound.
  bool add(uint64_t weight) { return weight_.fetch_add(weight, std::memory_order_relaxed) + weight >= kBound; }
  // The caller's thread: a message was taken (delivered or dropped). True
  // when this brought the backlog under the resume mark: the network thread
  // should then see whether its connection is held (resumeIfHeld).
  bool take(uint64_t weight) {
    uint64_t before = weight_.fetch_sub(weight, std::memory_order_relaxed);
    return before >= kResume && before - weight < kResume;
  }
  bool underResumeMark() const { return weight_.load(std::memory_order_relaxed) < kResume; }

 private:
  std::atomic<uint64_t> weight_{0};
};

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
                      std::shared_ptr<std::atomic<uint64_t>> written, std::shared_ptr<IncomingBacklog> backlog);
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
  // The caller took messages down to the backlog's resume mark: the socket
  // is read again if it was held.
  void resumeIfHeld();
  // The server's bytes broke the protocol (WebSocketFrameChecker): the
  // connection fails at once with `code`, sent to the server in a close
  // frame and given to the close event (not clean).
  void failProtocol(uint16_t code, const std::string& reason);

 private:
  void onConnected(GAsyncResult* result);
  void onRequestWritten(GAsyncResult* result);
  void readResponse();
  void openConnection(const std::string& protocol);
  void onMessage(gint type, GBytes* message);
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
  std::shared_ptr<IncomingBacklog> backlog_;
  GIOStream* counting_ = nullptr;  // the stream libsoup reads and writes
  bool held_ = false;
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
