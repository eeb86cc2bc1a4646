/*
 * Runs one WebSocket client connection on the network thread's GLib context. It connects with
 * GSocketClient, using TLS for wss:, writes the handshake request and reads the answer's head byte
 * by byte until it can be verified. It then wraps the stream in a counting stream and hands that
 * to libsoup's SoupWebsocketConnection. The counting stream's callbacks add the payload bytes
 * written to the shared `written` counter and pass the server's bytes through a frame checker.
 * Each async step passes retain() as its data and takes it back with takeCallbackOwner. Every end
 * goes through finish(), which runs once and reports done to the sink; fail(), onClosed() and
 * failProtocol() report error and close first, while abandon() reports nothing.
 */
#include "web/glib_support.h"
#include "web/websocket_connection.h"

#include <utility>

#include "web/counting_io_stream.h"
#include "web/websocket_frame_checker.h"
#include "web/websocket_frame_meter.h"
#include "web/websocket_handshake.h"

namespace quorin::web {

namespace {

// Larger messages from the server fail the connection (libsoup's default,
// 128 KiB, is too small for an app's payloads), whether in one frame or in
// fragments (the checker counts those; libsoup counts only frames).
constexpr guint64 kMaxIncomingMessage = guint64{256} << 20;
// A handshake answer's head larger than this is refused.
constexpr size_t kMaxResponseHead = 16 * 1024;
// The close code the standard reports when no close frame came.
constexpr uint16_t kAbnormalClosure = 1006;

// Lives as long as the counting stream (its object data): libsoup may still
// write a close frame, or read, after this connection object is gone.
struct StreamWatch {
  // Follows the outgoing frames so that only payload bytes are counted, never framing.
  WebSocketFrameMeter meter;
  std::shared_ptr<std::atomic<uint64_t>> written;
  WebSocketFrameChecker checker{kMaxIncomingMessage};
  // Weak: the watch can outlive the connection object.
  std::weak_ptr<WebSocketConnection> connection;
};

void countWritten(const guint8* data, gsize size, gpointer userData) {
  auto* watch = static_cast<StreamWatch*>(userData);
  uint64_t payload = watch->meter.consume(data, size);
  // Relaxed is enough: the other thread only reads a count.
  if (payload > 0) watch->written->fetch_add(payload, std::memory_order_relaxed);
}

// The server's bytes go to libsoup up to the first frame that breaks the
// protocol; the connection then fails from the loop, outside libsoup's read.
gsize checkRead(const guint8* data, gsize size, gpointer userData) {
  auto* watch = static_cast<StreamWatch*>(userData);
  // The bytes past `admitted` are not handed on to libsoup.
  size_t admitted = watch->checker.check(data, size);
  if (admitted < size) {
    // The heap pair belongs to the source. The destroy function frees it whether or not the
    // callback ran, and the weak pointer makes the callback do nothing once the connection is
    // gone.
    auto* failing = new std::pair<std::weak_ptr<WebSocketConnection>, WebSocketFrameChecker::Fault>(
        watch->connection, watch->checker.fault());
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer failure) -> gboolean {
          auto* f = static_cast<std::pair<std::weak_ptr<WebSocketConnection>, WebSocketFrameChecker::Fault>*>(failure);
          if (std::shared_ptr<WebSocketConnection> connection = f->first.lock()) {
            connection->failProtocol(f->second.code, f->second.reason);
          }
          return G_SOURCE_REMOVE;
        },
        failing,
        [](gpointer failure) {
          delete static_cast<std::pair<std::weak_ptr<WebSocketConnection>, WebSocketFrameChecker::Fault>*>(failure);
        });
    // Attached to the thread-default context, which is the loop this read runs on.
    g_source_attach(source, g_main_context_get_thread_default());
    // The context holds its own reference to the attached source.
    g_source_unref(source);
  }
  return admitted;
}

}  // namespace

WebSocketConnection::WebSocketConnection(const TlsTrust& trust, std::string url, std::vector<std::string> protocols,
                                         Sink sink, std::shared_ptr<std::atomic<uint64_t>> written,
                                         std::shared_ptr<IncomingBacklog> backlog)
    : trust_(trust),
      url_(std::move(url)),
      protocols_(std::move(protocols)),
      sink_(std::move(sink)),
      written_(std::move(written)),
      backlog_(std::move(backlog)),
      cancellable_(g_cancellable_new()) {}

