/*
 * Splits each WebSocket between two halves. Caller lives on the Poster thread and holds each open
 * socket's delegate and its count of queued bytes. Engine lives on the network thread and holds
 * the connections, keyed by the same SocketId. Public calls update Caller and post work that holds
 * Engine to the network thread. Connection events come back as tasks posted to the Poster, which
 * reach the delegate through Caller::deliver only while a weak_ptr to Caller still locks and the
 * id is still open. The written counter and the IncomingBacklog are shared by both sides; they
 * carry bufferedAmount and the flow control of incoming messages.
 */
#include "web/websocket_client.h"

#include <atomic>
#include <unordered_map>
#include <utility>

#include "web/websocket_connection.h"

namespace quorin::web {

// The Poster thread's side: the open sockets of this generation.
struct WebSocketClient::Caller {
  // One socket as the caller sees it. `written` and `backlog` are shared with the socket's
  // WebSocketConnection on the network thread.
  struct Open {
    std::shared_ptr<WebSocketDelegate> delegate;
    uint64_t queued = 0;  // payload bytes given to send*()
    // Grows on the network thread as payload bytes leave, and is read here by bufferedAmount().
    std::shared_ptr<std::atomic<uint64_t>> written = std::make_shared<std::atomic<uint64_t>>(0);
    std::shared_ptr<IncomingBacklog> backlog = std::make_shared<IncomingBacklog>();
  };

  explicit Caller(Poster p) : poster(std::move(p)) {}

  // Runs `call` on the socket's delegate while the socket is open; after the
  // last call (close) the socket is forgotten.
  template <typename Call>
  void deliver(SocketId id, Call call, bool last = false) {
    auto it = open.find(id);
    if (it == open.end()) return;
    std::shared_ptr<WebSocketDelegate> delegate = it->second.delegate;  // lives through a cancelAll() inside the call
    // The entry is erased before the call, so a send() or close() made from inside didClose finds
    // no socket.
    if (last) open.erase(it);
    call(*delegate);
  }

  const Poster poster;
  std::unordered_map<SocketId, Open> open;
  // Starts at 1 and only grows, so an id is never 0 and never reused.
  SocketId nextId = 1;
};

// The network thread's side: the connections.
struct WebSocketClient::Engine {
  explicit Engine(Network& n) : network(n) {}
  WebSocketConnection* find(SocketId id) {
    auto it = connections.find(id);
    return it == connections.end() ? nullptr : it->second.get();
  }
  // abandon() can end in finish(), whose done callback erases from `connections`. Copying the
  // pointers first keeps the loop's iterators valid and keeps each connection alive through its
  // own abandon().
  void abandonAll() {
    std::vector<std::shared_ptr<WebSocketConnection>> all;
    for (auto& [id, connection] : connections) all.push_back(connection);
    for (auto& connection : all) connection->abandon();
  }

