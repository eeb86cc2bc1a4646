#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "web/glib_support.h"
#include "web/http_types.h"
#include "web/tls_trust.h"

namespace quorin::web {

// One request on the network thread: a data: URL decoded, or the HTTP
// exchange through libsoup with Fetch's redirects, the timeout and the body
// read into one buffer. Network thread only: made, started, cancelled and
// destroyed there; its sink's functions are called there too, at most one
// of `fail` or `body` after at most one `head`, then `done` once, last. A
// body that is whole at its first read brings its head along (`body` with
// the head, no `head` before): one hop to the caller instead of two.
class HttpTransfer : public std::enable_shared_from_this<HttpTransfer> {
 public:
  struct Sink {
    std::function<void(ResponseHead)> head;
    std::function<void(std::optional<ResponseHead>, SharedBytes)> body;
    std::function<void(RequestError)> fail;
    std::function<void()> done;
  };

  HttpTransfer(SoupSession* session, const TlsTrust& trust, RequestOptions outgoing, Sink sink);
  ~HttpTransfer();
  HttpTransfer(const HttpTransfer&) = delete;
  HttpTransfer& operator=(const HttpTransfer&) = delete;

  void start();
  // The body is wanted (RequestOptions::bodyOnDemand): read on to its end.
  void readBody();
  // Stops the exchange and closes its connection; only `done` follows.
  void cancel();

 private:
  void startDataUrl();
  // Closes the stream of a body paused unread so that libsoup drops its
  // connection.
  void closePaused();
  void sendHop();
  void onSent(GAsyncResult* result);
  // Drops the current hop's message.
  void releaseMessage();
  // libsoup's "authenticate" signal of the current hop's message.
  static gboolean onAuthenticate(SoupMessage* message, SoupAuth* auth, gboolean retrying, gpointer self);
  bool followRedirect(GInputStream* stream);
  void startBody(GInputStream* stream);
  // Reads what libsoup already holds, without waiting and without a turn of
  // the main loop: the count, 0 at the end, -1 on an error (in `error`), or
  // kWouldBlock when nothing is there yet (then the read goes asynchronous).
  static constexpr gssize kWouldBlock = -2;
  gssize readReady(uint8_t* into, size_t size, GError** error);
  void readFirst();
  void onFirstRead(GAsyncResult* result);
  void firstReadDone(gssize count, GError* error);
  // Hands the head held back for the first read to the sink, if any.
  void flushHead();
  void readMore();
  void onRead(GAsyncResult* result);
  void completeBody();
  void fail(RequestErrorKind kind, std::string message);
  // A body read that failed: a timeout when the transfer timed out, else
  // the connection's end before the body's. Takes `error`.
  void failBodyRead(GError* error);
  void finish();
  // A new strong reference for an asynchronous call's user data.
  void* retain() { return newCallbackOwner(shared_from_this()); }

  SoupSession* const session_;
  const TlsTrust trust_;
  RequestOptions outgoing_;
  Sink sink_;
  std::string url_;  // of the current hop
  // The current hop's user name and password (decoded), maybe empty.
  std::pair<std::string, std::string> credentials_;
  int redirects_ = 0;
  GCancellable* const cancellable_;
  GSource* timeout_ = nullptr;
  bool timedOut_ = false;
  bool cancelled_ = false;
  bool finished_ = false;
  SoupMessage* message_ = nullptr;
  GInputStream* stream_ = nullptr;
  // The response's head until it goes to the sink (with the body, when the
  // first read brings all of it); the announced length, or -1.
  std::optional<ResponseHead> head_;
  goffset announcedLength_ = -1;
  // The body so far: one g_malloc'd buffer, grown in place.
  uint8_t* buffer_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  size_t requested_ = 0;
  // Whether the body is read to its end (else only read ahead), and whether
  // reading waits for readBody().
  bool wanted_ = false;
  bool paused_ = false;
};

}  // namespace quorin::web