WebSocketConnection::~WebSocketConnection() {
  destroySource(readSource_);
  if (connection_ != nullptr) {
    // Handlers get this raw pointer, so they are disconnected before the last reference goes.
    g_signal_handlers_disconnect_by_data(connection_, this);
    g_object_unref(connection_);
  }
  g_clear_object(&counting_);
  g_clear_object(&base_);
  g_clear_object(&handshake_);
  g_clear_object(&client_);
  if (uri_ != nullptr) g_uri_unref(uri_);
  g_object_unref(cancellable_);
}

void WebSocketConnection::start() {
  GError* error = nullptr;
  uri_ = g_uri_parse(url_.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), &error);
  if (uri_ == nullptr) {
    std::string text = "invalid URL: " + takeErrorMessage(error);
    // Each early failure reports an error and a 1006 close, then finishes.
    return fail(text);
  }
  std::string scheme = g_uri_get_scheme(uri_);
  bool secure = scheme == "wss";
  if (!secure && scheme != "ws") return fail("the URL scheme \"" + scheme + "\" is not ws: or wss:");
  if (secure && trust_.failure()) return fail(*trust_.failure());
  client_ = g_socket_client_new();
  g_socket_client_set_tls(client_, secure);
  if (secure && trust_.database() != nullptr) {
    // The custom trust database is set on the TLS connection as its handshake begins.
    g_signal_connect(client_, "event", G_CALLBACK(+[](GSocketClient*, GSocketClientEvent event, GSocketConnectable*,
                                                     GIOStream* connection, gpointer data) {
                       if (event == G_SOCKET_CLIENT_TLS_HANDSHAKING) {
                         g_tls_connection_set_database(G_TLS_CONNECTION(connection), static_cast<GTlsDatabase*>(data));
                       }
                     }),
                     trust_.database());
  }
  int port = g_uri_get_port(uri_);
  GSocketConnectable* address =
      g_network_address_new(g_uri_get_host(uri_), static_cast<guint16>(port != -1 ? port : (secure ? 443 : 80)));
  g_socket_client_connect_async(
      client_, address, cancellable_,
      [](GObject*, GAsyncResult* result, gpointer data) { takeCallbackOwner<WebSocketConnection>(data)->onConnected(result); }, retain());
  g_object_unref(address);
}

void WebSocketConnection::onConnected(GAsyncResult* result) {
  GError* error = nullptr;
  GSocketConnection* connection = g_socket_client_connect_finish(client_, result, &error);
  if (connection == nullptr) {
    std::string text = takeErrorMessage(error);
    return fail(text);
  }
  // base_ owns the reference that connect_finish returned, and the destructor clears it.
  base_ = G_IO_STREAM(connection);
  // An abandon() made while connecting found no stream to finish. If the connect still succeeds,
  // the connection ends here without a word.
  if (abandoned_) return finish();
  handshake_ = newHandshakeMessage(uri_, protocols_);
  // A member, so the bytes stay alive during the async write.
  requestText_ = handshakeRequestText(handshake_);
  g_output_stream_write_all_async(
      g_io_stream_get_output_stream(base_), requestText_.data(), requestText_.size(), G_PRIORITY_DEFAULT, cancellable_,
      [](GObject*, GAsyncResult* written, gpointer data) { takeCallbackOwner<WebSocketConnection>(data)->onRequestWritten(written); }, retain());
}

void WebSocketConnection::onRequestWritten(GAsyncResult* result) {
  GError* error = nullptr;
  if (!g_output_stream_write_all_finish(g_io_stream_get_output_stream(base_), result, nullptr, &error)) {
    std::string text = takeErrorMessage(error);
    return fail(text);
  }
  readResponse();
}

