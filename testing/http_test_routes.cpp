/*
 * Registers the HTTP routes that network tests and benchmarks call on a LocalHttpServer. Each
 * route is a handler that builds its libsoup response from the request path, headers and body.
 * Numeric routes read the decimal that follows their prefix. Most routes answer at once.
 * /truncated instead writes raw bytes on a stolen connection, and /slow and /stall keep their
 * message alive with a 20 ms timer on the server thread's context. Those two share the caller's
 * RouteCounters with /arrived, which reports how many have come in, so the counters must outlive
 * the server's use of these handlers.
 */
#include "testing/http_test_routes.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace quorin::web::testing {

namespace {

// Parses the decimal right after `prefix`, so the path must begin with it. strtoull stops at the
// first non-digit and gives 0 when no digit leads: "/bytes/12x" gives 12, and "/bytes/" gives 0.
size_t numberAfter(const std::string& path, const std::string& prefix) {
  return static_cast<size_t>(std::strtoull(path.c_str() + prefix.size(), nullptr, 10));
}

// Sets only the status and a single Location, replacing any earlier one, and leaves the body
// empty. The location is sent as given, so a relative one resolves against the request URL.
void redirectTo(SoupServerMessage* message, guint status, const char* location) {
  soup_server_message_set_status(message, status, nullptr);
  soup_message_headers_replace(soup_server_message_get_response_headers(message), "Location", location);
}

void echo(SoupServerMessage* message) {
  SoupMessageHeaders* request = soup_server_message_get_request_headers(message);
  SoupMessageHeaders* response = soup_server_message_get_response_headers(message);
  soup_message_headers_append(response, "X-Method", soup_server_message_get_method(message));
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, request);
  const char* name = nullptr;
  const char* value = nullptr;
  // Echoes only fields whose names start with "x-" in any case, plus Authorization, each under
  // "Echo-" and the name as received. For example, "X-Trace: 7" comes back as "Echo-X-Trace: 7".
  // Appending keeps repeated request fields as separate entries.
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    if (g_ascii_strncasecmp(name, "x-", 2) == 0 || g_ascii_strcasecmp(name, "authorization") == 0) soup_message_headers_append(response, ("Echo-" + std::string(name)).c_str(), value);
  }
  // Two appends rather than a replace, so the response carries X-Multi twice.
  soup_message_headers_append(response, "X-Multi", "one");
  soup_message_headers_append(response, "X-Multi", "two");
  const char* type = soup_message_headers_get_one(request, "Content-Type");
  SoupMessageBody* body = soup_server_message_get_request_body(message);
  // Flattens the body into one contiguous buffer. SOUP_MEMORY_COPY below copies it, so the
  // response does not depend on `bytes`, which is released at scope end.
  g_autoptr(GBytes) bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const void* data = g_bytes_get_data(bytes, &size);
  soup_server_message_set_status(message, 200, nullptr);
  // Content-Type falls back to application/octet-stream when the request had none.
  soup_server_message_set_response(message, type ? type : "application/octet-stream", SOUP_MEMORY_COPY,
                                   static_cast<const char*>(data), size);
}

// Writes a response by hand on the stolen connection, stopping short.
void truncated(SoupServerMessage* message) {
  // After the steal, libsoup no longer handles this message, so the status line and headers are
  // written here by hand. The stream reference is released at scope end.
  g_autoptr(GIOStream) stream = soup_server_message_steal_connection(message);
  // Content-Length claims 1000 bytes but only 100 follow. The close below ends the connection 900
  // bytes short, so the client sees its body end early.
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nContent-Type: text/plain\r\n\r\n" + std::string(100, 'x');
  g_output_stream_write_all(g_io_stream_get_output_stream(stream), head.data(), head.size(), nullptr, nullptr, nullptr);
  g_io_stream_close(stream, nullptr, nullptr);
}

// Watches a /slow or /stall message every 20 ms until its client leaves
// (a peek at its socket reads the end of the stream), counting that; /slow
// also sends a chunk each time.
struct Watch {
  // message and socket each hold a reference taken in watch and dropped in the source's destroy
  // callback, so both outlive the handler's return.
  SoupServerMessage* message;
  GSocket* socket;
  RouteCounters* counters;
  // True for /slow: each tick appends a chunk and sends it.
  bool ticks;
};

