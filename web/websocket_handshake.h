#pragma once

#include <libsoup/soup.h>

#include <string>
#include <string_view>
#include <vector>

namespace quorin::web {

// The WebSocket opening handshake done by hand over a connection the client
// made itself, so that the bytes it writes afterwards can be counted.
// libsoup prepares the request's fields (the key among them); its verifier
// cannot be used, as it reads the status from a SoupMessage, and libsoup 3
// only lets a session set that (the property is read-only, the setter
// private), so the answer is checked here, by RFC 6455's rules.

// A GET message for `uri` (ws: or wss:, sent as http: or https:) carrying
// the handshake's request fields, offering `protocols` and no extension.
// A new reference.
SoupMessage* newHandshakeMessage(GUri* uri, const std::vector<std::string>& protocols);

// The request as it goes on the wire: request line, Host, the message's
// fields, the blank line.
std::string handshakeRequestText(SoupMessage* message);

struct HandshakeVerdict {
  bool accepted = false;
  std::string protocol;  // the server's choice, or empty
  std::string error;     // why it is refused
};

// Checks the server's answer (its head, through the blank line) against the
// request in `message`: status 101, "Upgrade: websocket", a Connection field
// holding "upgrade", the Sec-WebSocket-Accept the key calls for, no
// extension, and a protocol (if any) among those offered.
HandshakeVerdict verifyHandshakeResponse(SoupMessage* message, std::string_view responseHead,
                                         const std::vector<std::string>& protocols);

}  // namespace quorin::web