// Reads the answer's head a byte at a time, so that not one byte of the
// first frame (which may follow in the same packet) is taken from libsoup.
void WebSocketConnection::readResponse() {
  // Drops any earlier wait, so a call made from the source itself leaves no second source.
  destroySource(readSource_);
  auto* input = G_POLLABLE_INPUT_STREAM(g_io_stream_get_input_stream(base_));
  for (;;) {
    char byte = 0;
    GError* error = nullptr;
    gssize count = g_pollable_input_stream_read_nonblocking(input, &byte, 1, cancellable_, &error);
    // No more bytes for now: wait for the source below.
    if (count < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
      g_clear_error(&error);
      break;
    }
    // 0 is end of stream: the server hung up before the head was complete.
    if (count <= 0) {
      std::string text = count == 0 ? "the server closed the connection during the handshake" : takeErrorMessage(error);
      return fail(text);
    }
    responseHead_ += byte;
    if (responseHead_.size() > kMaxResponseHead) return fail("the server's handshake answer is too large");
    // A blank line ends the head, and not a byte past it has been read.
    if (responseHead_.ends_with("\r\n\r\n")) {
      HandshakeVerdict verdict = verifyHandshakeResponse(handshake_, responseHead_, protocols_);
      if (!verdict.accepted) return fail(verdict.error);
      return openConnection(verdict.protocol);
    }
  }
  // With the cancellable, the source also fires on cancel; the read then fails and goes to fail().
  readSource_ = g_pollable_input_stream_create_source(input, cancellable_);
  // A pollable source calls a GPollableSourceFunc; GLib's own cast.
  GPollableSourceFunc readable = [](GObject*, gpointer data) -> gboolean {
    static_cast<WebSocketConnection*>(data)->readResponse();
    return G_SOURCE_REMOVE;
  };
  // A raw this with no retain: finish() and the destructor destroy the source first.
  g_source_set_callback(readSource_, G_SOURCE_FUNC(readable), this, nullptr);
  g_source_attach(readSource_, g_main_context_get_thread_default());
}

void WebSocketConnection::openConnection(const std::string& protocol) {
  destroySource(readSource_);
  auto* watch = new StreamWatch{{}, written_, WebSocketFrameChecker(kMaxIncomingMessage), weak_from_this()};
  // The watch is handed to the counting stream as its object data and is deleted when that stream
  // is finalized.
  counting_ = newCountingIOStream(base_, countWritten, checkRead, watch);
  g_object_set_data_full(G_OBJECT(counting_), "quorin-stream-watch", watch,
                         [](gpointer data) { delete static_cast<StreamWatch*>(data); });
  connection_ = soup_websocket_connection_new(counting_, uri_, SOUP_WEBSOCKET_CONNECTION_CLIENT, nullptr,
                                              protocol.empty() ? nullptr : protocol.c_str(), nullptr);
  g_object_set(connection_, "max-incoming-payload-size", kMaxIncomingMessage, nullptr);
  g_signal_connect(connection_, "message", G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* message,
                                                        gpointer data) {
                     static_cast<WebSocketConnection*>(data)->onMessage(type, message);
                   }),
                   this);
  g_signal_connect(connection_, "error", G_CALLBACK(+[](SoupWebsocketConnection*, GError* error, gpointer data) {
                     auto* self = static_cast<WebSocketConnection*>(data);
                     // Only the first error's text is kept. failed_ makes onClosed() report an
                     // error and an unclean close even when a close code came.
                     if (!self->failed_) self->errorText_ = errorMessage(error);  // libsoup's to free
                     self->failed_ = true;
                   }),
                   this);
  g_signal_connect(connection_, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer data) {
                     static_cast<WebSocketConnection*>(data)->onClosed();
                   }),
                   this);
  // Reported only after every handler is connected.
  sink_.open(protocol);
}

void WebSocketConnection::onMessage(gint type, GBytes* message) {
  // The input is held once, when add() reports that the bound was reached, and it stays held until
  // resumeIfHeld().
  if (backlog_->add(IncomingBacklog::weightOf(g_bytes_get_size(message))) && !held_) {
    held_ = true;
    holdCountingInput(counting_, true);
  }
  // The SharedBytes adopts a reference of its own, so the message stays alive on the caller's
  // thread after libsoup lets go.
  sink_.message(type == SOUP_WEBSOCKET_DATA_BINARY, SharedBytes::adopt(g_bytes_ref(message)));
}

void WebSocketConnection::resumeIfHeld() {
  // After finish() the counting input has ended, so it is never resumed.
  if (!held_ || finished_ || !backlog_->underResumeMark()) return;
  held_ = false;
  holdCountingInput(counting_, false);
}

void WebSocketConnection::failProtocol(uint16_t code, const std::string& reason) {
  if (finished_ || connection_ == nullptr) return;
  // Disconnected first, so libsoup's later closed and error signals do not report a second time.
  g_signal_handlers_disconnect_by_data(connection_, this);
  // The close frame goes out now (libsoup writes it at once when it can);
  // the connection is closed without waiting for the server's answer.
  if (soup_websocket_connection_get_state(connection_) == SOUP_WEBSOCKET_STATE_OPEN) {
    soup_websocket_connection_close(connection_, code, nullptr);
  }
  sink_.error("the server broke the WebSocket protocol: " + reason);
  // The close reported carries the code sent to the server, an empty reason and wasClean false:
  // for example 1007 for text that is not UTF-8.
  sink_.close(code, "", false);
  finish();
}

