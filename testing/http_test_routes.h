#pragma once

#include <atomic>
#include <cstdint>

#include "testing/local_http_server.h"

namespace quorin::web::testing {

// What the routes saw, read by the test thread.
struct RouteCounters {
  // /slow and /stall requests that reached the server.
  std::atomic<int> arrived{0};
  // /slow and /stall requests whose client went away (the connection
  // closed) before the response's end.
  std::atomic<int> aborted{0};
  // Bytes of /endless bodies the server's socket has taken.
  std::atomic<uint64_t> endlessWritten{0};
  // /endless bodies whose client went away (a write failed).
  std::atomic<int> endlessLeft{0};
};

// The HTTP routes the network tests and benchmarks use:
//   /echo            200; the request body back, the method in X-Method, each
//                    request field X-Name (and Authorization) back as
//                    Echo-X-Name (Echo-Authorization), two X-Multi
//                    fields ("one", "two"), the request's Content-Type
//   /status/N        status N, body "status N"
//   /redirect/N      302 to redirect/N-1 (relative), /redirect/0 is 200
//   /loop            302 to itself
//   /see-other       303 to /echo;  /temporary  307 to /echo
//   /bytes/N         N bytes, byte i is i % 251, with Content-Length
//   /chunked/N       the same bytes in chunked encoding
//   /gzip/N          the same bytes gzip-compressed, Content-Encoding: gzip
//                    (with the compressed length)
//   /basic-auth      200 "welcome" for user "user", password "se cret"
//                    (Basic); otherwise 401 with a Basic challenge
//   /peer            200; the client's port (its connection), as decimal text
//   /claims/N        announces N bytes (Content-Length), sends 100, closes
//   /truncated       announces 1000 bytes, sends 100, closes the connection
//   /slow            headers at once, then a chunk every 20 ms until the
//                    client leaves
//   /stall           never answers
//   /arrived         200; how many /slow and /stall requests have arrived,
//                    as decimal text (a script waits for its own this way)
//   /endless         200, no length, Connection: close: pattern bytes
//                    written as fast as the socket takes them, for ever (the
//                    count in endlessWritten), until the client leaves
//   /gzip-zeros/N    N zero bytes gzip-compressed, Content-Encoding: gzip
//                    (a bomb: 256 MiB inflate from about 250 KiB)
//   /form            200; a multipart/form-data body read by libsoup's
//                    parser, one line per part: name|filename|type|body
//                    (a missing parameter as "-"), or "not multipart"
void installTestRoutes(LocalHttpServer& server, RouteCounters& counters);

// The bytes of /bytes/N.
std::string patternBytes(size_t size);

}  // namespace quorin::web::testing