  Network& network;
  std::unordered_map<SocketId, std::shared_ptr<WebSocketConnection>> connections;
};

WebSocketClient::WebSocketClient(Network& network, Poster poster)
    : network_(network), caller_(std::make_shared<Caller>(std::move(poster))), engine_(std::make_shared<Engine>(network)) {}

WebSocketClient::~WebSocketClient() {
  // Clearing `open` and then dropping Caller makes every posted delegate task find nothing. The
  // Engine copy captured below keeps the connections alive until abandonAll() runs on the network
  // thread.
  caller_->open.clear();
  caller_.reset();
  network_.thread().post([engine = engine_] { engine->abandonAll(); });
}

SocketId WebSocketClient::connect(const std::string& url, std::vector<std::string> protocols,
                                  std::unique_ptr<WebSocketDelegate> delegate) {
  SocketId id = caller_->nextId++;
  Caller::Open& entry = caller_->open[id];
  entry.delegate = std::move(delegate);
  std::shared_ptr<std::atomic<uint64_t>> written = entry.written;
  std::shared_ptr<IncomingBacklog> backlog = entry.backlog;

  // Weak, so callbacks that are still pending keep neither half of a destroyed client alive.
  std::weak_ptr<Caller> weakCaller = caller_;
  std::weak_ptr<Engine> weakEngine = engine_;
  Poster poster = caller_->poster;
  network_.thread().post([engine = engine_, weakEngine, weakCaller, poster, id, url, protocols = std::move(protocols),
                          written, backlog]() mutable {
    // Looks up Caller when the task runs, not when it is posted, so events posted before
    // cancelAll() or destruction are dropped.
    auto toCaller = [weakCaller, poster, id](std::function<void(WebSocketDelegate&)> call, bool last = false) {
      poster([weakCaller, id, call = std::move(call), last] {
        if (std::shared_ptr<Caller> caller = weakCaller.lock()) caller->deliver(id, call, last);
      });
    };
    WebSocketConnection::Sink sink{
        [toCaller](std::string protocol) {
          toCaller([protocol = std::move(protocol)](WebSocketDelegate& d) { d.didOpen(protocol); });
        },
        // A message leaves the backlog when its task runs on the caller's
        // thread, delivered or not (the socket closed); under the resume
        // mark, the network thread reads the socket again.
        [weakCaller, weakEngine, poster, id, backlog, network = &engine->network](bool binary, SharedBytes data) {
          // The message does not go through toCaller: its weight must leave the backlog even when
          // the delegate is gone, or the held connection would never read again.
          poster([weakCaller, weakEngine, id, backlog, network, binary, data = std::move(data)] {
            // No caller: the client, and its connections, are gone.
            std::shared_ptr<Caller> caller = weakCaller.lock();
            if (!caller) return;
            if (backlog->take(IncomingBacklog::weightOf(data.size()))) {
              // resumeIfHeld() checks again for a hold, for finish and for the mark, so an extra
              // post does nothing.
              network->thread().post([weakEngine, id] {
                if (std::shared_ptr<Engine> owner = weakEngine.lock()) {
                  if (WebSocketConnection* connection = owner->find(id)) connection->resumeIfHeld();
                }
              });
            }
            // Capturing by reference is fine here: deliver runs the call at once.
            caller->deliver(id, [&](WebSocketDelegate& d) {
              if (binary) d.didReceiveBinary(data);
              else d.didReceiveText(std::string(data.view()));
            });
          });
        },
        [toCaller](std::string text) {
          toCaller([text = std::move(text)](WebSocketDelegate& d) { d.didFail(text); });
        },
        [toCaller](uint16_t code, std::string reason, bool wasClean) {
          toCaller([code, reason = std::move(reason), wasClean](WebSocketDelegate& d) { d.didClose(code, reason, wasClean); },
                   true);
        },
        [weakEngine, id] {
          // Called from the connection's finish() on the network thread. Erasing it drops the
          // Engine's reference.
          if (std::shared_ptr<Engine> owner = weakEngine.lock()) owner->connections.erase(id);
        },
    };
    auto connection = std::make_shared<WebSocketConnection>(engine->network.trust(), std::move(url),
                                                            std::move(protocols), std::move(sink), std::move(written),
                                                            std::move(backlog));
    // The entry goes in before start(), because start() can fail at once and its done callback
    // then erases this same id.
    engine->connections.emplace(id, connection);
    connection->start();
  });
  return id;
}

void WebSocketClient::sendText(SocketId id, std::string text) { send(id, false, SharedBytes::fromString(std::move(text))); }

void WebSocketClient::sendBinary(SocketId id, SharedBytes data) { send(id, true, std::move(data)); }

void WebSocketClient::send(SocketId id, bool binary, SharedBytes data) {
  auto it = caller_->open.find(id);
  if (it == caller_->open.end()) return;
  // Counted even when the connection drops the message for not being open, so those bytes stay in
  // bufferedAmount.
  it->second.queued += data.size();
  network_.thread().post([engine = engine_, id, binary, data = std::move(data)] {
    // A finished connection is no longer found, and the message is dropped.
    if (WebSocketConnection* connection = engine->find(id)) connection->send(binary, data);
  });
}

void WebSocketClient::close(SocketId id, uint16_t code, const std::string& reason) {
  if (caller_->open.find(id) == caller_->open.end()) return;
  network_.thread().post([engine = engine_, id, code, reason] {
    if (WebSocketConnection* connection = engine->find(id)) connection->close(code, reason);
  });
}

uint64_t WebSocketClient::bufferedAmount(SocketId id) const {
  auto it = caller_->open.find(id);
  if (it == caller_->open.end()) return 0;
  // For example, 3 MiB queued and 1 MiB written gives 2 MiB. A relaxed load is enough for a plain
  // count.
  return it->second.queued - it->second.written->load(std::memory_order_relaxed);
}

void WebSocketClient::cancelAll() {
  // With `open` empty, deliver() drops every task already posted, so no delegate call runs after
  // this returns.
  caller_->open.clear();
  network_.thread().post([engine = engine_] { engine->abandonAll(); });
}

size_t WebSocketClient::openCount() const { return caller_->open.size(); }

}  // namespace quorin::web
