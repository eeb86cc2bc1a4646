/*
 * Helpers for network tests: main-loop drivers that poll in 10 ms slices, a loopback port with no
 * listener, a delegate that records socket events as lines, and WebSocket routes for
 * LocalHttpServer. Raw routes answer the upgrade by hand, steal the connection and write frames
 * built by serverFrame. Each such connection is a heap RawSocket shared by a writer and a reader
 * GSource and freed when both are gone. Counters are atomics because the server thread writes them
 * while the test thread reads them.
 */
#include "testing/main_loop.h"
#include "testing/network_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/run_loop.h"

namespace quorin::web::testing {

// Tasks go to the shared main run loop, so results arrive only while the test drives it.
Poster mainLoopPoster() {
  return [](std::function<void()> task) { MainRunLoop::shared().post(std::move(task)); };
}

// Runs the loop in 10 ms slices and checks the deadline between them, so the wait may overrun
// timeout by about one slice.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!quorin::testing::runMainLoopUntil(done, std::chrono::milliseconds(10))) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
  return true;
}

bool runUntilSteady(const std::function<uint64_t()>& count, std::chrono::milliseconds quiet,
                    std::chrono::milliseconds timeout) {
  // last starts at 0, so the first nonzero count starts the quiet interval. Example: the count
  // reaches 500 at 100 ms and stays there; with quiet at 200 ms, this passes near 300 ms.
  uint64_t last = 0;
  auto changed = std::chrono::steady_clock::now();
  return runUntil(
      [&] {
        uint64_t now = count();
        if (now != last) {
          last = now;
          changed = std::chrono::steady_clock::now();
        }
        return now > 0 && std::chrono::steady_clock::now() - changed >= quiet;
      },
      timeout);
}

void runFor(std::chrono::milliseconds duration) {
  // done() is never true, so the loop always runs the whole duration.
  runUntil([] { return false; }, duration);
}

// Binding port 0 on loopback makes the kernel assign a free port; the socket then closes without
// listening.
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