// MSG_PEEK leaves any bytes the client sent for libsoup to read, and MSG_DONTWAIT keeps the check
// from blocking the server thread. A return of 0 is an orderly close, and EAGAIN or EWOULDBLOCK
// means the connection is open with nothing to read. Any other error, such as a reset, counts as
// gone.
bool clientLeft(GSocket* socket) {
  char byte = 0;
  ssize_t count = ::recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return count == 0 || (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

void watch(SoupServerMessage* message, RouteCounters* counters, bool ticks) {
  // Counted before the timer exists, so /arrived includes this request as soon as the handler has
  // run.
  counters->arrived.fetch_add(1);
  auto* state = new Watch{SOUP_SERVER_MESSAGE(g_object_ref(message)),
                          G_SOCKET(g_object_ref(soup_server_message_get_socket(message))), counters, ticks};
  // On the server thread's context (g_timeout_add would pick the global one).
  g_autoptr(GSource) timer = g_timeout_source_new(20);
  // Each 20 ms tick first checks the client. If it has left, the tick counts an abort and returns
  // G_SOURCE_REMOVE, which ends the source and runs the destroy callback below.
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Watch*>(data);
        if (clientLeft(w->socket)) {
          w->counters->aborted.fetch_add(1);
          return G_SOURCE_REMOVE;
        }
        if (w->ticks) {
          // SOUP_MEMORY_STATIC avoids copying the literal, and unpausing lets libsoup write the
          // new chunk. With ticks off (/stall), the message stays paused and nothing more is sent.
          soup_message_body_append(soup_server_message_get_response_body(w->message), SOUP_MEMORY_STATIC, "tick\n", 5);
          soup_server_message_unpause(w->message);
        }
        return G_SOURCE_CONTINUE;
      },
      state,
      [](gpointer data) {
        // Runs when the source is removed, dropping the references taken in watch and freeing the
        // state.
        auto* w = static_cast<Watch*>(data);
        g_object_unref(w->socket);
        g_object_unref(w->message);
        delete w;
      });
  // The attached context holds its own reference, so releasing `timer` at scope end does not stop
  // the ticks.
  g_source_attach(timer, g_main_context_get_thread_default());
}

void slow(SoupServerMessage* message, RouteCounters* counters) {
  soup_server_message_set_status(message, 200, nullptr);
  // Chunked encoding means no Content-Length. The first "tick\n" is queued now and the body is
  // never completed, so the response runs until the client leaves.
  soup_message_headers_set_encoding(soup_server_message_get_response_headers(message), SOUP_ENCODING_CHUNKED);
  soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_STATIC, "tick\n", 5);
  watch(message, counters, true);
}

// What libsoup's multipart parser reads from the request body.
void describeForm(SoupServerMessage* message) {
  SoupMessageHeaders* request = soup_server_message_get_request_headers(message);
  g_autoptr(GBytes) bytes = soup_message_body_flatten(soup_server_message_get_request_body(message));
  // Null when the request is not multipart or its body does not parse; that case yields the single
  // text "not multipart".
  SoupMultipart* multipart = soup_multipart_new_from_message(request, bytes);
  std::string out = multipart ? "" : "not multipart";
  for (int i = 0; multipart && i < soup_multipart_get_length(multipart); ++i) {
    SoupMessageHeaders* headers = nullptr;
    GBytes* body = nullptr;
    soup_multipart_get_part(multipart, i, &headers, &body);
    g_autofree char* disposition = nullptr;
    g_autoptr(GHashTable) parameters = nullptr;
    const char* name = nullptr;
    const char* filename = nullptr;
    // name and filename come from the Content-Disposition parameters. A part without that header,
    // or without one of the parameters, prints "-" in its place.
    if (soup_message_headers_get_content_disposition(headers, &disposition, &parameters)) {
      name = static_cast<const char*>(g_hash_table_lookup(parameters, "name"));
      filename = static_cast<const char*>(g_hash_table_lookup(parameters, "filename"));
    }
    const char* type = soup_message_headers_get_content_type(headers, nullptr);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    // The body is taken with its length, so NUL bytes inside it survive. For example, field "a"
    // with body "hi" and no filename or type gives the line "a|-|-|hi".
    out += std::string(name ? name : "-") + "|" + (filename ? filename : "-") + "|" + (type ? type : "-") + "|" +
           std::string(data ? data : "", size) + "\n";
  }
  if (multipart) soup_multipart_free(multipart);
  soup_server_message_set_status(message, 200, nullptr);
  soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_COPY, out.data(), out.size());
}

}  // namespace

