#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <list>
#include <string>

#include "web/main_context_thread.h"

namespace quorin::web::testing {

// A libsoup HTTP server on 127.0.0.1 (a free port), on a thread and main
// context of its own, for tests and benchmarks of the network clients.
// Handlers run on the server's thread. Make, configure and destroy it from
// one thread (the test's).
class LocalHttpServer {
 public:
  using Handler = std::function<void(SoupServerMessage* message, const std::string& path)>;
  using WebSocketHandler = std::function<void(SoupWebsocketConnection* connection)>;

  // With a certificate (and its key), the server speaks TLS (https:, wss:).
  explicit LocalHttpServer(GTlsCertificate* certificate = nullptr);
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  // Requests whose path starts with `path` go to `handler`.
  void handle(const std::string& path, Handler handler);
  // WebSocket upgrades at `path` (offering `protocol` when not empty) go to
  // `handler`, which gets the open connection (it takes its own reference).
  void handleWebSocket(const std::string& path, const std::string& protocol, WebSocketHandler handler);

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>" (https: with TLS; `scheme` overrides).
  std::string url(const std::string& path, const std::string& scheme = "") const;
  MainContextThread& thread() { return thread_; }
  SoupServer* server() const { return server_; }

 private:
  MainContextThread thread_;
  SoupServer* server_ = nullptr;
  uint16_t port_ = 0;
  bool tls_ = false;
  std::list<Handler> handlers_;
  std::list<WebSocketHandler> webSocketHandlers_;
};

// A self-signed certificate for 127.0.0.1 and localhost, made with the
// openssl command into `directory` (cert.pem, key.pem). Null on failure.
GTlsCertificate* makeSelfSignedCertificate(const std::string& directory);

}  // namespace quorin::web::testing