namespace {

// An unmasked server frame.
std::string serverFrame(uint8_t first, std::string_view payload, bool masked = false) {
  // Lengths below 126 fit the second byte, lengths up to 65535 use 126 plus two big-endian bytes,
  // and larger ones use 127 plus eight. The 64 KiB fragment (65536 bytes) therefore becomes 65546
  // bytes. Masking sets the length byte's top bit and adds four key bytes.
  std::string bytes(1, static_cast<char>(first));
  const uint8_t mask = masked ? 0x80 : 0;
  if (payload.size() < 126) {
    bytes += static_cast<char>(mask | payload.size());
  } else if (payload.size() < 65536) {
    bytes += static_cast<char>(mask | 126);
    bytes += static_cast<char>(payload.size() >> 8);
    bytes += static_cast<char>(payload.size() & 0xFF);
  } else {
    bytes += static_cast<char>(mask | 127);
    for (int shift = 56; shift >= 0; shift -= 8) bytes += static_cast<char>((payload.size() >> shift) & 0xFF);
  }
  if (masked) bytes.append(4, '\0');
  bytes += payload;
  return bytes;
}

// One raw connection: frames written as the socket takes them (more from
// `more` when they run out, until it gives none), the client's frames read
// for its close code.
struct RawSocket {
  GIOStream* stream;
  WebSocketRoutes* routes;
  std::string pending;
  size_t written = 0;
  // Called for the next chunk once pending is written; null or an empty result ends writing.
  std::function<std::string()> more;
  std::string incoming;
  // One per GSource; each source's destroy notify drops one, and the last frees the object.
  int sources = 2;
};

void releaseRaw(gpointer data) {
  auto* raw = static_cast<RawSocket*>(data);
  // The stream stays open until both sources are gone, so a finished writer doesn't stop the
  // reader from seeing the client's close frame.
  if (--raw->sources > 0) return;
  g_io_stream_close(raw->stream, nullptr, nullptr);
  g_object_unref(raw->stream);
  delete raw;
}

gboolean rawWritable(GObject* output, gpointer data) {
  auto* raw = static_cast<RawSocket*>(data);
  for (;;) {
    if (raw->written == raw->pending.size()) {
      raw->pending = raw->more ? raw->more() : std::string();
      raw->written = 0;
      if (raw->pending.empty()) return G_SOURCE_REMOVE;
    }
    GError* error = nullptr;
    gssize count = g_pollable_output_stream_write_nonblocking(G_POLLABLE_OUTPUT_STREAM(output),
                                                              raw->pending.data() + raw->written,
                                                              raw->pending.size() - raw->written, nullptr, &error);
    if (count > 0) {
      raw->written += static_cast<size_t>(count);
      // Writes until the socket would block, then waits for the next writable callback; other
      // errors or a zero-byte write stop the writer.
      continue;
    }
    bool wouldBlock = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
    g_clear_error(&error);
    return wouldBlock ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
}

gboolean rawReadable(GObject* input, gpointer data) {
  auto* raw = static_cast<RawSocket*>(data);
  char buffer[4096];
  for (;;) {
    GError* error = nullptr;
    gssize count =
        g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(input), buffer, sizeof buffer, nullptr, &error);
    if (count < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
      g_clear_error(&error);
      return G_SOURCE_CONTINUE;
    }
    g_clear_error(&error);
    // End of stream or a read error means the client has left: rawLeft counts it and reading
    // stops.
    if (count <= 0) {
      raw->routes->rawLeft.fetch_add(1);
      return G_SOURCE_REMOVE;
    }
    raw->incoming.append(buffer, static_cast<size_t>(count));
    // The client's frames are masked and short here: [op, 0x80|len, mask, payload].
    while (raw->incoming.size() >= 6) {
      auto at = [&](size_t i) { return static_cast<uint8_t>(raw->incoming[i]); };
      size_t length = at(1) & 0x7F;
      // A frame with an extended length ends parsing, as does a frame not yet complete.
      if (length >= 126 || raw->incoming.size() < 6 + length) break;
      if ((at(0) & 0x0F) == 0x8 && length >= 2) {
        // The code is the first two payload bytes unmasked by the first two key bytes: key 12 34
        // with payload 11 DE gives (0x12^0x11)<<8 | (0x34^0xDE) = 0x03EA = 1002.
        raw->routes->rawCloseCode.store(((at(6) ^ at(2)) << 8) | (at(7) ^ at(3)));
      }
      raw->incoming.erase(0, 6 + length);
    }
  }
}

void rawSocket(SoupServerMessage* message, WebSocketRoutes* routes, std::string frames,
               std::function<std::string()> more) {
  const char* key = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Sec-WebSocket-Key");
  // Sec-WebSocket-Accept is the base64 SHA-1 of the client's key plus the protocol's fixed GUID; a
  // missing key counts as empty.
  std::string keyed = std::string(key ? key : "") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  GChecksum* sha1 = g_checksum_new(G_CHECKSUM_SHA1);
  g_checksum_update(sha1, reinterpret_cast<const guchar*>(keyed.data()), static_cast<gssize>(keyed.size()));
  guint8 digest[20];
  gsize digestSize = sizeof digest;
  g_checksum_get_digest(sha1, digest, &digestSize);
  g_checksum_free(sha1);
  gchar* accept = g_base64_encode(digest, digestSize);
  std::string head = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n") +
                     "Sec-WebSocket-Accept: " + accept + "\r\n\r\n";
  g_free(accept);
  // Once the connection is stolen, libsoup writes nothing more on it, so the 101 head goes out
  // first, ahead of the frames in pending.
  GIOStream* stream = soup_server_message_steal_connection(message);
  auto* raw = new RawSocket{stream, routes, head + frames, 0, std::move(more), {}};
  GSource* writer =
      g_pollable_output_stream_create_source(G_POLLABLE_OUTPUT_STREAM(g_io_stream_get_output_stream(stream)), nullptr);
  g_source_set_callback(writer, G_SOURCE_FUNC(+[](GObject* output, gpointer data) { return rawWritable(output, data); }),
                        raw, releaseRaw);
  g_source_attach(writer, g_main_context_get_thread_default());
  g_source_unref(writer);
  GSource* reader =
      g_pollable_input_stream_create_source(G_POLLABLE_INPUT_STREAM(g_io_stream_get_input_stream(stream)), nullptr);
  g_source_set_callback(reader, G_SOURCE_FUNC(+[](GObject* input, gpointer data) { return rawReadable(input, data); }),
                        raw, releaseRaw);
  g_source_attach(reader, g_main_context_get_thread_default());
  g_source_unref(reader);
}

}  // namespace

