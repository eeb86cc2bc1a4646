#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "web/shared_bytes.h"

namespace quorin::web {

// Header fields in order; a name may appear more than once.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The largest response body the engine takes, counted after content
// decoding (a gzip body is bounded by what it inflates to): one byte more
// fails the request. The script's text of a body this large is one string
// the engine can hold (JavaScriptCore's strings end at 2^31 - 1 units), and
// decoding it is one bounded step, well inside the stop's grace period.
inline constexpr size_t kMaxResponseBodyBytes = size_t{256} << 20;
// What a body nobody has asked for yet is read ahead into: once this much
// is in, the socket is left unread (the server waits) until readBody().
inline constexpr size_t kBodyReadAheadBytes = size_t{1} << 20;

// Names one request of an HttpClient; never 0, never reused by that client.
using RequestId = uint64_t;

// One request as the script made it.
struct RequestOptions {
  std::string method = "GET";
  // The URL's serialisation (as the URL parser gives it): http:, https: or
  // data:; any other scheme fails the request (kind Unsupported).
  std::string url;
  // Sent as given, in order, except those the engine owns: Host,
  // Content-Length, Connection, Keep-Alive, Transfer-Encoding, TE, Trailer,
  // Upgrade (dropped). libsoup adds Accept-Encoding and User-Agent when absent.
  HeaderList headers;
  // Sent when not empty, and always (maybe empty) for POST and PUT, as Fetch
  // sends "Content-Length: 0" for those.
  SharedBytes body;
  // For the whole request, response body included; 0 is none.
  uint32_t timeoutMs = 0;
  // When true, up to 20 redirects are followed as Fetch follows them (303,
  // and 301/302 of a POST, become a GET without body; Authorization is
  // dropped across origins); a 21st fails the request. When false, the 3xx
  // response is delivered as it came.
  bool followRedirects = true;
  // When true, the body is read only kBodyReadAheadBytes ahead until the
  // starter asks for it (HttpClient::readBody); otherwise read whole at once.
  bool bodyOnDemand = false;
};

// The response's status line and header fields.
struct ResponseHead {
  int status = 0;
  std::string statusText;
  // The URL of the last request made (after redirects), without fragment.
  std::string url;
  bool redirected = false;
  // As libsoup gives them: every field, several of one name kept apart, not
  // necessarily in the order they came (the standards' views sort them).
  HeaderList headers;
};

enum class RequestErrorKind {
  Network,      // no connection, TLS not trusted, a bad response, too many
                // redirects, the connection closed before the body's end,
                // a body over kMaxResponseBodyBytes
  Timeout,      // RequestOptions::timeoutMs passed
  Unsupported,  // a scheme other than http:, https:, data:
};

struct RequestError {
  RequestErrorKind kind = RequestErrorKind::Network;
  std::string message;  // for logs and the trace, not for the script to parse
};

// What one request tells its starter. Every call runs through the client's
// Poster (the JavaScript thread), at most one of each, in this order:
// didReceiveResponse then didReceiveBody or didFail (a failure after the
// response began: a timeout, a body cut short); or didFail alone. Nothing
// runs after HttpClient::cancel() of the request or cancelAll().
class RequestDelegate {
 public:
  virtual ~RequestDelegate() = default;
  virtual void didReceiveResponse(ResponseHead head) = 0;
  // The whole body, once, in one buffer.
  virtual void didReceiveBody(SharedBytes body) = 0;
  virtual void didFail(RequestError error) = 0;
};

// The tracing hook. Called on the client's Poster thread: at the start of
// each request, then once at its end (the request's own URL, as given to
// start()): the response's status when a response came, otherwise the
// failure's text ("aborted" for a cancelled one).
class NetworkTraceObserver {
 public:
  virtual ~NetworkTraceObserver() = default;
  virtual void requestStarted(const std::string& method, const std::string& url) = 0;
  virtual void responseReceived(const std::string& url, int status) = 0;
  virtual void requestFailed(const std::string& url, const std::string& error) = 0;
};

}  // namespace quorin::web
