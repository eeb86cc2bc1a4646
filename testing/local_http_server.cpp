/*
 * Runs a libsoup server for tests on a MainContextThread of its own. Construction, each handler
 * registration and teardown go through runAndWait, so libsoup is touched only on that thread while
 * the caller blocks. Handlers live in std::list members, and libsoup keeps raw pointers to them,
 * which stay valid because list elements never move. The system picks the port, which is read once
 * after listening.
 */
#include "testing/local_http_server.h"

#include <cstdlib>

namespace quorin::web::testing {

LocalHttpServer::LocalHttpServer(GTlsCertificate* certificate) : thread_("test.server"), tls_(certificate != nullptr) {
  // Made on its thread: the listening socket's source attaches to the
  // thread's default context.
  thread_.runAndWait([&] {
    server_ = certificate ? soup_server_new("tls-certificate", certificate, nullptr) : soup_server_new(nullptr, nullptr);
    g_autoptr(GError) error = nullptr;
    auto options = static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY |
                                                        (certificate ? SOUP_SERVER_LISTEN_HTTPS : 0));
    // Port 0 lets the system choose a free port; without a listening server no test can run, so
    // failure aborts.
    if (!soup_server_listen_local(server_, 0, options, &error)) {
      g_printerr("test server: %s\n", error->message);
      std::abort();
    }
    g_autoslist(GUri) uris = soup_server_get_uris(server_);
    port_ = static_cast<uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  });
}

LocalHttpServer::~LocalHttpServer() {
  thread_.runAndWait([&] {
    soup_server_disconnect(server_);
    g_clear_object(&server_);
  });
}

void LocalHttpServer::handle(const std::string& path, Handler handler) {
  // This element's address becomes libsoup's user data; nothing ever erases from handlers_, so it
  // lives as long as the server.
  Handler* stored = &handlers_.emplace_back(std::move(handler));
  thread_.runAndWait([&] {
    soup_server_add_handler(
        server_, path.c_str(),
        [](SoupServer*, SoupServerMessage* message, const char* requestPath, GHashTable*, gpointer data) {
          (*static_cast<Handler*>(data))(message, requestPath);
        },
        stored, nullptr);
  });
}

void LocalHttpServer::handleWebSocket(const std::string& path, const std::string& protocol, WebSocketHandler handler) {
  WebSocketHandler* stored = &webSocketHandlers_.emplace_back(std::move(handler));
  thread_.runAndWait([&] {
    char* protocols[] = {const_cast<char*>(protocol.c_str()), nullptr};
    soup_server_add_websocket_handler(
        server_, path.c_str(), nullptr, protocol.empty() ? nullptr : protocols,
        [](SoupServer*, SoupServerMessage*, const char*, SoupWebsocketConnection* connection, gpointer data) {
          (*static_cast<WebSocketHandler*>(data))(connection);
        },
        stored, nullptr);
  });
}

std::string LocalHttpServer::url(const std::string& path, const std::string& scheme) const {
  std::string chosen = !scheme.empty() ? scheme : (tls_ ? "https" : "http");
  return chosen + "://127.0.0.1:" + std::to_string(port_) + path;
}

GTlsCertificate* makeSelfSignedCertificate(const std::string& directory) {
  std::string cert = directory + "/cert.pem";
  std::string key = directory + "/key.pem";
  std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1"
                        " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout '" +
                        key + "' -out '" + cert + "' >/dev/null 2>&1";
  // A non-zero exit, such as when openssl is missing, gives null, as does a pair that the GIO call
  // can't load.
  if (std::system(command.c_str()) != 0) return nullptr;
  return g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), nullptr);
}

}  // namespace quorin::web::testing
