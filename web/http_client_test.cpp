#include "web/http_client.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/run_loop.h"
#include "testing/manual_queue.h"
#include "testing/local_http_server.h"
#include "testing/network_test_support.h"
#include "testing/recording_delegate.h"
#include "testing/http_test_routes.h"

namespace quorin::web {
namespace {

using testing::RecordingDelegate;
using testing::RequestOutcome;

using testing::closedPort;
using testing::mainLoopPoster;
using testing::runFor;
using testing::runUntil;
using testing::runUntilSteady;

RequestOptions request(std::string method, std::string url, std::string body = {}) {
  RequestOptions outgoing;
  outgoing.method = std::move(method);
  outgoing.url = std::move(url);
  if (!body.empty()) outgoing.body = SharedBytes::fromString(std::move(body));
  return outgoing;
}

class RecordingObserver final : public NetworkTraceObserver {
 public:
  void requestStarted(const std::string& method, const std::string& url) override {
    records.push_back("request " + method + " " + url);
  }
  void responseReceived(const std::string& url, int status) override {
    records.push_back("response " + url + " " + std::to_string(status));
  }
  void requestFailed(const std::string& url, const std::string& error) override {
    records.push_back("failed " + url + " " + error);
  }
  std::vector<std::string> records;
};

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() { testing::installTestRoutes(server, counters); }

  std::shared_ptr<RequestOutcome> startRequest(RequestOptions outgoing, RequestId* id = nullptr) {
    auto outcome = std::make_shared<RequestOutcome>();
    RequestId started = client.start(std::move(outgoing), std::make_unique<RecordingDelegate>(outcome));
    if (id != nullptr) *id = started;
    return outcome;
  }
  std::shared_ptr<RequestOutcome> fetch(RequestOptions outgoing) {
    auto outcome = startRequest(std::move(outgoing));
    EXPECT_TRUE(runUntil([&] { return outcome->done(); })) << "no outcome";
    return outcome;
  }

