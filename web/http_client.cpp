/*
 * Runs each request's transfer on the network thread and delivers its results on the Poster's
 * thread, where a per-client table of open requests decides whether a result still counts. start()
 * records the request in Caller, then posts a task that builds an HttpTransfer whose sink sends
 * each result back through the Poster. A result reaches its delegate only if the Caller still
 * exists and still holds that id. cancel(), cancelAll() and the destructor first remove ids on the
 * Caller side, then post the stopping of transfers to the network thread. Weak pointers let queued
 * results and transfers outlive either side without acting on it.
 */
#include "web/http_client.h"

#include <unordered_map>
#include <utility>
#include <vector>

#include "web/http_transfer.h"

namespace quorin::web {

// The Poster thread's side: the open requests of this generation. A result
// whose request is no longer here (cancelled, or the client gone) is dropped
// where it lands, on this thread, so none runs after cancel().
struct HttpClient::Caller {
  // One started request; `responded` turns true once a head is delivered, so a later failure or
  // forget() reports to the observer only when no response came.
  struct Open {
    std::shared_ptr<RequestDelegate> delegate;
    std::string url;
    bool responded = false;
  };

  explicit Caller(Poster p) : poster(std::move(p)) {}

  // The open request `id`, or null.
  Open* find(RequestId id) {
    auto it = open.find(id);
    return it == open.end() ? nullptr : &it->second;
  }

  void deliverHead(RequestId id, ResponseHead head) {
    Open* request = find(id);
    if (request == nullptr) return;
    request->responded = true;
    if (observer != nullptr) observer->responseReceived(request->url, head.status);
    std::shared_ptr<RequestDelegate> delegate = request->delegate;  // lives through a cancel() inside the call
    delegate->didReceiveResponse(std::move(head));
  }

  void deliverBody(RequestId id, SharedBytes body) {
    Open* request = find(id);
    if (request == nullptr) return;
    // The delegate is copied out before erase() destroys the Open holding it; the request is
    // closed before the delegate runs, so a cancel() from inside the call finds nothing.
    std::shared_ptr<RequestDelegate> delegate = request->delegate;
    open.erase(id);
    delegate->didReceiveBody(std::move(body));
  }

  void deliverFailure(RequestId id, RequestError error) {
    Open* request = find(id);
    if (request == nullptr) return;
    if (!request->responded && observer != nullptr) observer->requestFailed(request->url, error.message);
    std::shared_ptr<RequestDelegate> delegate = request->delegate;
    open.erase(id);
    delegate->didFail(std::move(error));
  }

  // Closes the request with no delegate call; erasing it destroys the delegate.
  void forget(RequestId id) {
    Open* request = find(id);
    if (request == nullptr) return;
    if (!request->responded && observer != nullptr) observer->requestFailed(request->url, "aborted");
    open.erase(id);
  }

  const Poster poster;
  std::unordered_map<RequestId, Open> open;
  // Each start() takes the next id, so ids are not reused within one client.
  RequestId nextId = 1;
  NetworkTraceObserver* observer = nullptr;
};

// The network thread's side: the transfers in flight.
struct HttpClient::Engine {
  explicit Engine(Network& n) : network(n) {}

  void cancel(RequestId id) {
    auto it = transfers.find(id);
    if (it != transfers.end()) it->second->cancel();
  }
  void readBody(RequestId id) {
    auto it = transfers.find(id);
    if (it != transfers.end()) it->second->readBody();
  }
  void cancelAll() {
    // Pointers are copied first so that a transfer leaving `transfers` while it cancels cannot
    // disturb the loop.
    std::vector<std::shared_ptr<HttpTransfer>> all;
    for (auto& [id, transfer] : transfers) all.push_back(transfer);
    for (auto& transfer : all) transfer->cancel();
  }

  Network& network;
  std::unordered_map<RequestId, std::shared_ptr<HttpTransfer>> transfers;
};

HttpClient::HttpClient(Network& network, Poster poster)
    : network_(network), caller_(std::make_shared<Caller>(std::move(poster))), engine_(std::make_shared<Engine>(network)) {}

HttpClient::~HttpClient() {
  // Destroys every delegate now; any result still queued then finds no Caller once the reset below
  // drops it.
  caller_->open.clear();
  caller_.reset();  // results still on their way find no caller
  network_.thread().post([engine = engine_] { engine->cancelAll(); });
}

RequestId HttpClient::start(RequestOptions outgoing, std::unique_ptr<RequestDelegate> delegate) {
  RequestId id = caller_->nextId++;
  caller_->open.emplace(id, Caller::Open{std::move(delegate), outgoing.url, false});
  if (caller_->observer != nullptr) caller_->observer->requestStarted(outgoing.method, outgoing.url);

  std::weak_ptr<Caller> weakCaller = caller_;
  Poster poster = caller_->poster;
  std::weak_ptr<Engine> weakEngine = engine_;
  // The Engine is held strongly so the task can run after the client is gone. The sink holds it
  // only weakly, since the Engine's map owns the transfer that owns the sink.
  network_.thread().post([engine = engine_, weakEngine, weakCaller, poster, id, outgoing = std::move(outgoing)]() mutable {
    // Each result crosses to the Poster thread and finds its request there.
    auto toCaller = [weakCaller, poster](std::function<void(Caller&)> task) {
      poster([weakCaller, task = std::move(task)] {
        if (std::shared_ptr<Caller> caller = weakCaller.lock()) task(*caller);
      });
    };
    HttpTransfer::Sink sink{
        [toCaller, id](ResponseHead head) {
          toCaller([id, head = std::move(head)](Caller& caller) mutable { caller.deliverHead(id, std::move(head)); });
        },
        [toCaller, id](std::optional<ResponseHead> head, SharedBytes body) {
          toCaller([id, head = std::move(head), body = std::move(body)](Caller& caller) mutable {
            if (head) caller.deliverHead(id, std::move(*head));
            caller.deliverBody(id, std::move(body));
          });
        },
        [toCaller, id](RequestError error) {
          toCaller([id, error = std::move(error)](Caller& caller) mutable { caller.deliverFailure(id, std::move(error)); });
        },
        [weakEngine, id] {
          if (std::shared_ptr<Engine> owner = weakEngine.lock()) owner->transfers.erase(id);
        },
    };
    auto transfer = std::make_shared<HttpTransfer>(engine->network.session(), engine->network.trust(),
                                                   std::move(outgoing), std::move(sink));
    engine->transfers.emplace(id, transfer);
    transfer->start();
  });
  return id;
}

void HttpClient::cancel(RequestId id) {
  // Only a request still open on this side is cancelled, so a done or unknown id posts nothing.
  if (caller_->find(id) == nullptr) return;
  caller_->forget(id);
  network_.thread().post([engine = engine_, id] { engine->cancel(id); });
}

void HttpClient::readBody(RequestId id) {
  if (caller_->find(id) == nullptr) return;
  network_.thread().post([engine = engine_, id] { engine->readBody(id); });
}

void HttpClient::cancelAll() {
  // Ids are gathered first because forget() erases from `open`.
  std::vector<RequestId> ids;
  for (const auto& [id, request] : caller_->open) ids.push_back(id);
  for (RequestId id : ids) caller_->forget(id);
  network_.thread().post([engine = engine_] { engine->cancelAll(); });
}

size_t HttpClient::openCount() const { return caller_->open.size(); }

void HttpClient::setTraceObserver(NetworkTraceObserver* observer) { caller_->observer = observer; }

}  // namespace quorin::web
