/*
 * Builds a WebSocket opening handshake request with libsoup, renders it as raw HTTP text for a
 * connection the caller writes to itself, and checks the server's response head against it.
 * newHandshakeMessage must run first, because its request headers hold the Sec-WebSocket-Key that
 * verifyHandshakeResponse reads back from the same message.
 */
#include "web/websocket_handshake.h"

#include <algorithm>

#include "base/base64.h"

namespace quorin::web {

namespace {

// RFC 6455: the accept key is Base64(SHA-1(key + this GUID)).
constexpr const char* kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Feeds the key and then the GUID into one SHA-1 stream (length -1 means NUL-terminated) and
// Base64-encodes the 20-byte digest, giving a 28-character string to compare with the server's
// field.
std::string acceptKeyFor(const char* key) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA1);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(key), -1);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(kAcceptGuid), -1);
  guint8 digest[20];
  gsize length = sizeof digest;
  g_checksum_get_digest(checksum, digest, &length);
  g_checksum_free(checksum);
  return base64Encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace

SoupMessage* newHandshakeMessage(GUri* uri, const std::vector<std::string>& protocols) {
  bool secure = g_ascii_strcasecmp(g_uri_get_scheme(uri), "wss") == 0;
  // libsoup's message takes an http(s) URI, so only the scheme is replaced and the rest of the URI
  // is copied.
  GUri* http = soup_uri_copy(uri, SOUP_URI_SCHEME, secure ? "https" : "http", SOUP_URI_NONE);
  SoupMessage* message = soup_message_new_from_uri("GET", http);
  g_uri_unref(http);
  std::vector<char*> offered;
  // The pointers borrow the strings in `protocols`, which must outlive the call below; the
  // trailing null ends the array libsoup reads.
  for (const std::string& protocol : protocols) offered.push_back(const_cast<char*>(protocol.c_str()));
  offered.push_back(nullptr);
  // An empty list passes null rather than an array holding only the terminator.
  soup_websocket_client_prepare_handshake(message, nullptr, protocols.empty() ? nullptr : offered.data(), nullptr);
  return message;
}

std::string handshakeRequestText(SoupMessage* message) {
  GUri* uri = soup_message_get_uri(message);
  const char* path = g_uri_get_path(uri);
  std::string text = "GET ";
  // An empty path becomes "/", as the request line needs a target.
  text += (path != nullptr && *path != '\0') ? path : "/";
  if (const char* query = g_uri_get_query(uri)) {
    text += '?';
    text += query;
  }
  std::string host = g_uri_get_host(uri);
  // A host containing a colon is an IPv6 literal and needs brackets before any port, e.g. ::1 with
  // port 8080 gives "[::1]:8080".
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  int port = g_uri_get_port(uri);
  // g_uri_get_port returns -1 when the URI names no port, and then Host carries none.
  if (port != -1) host += ":" + std::to_string(port);
  text += " HTTP/1.1\r\nHost: " + host + "\r\n";
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_message_get_request_headers(message));
  const char* name = nullptr;
  const char* value = nullptr;
  // Each field is written in libsoup's order with one CRLF; the extra CRLF after the loop ends the
  // head.
  while (soup_message_headers_iter_next(&iter, &name, &value)) {
    text += name;
    text += ": ";
    text += value;
    text += "\r\n";
  }
  text += "\r\n";
  return text;
}

HandshakeVerdict verifyHandshakeResponse(SoupMessage* message, std::string_view responseHead,
                                         const std::vector<std::string>& protocols) {
  HandshakeVerdict verdict;
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  SoupHTTPVersion version = SOUP_HTTP_1_1;
  guint status = 0;
  char* reason = nullptr;
  bool parsed = soup_headers_parse_response(responseHead.data(), static_cast<int>(responseHead.size()), headers,
                                            &version, &status, &reason);
  // The header lookups run even if parsing failed, but their results are used only after the
  // parsed check below.
  const char* key = soup_message_headers_get_one(soup_message_get_request_headers(message), "Sec-WebSocket-Key");
  const char* accept = soup_message_headers_get_one(headers, "Sec-WebSocket-Accept");
  const char* protocol = soup_message_headers_get_one(headers, "Sec-WebSocket-Protocol");
  // Checks run in order and the first failure sets the only error, so accepted stays false unless
  // every check passes.
  if (!parsed) {
    verdict.error = "the server's answer is not HTTP";
  } else if (status != SOUP_STATUS_SWITCHING_PROTOCOLS) {
    verdict.error = "the server answered " + std::to_string(status) + " " + (reason ? reason : "") +
                    " instead of switching protocols";
  } else if (!soup_message_headers_header_equals(headers, "Upgrade", "websocket") ||
             !soup_message_headers_header_contains(headers, "Connection", "upgrade")) {
    verdict.error = "the server did not upgrade the connection to WebSocket";
  } else if (accept == nullptr || key == nullptr || acceptKeyFor(key) != accept) {
    verdict.error = "the server's Sec-WebSocket-Accept does not match the key";
  } else if (soup_message_headers_get_one(headers, "Sec-WebSocket-Extensions") != nullptr) {
    verdict.error = "the server chose an extension that was not offered";
  } else if (protocol != nullptr && std::find(protocols.begin(), protocols.end(), protocol) == protocols.end()) {
    verdict.error = std::string("the server chose the protocol \"") + protocol + "\", which was not offered";
  } else {
    verdict.accepted = true;
    verdict.protocol = protocol != nullptr ? protocol : "";
  }
  // The reason string and the parsed headers belong to this call and are released on every path.
  g_free(reason);
  soup_message_headers_unref(headers);
  return verdict;
}

}  // namespace quorin::web