  testing::RouteCounters counters;
  testing::LocalHttpServer server;
  Network network{TlsTrust::system()};
  HttpClient client{network, mainLoopPoster()};
};

// Each method with a text or binary body (or none) reaches the server as
// sent and comes back whole; the response fields and body are delivered in
// order, once.
TEST_F(HttpClientTest, MethodsAndBodiesGoBothWays) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  struct Case {
    const char* method;
    std::string body;
  };
  const Case cases[] = {{"GET", ""}, {"POST", "text body"}, {"PUT", binary}, {"DELETE", ""}, {"POST", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    auto outcome = fetch(request(c.method, server.url("/echo"), c.body));
    ASSERT_TRUE(outcome->head);
    EXPECT_EQ(outcome->head->status, 200);
    EXPECT_EQ(outcome->head->statusText, "OK");
    EXPECT_EQ(outcome->headerValues("X-Method"), std::vector<std::string>{c.method});
    EXPECT_EQ(outcome->bodyText(), c.body);
    EXPECT_EQ(outcome->calls, (std::vector<std::string>{"response", "body"}));
    EXPECT_FALSE(outcome->head->redirected);
    EXPECT_EQ(outcome->head->url, server.url("/echo"));
  }
  EXPECT_EQ(client.openCount(), 0u);
}

// Several values of one field travel apart in both directions; fields the
// engine owns (Host, Content-Length) are not taken from the script.
TEST_F(HttpClientTest, HeadersWithSeveralValuesGoBothWays) {
  RequestOptions outgoing = request("POST", server.url("/echo#frag"), "{\"a\":1}");
  outgoing.headers = {{"X-Multi-Req", "a"}, {"Content-Type", "application/json"}, {"x-multi-req", "b"},
                  {"Content-Length", "999"}, {"Host", "elsewhere.invalid"}};
  auto outcome = fetch(std::move(outgoing));
  ASSERT_TRUE(outcome->head);
  EXPECT_EQ(outcome->headerValues("Echo-X-Multi-Req"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(outcome->headerValues("X-Multi"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(outcome->headerValues("Content-Type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(outcome->bodyText(), "{\"a\":1}");
  EXPECT_EQ(outcome->head->url, server.url("/echo"));  // no fragment
}

// A header field a request line cannot carry fails the request instead of
// reaching the wire.
TEST_F(HttpClientTest, AnInvalidHeaderFieldFailsTheRequest) {
  for (const auto& [name, value] : HeaderList{{"X-Bad", "a\r\nInjected: 1"}, {"Bad Name", "v"}, {"", "v"}}) {
    RequestOptions outgoing = request("GET", server.url("/echo"));
    outgoing.headers = {{name, value}};
    auto outcome = fetch(std::move(outgoing));
    ASSERT_TRUE(outcome->error) << name;
    EXPECT_EQ(outcome->error->kind, RequestErrorKind::Network);
    EXPECT_FALSE(outcome->head);
  }
}

// 404 and 500 are responses, not failures.
TEST_F(HttpClientTest, ErrorStatusesAreResponses) {
  for (int status : {404, 500}) {
    auto outcome = fetch(request("GET", server.url("/status/" + std::to_string(status))));
    ASSERT_TRUE(outcome->head);
    EXPECT_EQ(outcome->head->status, status);
    EXPECT_EQ(outcome->head->statusText, status == 404 ? "Not Found" : "Internal Server Error");
    EXPECT_EQ(outcome->bodyText(), "status " + std::to_string(status));
    EXPECT_FALSE(outcome->error);
  }
}

// Twenty redirects are followed; the twenty-first fails, as does a loop.
TEST_F(HttpClientTest, FollowsTwentyRedirectsAndFailsTheTwentyFirst) {
  auto twenty = fetch(request("GET", server.url("/redirect/20")));
  ASSERT_TRUE(twenty->head);
  EXPECT_EQ(twenty->head->status, 200);
  EXPECT_TRUE(twenty->head->redirected);
  EXPECT_EQ(twenty->head->url, server.url("/redirect/0"));
  EXPECT_EQ(twenty->bodyText(), "arrived");

  for (const char* path : {"/redirect/21", "/loop"}) {
    auto failed = fetch(request("GET", server.url(path)));
    ASSERT_TRUE(failed->error) << path;
    EXPECT_EQ(failed->error->kind, RequestErrorKind::Network);
    EXPECT_FALSE(failed->head);
  }
}

// A 303 turns a POST into a GET without body or body fields; a 307 keeps
// method and body; with redirects off, the 3xx itself is the response.
TEST_F(HttpClientTest, RedirectsChangeTheMethodAsFetchDoes) {
  RequestOptions seeOther = request("POST", server.url("/see-other"), "payload");
  seeOther.headers = {{"Content-Type", "text/plain"}, {"X-Kept", "yes"}};
  auto get = fetch(std::move(seeOther));
  EXPECT_EQ(get->headerValues("X-Method"), std::vector<std::string>{"GET"});
  EXPECT_EQ(get->bodyText(), "");
  EXPECT_EQ(get->headerValues("Echo-X-Kept"), std::vector<std::string>{"yes"});
  EXPECT_EQ(get->headerValues("Content-Type"), std::vector<std::string>{"application/octet-stream"});

  auto post = fetch(request("POST", server.url("/temporary"), "payload"));
  EXPECT_EQ(post->headerValues("X-Method"), std::vector<std::string>{"POST"});
  EXPECT_EQ(post->bodyText(), "payload");
  EXPECT_TRUE(post->head->redirected);

  RequestOptions manual = request("GET", server.url("/redirect/3"));
  manual.followRedirects = false;
  auto raw = fetch(std::move(manual));
  ASSERT_TRUE(raw->head);
  EXPECT_EQ(raw->head->status, 302);
  EXPECT_EQ(raw->headerValues("Location"), std::vector<std::string>{"2"});
}

// Bodies of a known length (one buffer up front), of unknown length
// (grown as they come) and content-coded (decoded by libsoup as they are
// read: the announced length is not the body's) arrive whole, large and
// small (a small one is read by libsoup with its head).
TEST_F(HttpClientTest, BodiesArriveWhole) {
  for (size_t size : {size_t{8 * 1024 * 1024 + 17}, size_t{13}}) {
    for (const char* route : {"/bytes/", "/chunked/", "/gzip/"}) {
      auto outcome = fetch(request("GET", server.url(route + std::to_string(size))));
      ASSERT_TRUE(outcome->body) << route << size;
      EXPECT_EQ(outcome->body->size(), size) << route;
      EXPECT_TRUE(outcome->body->view() == testing::patternBytes(size)) << route << size;
    }
  }
}

// A server that closes the connection before the announced end of the body
// fails the request after its response began.
TEST_F(HttpClientTest, ABodyCutShortIsAFailure) {
  auto outcome = fetch(request("GET", server.url("/truncated")));
  ASSERT_TRUE(outcome->head);
  EXPECT_EQ(outcome->head->status, 200);
  ASSERT_TRUE(outcome->error);
  EXPECT_EQ(outcome->error->kind, RequestErrorKind::Network);
  EXPECT_EQ(outcome->calls, (std::vector<std::string>{"response", "fail"}));
}

// A connection refused, and schemes other than http:, https:, data:.
TEST_F(HttpClientTest, RefusedConnectionsAndOtherSchemesFail) {
  auto refused = fetch(request("GET", "http://127.0.0.1:" + std::to_string(closedPort()) + "/"));
  ASSERT_TRUE(refused->error);
  EXPECT_EQ(refused->error->kind, RequestErrorKind::Network);
  for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/", "blob:x", "nonsense"}) {
    auto outcome = fetch(request("GET", url));
    ASSERT_TRUE(outcome->error) << url;
    EXPECT_EQ(outcome->error->kind, RequestErrorKind::Unsupported) << url;
  }
}

// data: URLs are answered without the network: 200, their MIME type, their
// bytes; an invalid one is a network failure.
TEST_F(HttpClientTest, DataUrlsAreAnsweredWithoutTheNetwork) {
  auto outcome = fetch(request("POST", "data:text/plain;base64,SGk="));
  ASSERT_TRUE(outcome->head);
  EXPECT_EQ(outcome->head->status, 200);
  EXPECT_EQ(outcome->headerValues("Content-Type"), std::vector<std::string>{"text/plain"});
  EXPECT_EQ(outcome->bodyText(), "Hi");
  auto bad = fetch(request("GET", "data:;base64,%%%"));
  ASSERT_TRUE(bad->error);
  EXPECT_EQ(bad->error->kind, RequestErrorKind::Network);
}

// Cancelling a request whose body is still coming closes its connection:
// the server sees the client leave; no callback runs afterwards.
TEST_F(HttpClientTest, CancelClosesTheConnectionAndSilencesTheRequest) {
  for (bool afterResponse : {true, false}) {
    SCOPED_TRACE(afterResponse ? "after the response" : "before the response");
    int abortedBefore = counters.aborted.load();
    RequestId id = 0;
    auto outcome = startRequest(request("GET", server.url(afterResponse ? "/slow" : "/stall")), &id);
    if (afterResponse) {
      ASSERT_TRUE(runUntil([&] { return outcome->head.has_value(); }));
    } else {
      runFor(std::chrono::milliseconds(100));
    }
    size_t callsBefore = outcome->calls.size();
    client.cancel(id);
    EXPECT_EQ(client.openCount(), 0u);
    EXPECT_TRUE(runUntil([&] { return counters.aborted.load() > abortedBefore; }, std::chrono::seconds(5)));
    runFor(std::chrono::milliseconds(150));
    EXPECT_EQ(outcome->calls.size(), callsBefore);
  }
}

// The timeout covers the whole request: before the response, and while the
// body is still coming (after the response began).
TEST_F(HttpClientTest, TimeoutFailsTheRequest) {
  for (const char* path : {"/stall", "/slow"}) {
    RequestOptions outgoing = request("GET", server.url(path));
    outgoing.timeoutMs = 200;
    auto outcome = fetch(std::move(outgoing));
    ASSERT_TRUE(outcome->error) << path;
    EXPECT_EQ(outcome->error->kind, RequestErrorKind::Timeout) << path;
    EXPECT_EQ(outcome->head.has_value(), std::string(path) == "/slow");
  }
}

// Requests one after the other share one connection, whatever the body's
// framing (announced length, chunked, none): each body is read to its end
// before the connection goes back to the pool.
TEST_F(HttpClientTest, SequentialRequestsReuseTheConnection) {
  const std::string first = fetch(request("GET", server.url("/peer")))->bodyText();
  for (const char* path : {"/bytes/10", "/chunked/10", "/status/404", "/bytes/100000", "/peer"}) {
    auto outcome = fetch(request("GET", server.url(path)));
    ASSERT_TRUE(outcome->body) << path;
    EXPECT_EQ(fetch(request("GET", server.url("/peer")))->bodyText(), first) << "a new connection after " << path;
  }
  auto head = fetch(request("HEAD", server.url("/bytes/10")));
  EXPECT_EQ(head->bodyText(), "");
  EXPECT_EQ(fetch(request("GET", server.url("/peer")))->bodyText(), first) << "a new connection after a HEAD";
}

// cancelAll() ends the generation: results the network thread had already
// handed over (still queued for the JavaScript thread) never run.
TEST_F(HttpClientTest, CancelAllDropsResultsAlreadyOnTheirWay) {
  quorin::testing::ManualQueue queue;
  HttpClient manual(network, [&](std::function<void()> task) { queue.post(std::move(task)); });
  auto data = std::make_shared<RequestOutcome>();
  auto slow = std::make_shared<RequestOutcome>();
  manual.start(request("GET", "data:,x"), std::make_unique<RecordingDelegate>(data));
  manual.start(request("GET", server.url("/slow")), std::make_unique<RecordingDelegate>(slow));
  // data:'s head with its body, /slow's head
  ASSERT_TRUE(queue.waitForPending(2, std::chrono::seconds(10))) << queue.pendingCount();
  manual.cancelAll();
  EXPECT_EQ(manual.openCount(), 0u);
  queue.runUntilIdle();
  EXPECT_TRUE(data->calls.empty());
  EXPECT_TRUE(slow->calls.empty());
  // The slow request's connection was closed too.
  EXPECT_TRUE(runUntil([&] { return counters.aborted.load() > 0; }, std::chrono::seconds(5)));
}

// The tracing hook sees each request start and end with its status, or
// with the failure's text when no response came.
TEST_F(HttpClientTest, TracesEachRequest) {
  RecordingObserver observer;
  client.setTraceObserver(&observer);
  fetch(request("GET", server.url("/status/404")));
  std::string refusedUrl = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
  fetch(request("PUT", refusedUrl, "x"));
  RequestId id = 0;
  startRequest(request("GET", server.url("/stall")), &id);
  client.cancel(id);
  client.setTraceObserver(nullptr);
  ASSERT_EQ(observer.records.size(), 6u);
  EXPECT_EQ(observer.records[0], "request GET " + server.url("/status/404"));
  EXPECT_EQ(observer.records[1], "response " + server.url("/status/404") + " 404");
  EXPECT_EQ(observer.records[2], "request PUT " + refusedUrl);
  EXPECT_TRUE(observer.records[3].starts_with("failed " + refusedUrl + " ")) << observer.records[3];
  EXPECT_EQ(observer.records[5], "failed " + server.url("/stall") + " aborted");
}

// A body nobody asks for is read only a little ahead: the server's writes
// stop once the read-ahead and the socket's buffers are full (the endless
// body's server would otherwise go on for ever). Asked for, it is read on to
// the limit and fails there, naming it.
TEST_F(HttpClientTest, ABodyOnDemandWaitsUntilItIsAskedFor) {
  RequestOptions outgoing = request("GET", server.url("/endless"));
  outgoing.bodyOnDemand = true;
  RequestId id = 0;
  auto outcome = startRequest(std::move(outgoing), &id);
  ASSERT_TRUE(runUntil([&] { return outcome->head.has_value(); }));
  ASSERT_TRUE(runUntilSteady([&] { return counters.endlessWritten.load(); }, std::chrono::milliseconds(300)))
      << "the client kept reading: " << counters.endlessWritten.load() << " bytes";
  // The read-ahead, libsoup's buffer and both sockets' kernel buffers.
  EXPECT_LT(counters.endlessWritten.load(), uint64_t{32} << 20);
  EXPECT_FALSE(outcome->done());
  client.readBody(id);
  ASSERT_TRUE(runUntil([&] { return outcome->done(); }, std::chrono::seconds(60)));
  ASSERT_TRUE(outcome->error.has_value());
  EXPECT_NE(outcome->error->message.find("limit of " + std::to_string(kMaxResponseBodyBytes) + " bytes"),
            std::string::npos)
      << outcome->error->message;
  EXPECT_GT(counters.endlessWritten.load(), kMaxResponseBodyBytes);
}

// A paused body's request is cancelled like any other: its connection
// closes and the server's writer sees the client leave.
TEST_F(HttpClientTest, CancelClosesAPausedBody) {
  RequestOptions outgoing = request("GET", server.url("/endless"));
  outgoing.bodyOnDemand = true;
  RequestId id = 0;
  auto outcome = startRequest(std::move(outgoing), &id);
  ASSERT_TRUE(runUntil([&] { return outcome->head.has_value(); }));
  ASSERT_TRUE(runUntilSteady([&] { return counters.endlessWritten.load(); }, std::chrono::milliseconds(300)));
  client.cancel(id);
  EXPECT_EQ(client.openCount(), 0u);
  EXPECT_TRUE(runUntil([&] { return counters.endlessLeft.load() == 1; }, std::chrono::seconds(5)));
}

// The timeout covers a paused body too: the request fails and its
// connection closes.
TEST_F(HttpClientTest, ATimeoutEndsAPausedBody) {
  RequestOptions outgoing = request("GET", server.url("/endless"));
  outgoing.bodyOnDemand = true;
  outgoing.timeoutMs = 300;
  auto outcome = fetch(std::move(outgoing));
  ASSERT_TRUE(outcome->error.has_value());
  EXPECT_EQ(outcome->error->kind, RequestErrorKind::Timeout);
  EXPECT_EQ(outcome->calls, (std::vector<std::string>{"response", "fail"}));
  EXPECT_TRUE(runUntil([&] { return counters.endlessLeft.load() == 1; }, std::chrono::seconds(5)));
}

// Every body over the limit fails the request, counted as the script would
// get it (after content decoding); a body at the limit is whole.
TEST_F(HttpClientTest, BodiesOverTheLimitFail) {
  struct Case {
    const char* name;
    std::string path;
    bool fits;
  };
  const Case cases[] = {
      {"announced over the limit", "/claims/" + std::to_string(kMaxResponseBodyBytes + 1), false},
      {"no length, never ending", "/endless", false},
      {"gzip inflating one byte over", "/gzip-zeros/" + std::to_string(kMaxResponseBodyBytes + 1), false},
      {"gzip inflating to the limit", "/gzip-zeros/" + std::to_string(kMaxResponseBodyBytes), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 256 MiB compressed and inflated: long under the sanitizers.
    auto outcome = startRequest(request("GET", server.url(c.path)));
    ASSERT_TRUE(runUntil([&] { return outcome->done(); }, std::chrono::seconds(180))) << "no outcome";
    if (c.fits) {
      ASSERT_TRUE(outcome->body.has_value()) << (outcome->error ? outcome->error->message : "");
      EXPECT_EQ(outcome->body->size(), kMaxResponseBodyBytes);
      continue;
    }
    ASSERT_TRUE(outcome->error.has_value());
    EXPECT_EQ(outcome->error->kind, RequestErrorKind::Network);
    EXPECT_NE(outcome->error->message.find("limit of " + std::to_string(kMaxResponseBodyBytes) + " bytes"),
              std::string::npos)
        << outcome->error->message;
    EXPECT_EQ(outcome->calls, (std::vector<std::string>{"response", "fail"}));
  }
}

}  // namespace
}  // namespace quorin::web