void WebSocketRoutes::install(LocalHttpServer& server) {
  // 0x81 is a final text frame; the broken routes use reserved opcode 3 (0x83), RSV1 (0xC1) or the
  // mask bit, which servers must not send.
  const std::string before = serverFrame(0x81, "before");
  const std::string after = serverFrame(0x81, "after");
  const std::pair<const char*, std::string> broken[] = {
      {"/ws/raw/invalid-utf8", before + serverFrame(0x81, "bad \xFF") + after},
      {"/ws/raw/reserved-opcode", before + serverFrame(0x83, "x") + after},
      {"/ws/raw/masked", before + serverFrame(0x81, "x", true) + after},
      {"/ws/raw/rsv", before + serverFrame(0xC1, "x") + after},
  };
  for (const auto& route : broken) {
    const std::string frames = route.second;
    server.handle(route.first, [this, frames](SoupServerMessage* message, const std::string&) {
      rawSocket(message, this, frames, nullptr);
    });
  }
  server.handle("/ws/raw/endless-fragments", [this](SoupServerMessage* message, const std::string&) {
    auto fragment = std::make_shared<std::string>(serverFrame(0x00, std::string(64 * 1024, 'f')));
    // 0x01 opens a text message without FIN, and each later chunk is the same continuation frame
    // without FIN, so the message never ends.
    rawSocket(message, this, serverFrame(0x01, "first"), [fragment] { return *fragment; });
  });
  server.handle("/ws/raw/flood/", [this](SoupServerMessage* message, const std::string& path) {
    // The route matches by prefix: /ws/raw/flood/2500 gives 2500, while no digits give 0 and no
    // messages.
    uint64_t total = std::strtoull(path.c_str() + std::strlen("/ws/raw/flood/"), nullptr, 10);
    // 1,000 messages at a time.
    auto batch = std::make_shared<std::string>();
    for (int i = 0; i < 1000; ++i) *batch += serverFrame(0x81, std::string(100, 'm'));
    auto left = std::make_shared<uint64_t>(total);
    rawSocket(message, this, std::string(), [this, batch, left]() -> std::string {
      if (*left == 0) return {};
      uint64_t count = std::min<uint64_t>(*left, 1000);
      *left -= count;
      floodWritten.fetch_add(count);
      // Each frame is 102 bytes, so a chunk of count messages is the batch's first 102 × count
      // bytes; 2500 goes out as 1000, 1000 and 500. floodWritten grows when a chunk is taken,
      // before the socket accepts it.
      return batch->substr(0, batch->size() / 1000 * count);
    });
  });
  server.handleWebSocket("/ws/echo", "chat", [this](SoupWebsocketConnection* connection) {
    keep(connection);
    // 0 removes libsoup's limit on incoming payload size, so large messages are echoed instead of
    // refused.
    g_object_set(connection, "max-incoming-payload-size", guint64{0}, nullptr);
    g_signal_connect(connection, "message", G_CALLBACK(+[](SoupWebsocketConnection* c, gint type, GBytes* message, gpointer) {
                       // Only a text message of exactly "close" ends the connection; anything else
                       // goes back with its type unchanged.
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
    // Closing the stream right after the handshake drops TCP with no close frame.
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
  // This reference keeps the connection alive past the handler; the closed signal counts the close
  // and drops it, so the routes object must outlive every connection.
  g_object_ref(connection);
  g_signal_connect(connection, "closed", G_CALLBACK(+[](SoupWebsocketConnection* c, gpointer data) {
                     static_cast<WebSocketRoutes*>(data)->closes.fetch_add(1);
                     g_object_unref(c);
                   }),
                   this);
}

}  // namespace quorin::web::testing
