#include "testing/main_loop.h"
#include "testing/network_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "base/run_loop.h"

namespace quorin::web::testing {

Poster mainLoopPoster() {
  return [](std::function<void()> task) { MainRunLoop::shared().post(std::move(task)); };
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!quorin::testing::runMainLoopUntil(done, std::chrono::milliseconds(10))) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return true;
}

void runFor(std::chrono::milliseconds duration) {
  runUntil([] { return false; }, duration);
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

void RecordingSocketDelegate::didOpen(std::string protocol) { events_->lines.push_back("open " + protocol); }
void RecordingSocketDelegate::didReceiveText(std::string text) { events_->lines.push_back("text " + text); }
void RecordingSocketDelegate::didReceiveBinary(SharedBytes data) {
  events_->lines.push_back("binary " + std::to_string(data.size()));
  events_->binaries.push_back(std::move(data));
}
void RecordingSocketDelegate::didFail(std::string) { events_->lines.push_back("error"); }
void RecordingSocketDelegate::didClose(uint16_t code, std::string reason, bool wasClean) {
  events_->lines.push_back("close " + std::to_string(code) + " " + reason + (wasClean ? " clean" : " unclean"));
}

void WebSocketRoutes::install(LocalHttpServer& server) {
  server.handleWebSocket("/ws/echo", "chat", [this](SoupWebsocketConnection* connection) {
    keep(connection);
    g_object_set(connection, "max-incoming-payload-size", guint64{0}, nullptr);
    g_signal_connect(connection, "message", G_CALLBACK(+[](SoupWebsocketConnection* c, gint type, GBytes* message, gpointer) {
                       if (type == SOUP_WEBSOCKET_DATA_TEXT && g_bytes_get_size(message) == 5 &&
                           std::memcmp(g_bytes_get_data(message, nullptr), "close", 5) == 0) {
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

void WebSocketRoutes::keep(SoupWebsocketConnection* connection) {
  g_object_ref(connection);
  g_signal_connect(connection, "closed", G_CALLBACK(+[](SoupWebsocketConnection* c, gpointer data) {
                     static_cast<WebSocketRoutes*>(data)->closes.fetch_add(1);
                     g_object_unref(c);
                   }),
                   this);
}

}  // namespace quorin::web::testing