void WebSocketConnection::onClosed() {
  // For example, a close frame with 4000 and "bye" gives a clean close with those values. No frame
  // (code 0) gives an error, then 1006. An earlier error signal with a code gives an error, then
  // that code, unclean.
  uint16_t code = soup_websocket_connection_get_close_code(connection_);
  const char* reason = soup_websocket_connection_get_close_data(connection_);
  // No close frame came (code 0): the connection was dropped.
  if (code == 0 || failed_) {
    sink_.error(!errorText_.empty() ? errorText_ : "the connection closed without a closing handshake");
    sink_.close(code == 0 ? kAbnormalClosure : code, code == 0 || reason == nullptr ? "" : reason, false);
  } else {
    sink_.close(code, reason != nullptr ? reason : "", true);
  }
  finish();
}

void WebSocketConnection::send(bool binary, const SharedBytes& data) {
  // Dropped unless open: before the open and after the closing began, the bytes only count in
  // `queued`.
  if (connection_ == nullptr || soup_websocket_connection_get_state(connection_) != SOUP_WEBSOCKET_STATE_OPEN) return;
  GBytes* bytes = data.ref();
  soup_websocket_connection_send_message(connection_, binary ? SOUP_WEBSOCKET_DATA_BINARY : SOUP_WEBSOCKET_DATA_TEXT,
                                         bytes);
  // Drops the extra reference taken for the call.
  g_bytes_unref(bytes);
}

void WebSocketConnection::close(uint16_t code, const std::string& reason) {
  if (finished_) return;
  if (connection_ == nullptr) {
    // Before the open, the step in progress is cancelled and the connection fails now (error, then
    // 1006). The cancelled callback then finds finished_ set.
    g_cancellable_cancel(cancellable_);
    return fail("the connection was closed before it was open");
  }
  // Already closing or closed: a second close does nothing.
  if (soup_websocket_connection_get_state(connection_) != SOUP_WEBSOCKET_STATE_OPEN) return;
  // Code 0 is mapped to SOUP_WEBSOCKET_CLOSE_NO_STATUS.
  gushort sent = code == 0 ? static_cast<gushort>(SOUP_WEBSOCKET_CLOSE_NO_STATUS) : code;
  soup_websocket_connection_close(connection_, sent, reason.empty() ? nullptr : reason.c_str());
}

void WebSocketConnection::abandon() {
  if (finished_) return;
  abandoned_ = true;
  g_cancellable_cancel(cancellable_);
  if (connection_ != nullptr) {
    g_signal_handlers_disconnect_by_data(connection_, this);
    if (soup_websocket_connection_get_state(connection_) == SOUP_WEBSOCKET_STATE_OPEN) {
      // GOING_AWAY, so the server sees the client leave. With the handlers disconnected, the
      // delegate hears nothing of it.
      soup_websocket_connection_close(connection_, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    }
  }
  // Without a stream or a connection the connect is still in flight. It ends cancelled, and fail()
  // then finishes without reporting because abandoned_ is set.
  if (base_ != nullptr || connection_ != nullptr) finish();
  // Otherwise the connect in progress ends cancelled and finishes.
}

void WebSocketConnection::fail(const std::string& text) {
  if (finished_) return;
  if (!abandoned_) {
    sink_.error(text);
    sink_.close(kAbnormalClosure, "", false);
  }
  finish();
}

void WebSocketConnection::finish() {
  if (finished_) return;
  finished_ = true;
  destroySource(readSource_);
  if (connection_ != nullptr) g_signal_handlers_disconnect_by_data(connection_, this);
  // libsoup waits on the input no more (held, or stopped at a fault): it
  // sees the end and lets go of its connection.
  if (counting_ != nullptr) endCountingInput(counting_);
  closeBase();
  // done() can erase this connection from the Engine and destroy it. The sink is moved to a local
  // so the callback outlives this, and no member is touched after it.
  Sink sink = std::move(sink_);
  sink.done();
}

// Closes the TCP (or TLS) connection now, whatever libsoup still has queued.
void WebSocketConnection::closeBase() {
  if (base_ == nullptr || g_io_stream_is_closed(base_)) return;
  g_io_stream_close_async(
      base_, G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        g_io_stream_close_finish(G_IO_STREAM(source), result, nullptr);
      },
      nullptr);
}

}  // namespace quorin::web
