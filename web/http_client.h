#pragma once

#include <memory>

#include "web/http_types.h"
#include "web/network.h"

namespace quorin::web {

// The one native request engine under the script's fetch and
// XMLHttpRequest. The requests run on the network thread; their results
// come back through the Poster given here (the JavaScript thread).
//
// Threads: make, use and destroy the client on the Poster's thread (the
// JavaScript thread); every call below is for that thread only, and every
// delegate and observer call runs there. Destroying it cancels what is open.
class HttpClient {
 public:
  HttpClient(Network& network, Poster poster);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Starts a request; its outcome goes to `delegate` (never synchronously:
  // not before start() has returned). The URL is checked on the network
  // thread: a bad one is a didFail like any network failure.
  RequestId start(RequestOptions outgoing, std::unique_ptr<RequestDelegate> delegate);
  // Asks for the body of a request started with bodyOnDemand: it is read
  // to its end and delivered. Once is enough; an id that is done or unknown
  // is ignored.
  void readBody(RequestId id);
  // Stops the request and closes its connection (the server sees the client
  // leave); no delegate call of it runs after this returns. Its delegate is
  // destroyed here. An id that is done or unknown is ignored.
  void cancel(RequestId id);
  // cancel() of every open request: the generation ends (a reload, a stop)
  // and none of its callbacks runs in the next one.
  void cancelAll();
  // How many requests are open (started, not done, not cancelled).
  size_t openCount() const;

  // The tracing hook; null for none. Not owned; it outlives the client.
  void setTraceObserver(NetworkTraceObserver* observer);

 private:
  struct Caller;
  struct Engine;
  Network& network_;
  std::shared_ptr<Caller> caller_;  // the Poster thread's side
  std::shared_ptr<Engine> engine_;  // the network thread's side
};

}  // namespace quorin::web