// Byte i is i % 251, so the pattern repeats every 251 bytes; byte 300 is 49. The initial NUL fill
// is always overwritten.
std::string patternBytes(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

void installTestRoutes(LocalHttpServer& server, RouteCounters& counters) {
  // The /slow, /stall and /arrived lambdas capture this pointer, so `counters` must stay alive
  // while the server can still call them.
  RouteCounters* seen = &counters;
  server.handle("/echo", [](SoupServerMessage* message, const std::string&) { echo(message); });
  server.handle("/form", [](SoupServerMessage* message, const std::string&) { describeForm(message); });
  server.handle("/status/", [](SoupServerMessage* message, const std::string& path) {
    // Any decimal becomes the status as is: "/status/404" answers 404 with the body "status 404".
    auto status = static_cast<guint>(numberAfter(path, "/status/"));
    std::string text = "status " + std::to_string(status);
    soup_server_message_set_status(message, status, nullptr);
    soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_COPY, text.data(), text.size());
  });
  server.handle("/redirect/", [](SoupServerMessage* message, const std::string& path) {
    // Counts down. "/redirect/3" answers 302 with Location "2", which resolves to /redirect/2, and
    // so on until /redirect/0 answers 200 "arrived" after three redirects.
    size_t left = numberAfter(path, "/redirect/");
    if (left == 0) {
      soup_server_message_set_status(message, 200, nullptr);
      soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "arrived", 7);
      return;
    }
    redirectTo(message, 302, std::to_string(left - 1).c_str());
  });
  // Always redirects to itself, so a client that follows redirects never reaches a final response.
  server.handle("/loop", [](SoupServerMessage* message, const std::string&) { redirectTo(message, 302, "/loop"); });
  // Both routes lead to /echo, whose X-Method shows what the client sent next. Under HTTP, a 303
  // is followed with GET, and a 307 with the same method and body.
  server.handle("/see-other", [](SoupServerMessage* message, const std::string&) { redirectTo(message, 303, "/echo"); });
  server.handle("/temporary", [](SoupServerMessage* message, const std::string&) { redirectTo(message, 307, "/echo"); });
  // set_response gives the body a known length; "/bytes/0" answers with an empty body.
  server.handle("/bytes/", [](SoupServerMessage* message, const std::string& path) {
    std::string bytes = patternBytes(numberAfter(path, "/bytes/"));
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY, bytes.data(), bytes.size());
  });
  server.handle("/chunked/", [](SoupServerMessage* message, const std::string& path) {
    std::string bytes = patternBytes(numberAfter(path, "/chunked/"));
    soup_server_message_set_status(message, 200, nullptr);
    soup_message_headers_set_encoding(soup_server_message_get_response_headers(message), SOUP_ENCODING_CHUNKED);
    SoupMessageBody* body = soup_server_message_get_response_body(message);
    // Appends the bytes in pieces of at most 70000: N=150000 gives 70000, 70000 and 10000.
    // soup_message_body_complete then closes the chunked body.
    for (size_t at = 0; at < bytes.size(); at += 70000) {
      soup_message_body_append(body, SOUP_MEMORY_COPY, bytes.data() + at, std::min<size_t>(70000, bytes.size() - at));
    }
    soup_message_body_complete(body);
  });
  server.handle("/gzip/", [](SoupServerMessage* message, const std::string& path) {
    std::string bytes = patternBytes(numberAfter(path, "/gzip/"));
    // Compresses all N bytes in memory. The splice pulls `plain` through the gzip converter into a
    // growable memory stream, and level -1 is zlib's default. CLOSE_SOURCE closes the converter
    // stream when the splice ends.
    g_autoptr(GZlibCompressor) compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1);
    g_autoptr(GInputStream) plain =
        g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
    g_autoptr(GInputStream) packed = g_converter_input_stream_new(plain, G_CONVERTER(compressor));
    g_autoptr(GOutputStream) out = g_memory_output_stream_new_resizable();
    g_output_stream_splice(out, packed, G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE, nullptr, nullptr);
    g_output_stream_close(out, nullptr, nullptr);
    g_autoptr(GBytes) compressed = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(out));
    soup_server_message_set_status(message, 200, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    // The body is the compressed bytes; Content-Encoding tells the client to inflate them.
    soup_message_headers_replace(headers, "Content-Encoding", "gzip");
    soup_message_headers_replace(headers, "Content-Type", "application/octet-stream");
    soup_message_body_append_bytes(soup_server_message_get_response_body(message), compressed);
  });
  server.handle("/basic-auth", [](SoupServerMessage* message, const std::string&) {
    const char* given = soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Authorization");
    // User "user", password "se cret".
    if (given == nullptr || std::string(given) != "Basic dXNlcjpzZSBjcmV0") {
      soup_server_message_set_status(message, 401, nullptr);
      soup_message_headers_replace(soup_server_message_get_response_headers(message), "WWW-Authenticate",
                                   "Basic realm=\"test\"");
      soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "who are you", 11);
      return;
    }
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "welcome", 7);
  });
  server.handle("/peer", [](SoupServerMessage* message, const std::string&) {
    GSocketAddress* peer = soup_server_message_get_remote_address(message);
    // The port of the client's end of this connection, or "none" when libsoup gives no remote
    // address.
    const std::string port =
        peer != nullptr ? std::to_string(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(peer))) : "none";
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_COPY, port.data(), port.size());
  });
  server.handle("/truncated", [](SoupServerMessage* message, const std::string&) { truncated(message); });
  server.handle("/slow", [seen](SoupServerMessage* message, const std::string&) { slow(message, seen); });
  server.handle("/arrived", [seen](SoupServerMessage* message, const std::string&) {
    // Read from the atomic that the /slow and /stall handlers increment.
    const std::string count = std::to_string(seen->arrived.load());
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_COPY, count.data(), count.size());
  });
  server.handle("/stall", [seen](SoupServerMessage* message, const std::string&) {
    // Pausing stops libsoup from sending any response. watch never unpauses it here, so the
    // request ends only when the client leaves.
    soup_server_message_pause(message);
    watch(message, seen, false);
  });
}

}  // namespace quorin::web::testing
