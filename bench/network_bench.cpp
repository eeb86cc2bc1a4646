// Benchmarks of the network engine beside libcurl doing the same work in the
// same process, against one local libsoup server (its own thread):
//
//   build-<dir>/bench/network_bench [--benchmark_filter=...]
//
// - 1,000 sequential small GETs (one keep-alive connection each side):
//   the script's own `fetch` through the runtime (each from the previous
//   one's body, `await fetch(url)` then `await response.text()`), the engine
//   alone, libsoup alone (blocking, and asynchronous on one thread), and
//   libcurl's easy interface on one reused handle; goal: the script's rate
//   at least 0.8x libcurl's.
// - one 100 MiB download; goal: at least 0.9x libcurl's throughput.
// - the first request of a fresh engine (its thread, session and trust made
//   for it) with SSL_CERT_FILE naming a bundle of the system's certificates
//   and the bench server's (220 KB), http: and https:, beside a later
//   request and beside libcurl's first request on a fresh handle with the
//   same bundle; goal: the first http: request at most 1.2x a later one,
//   the first https: one at most 1.2x libcurl's.
// - 1 GiB sent over a WebSocket to a server that does not read until all is
//   queued: the peak resident memory (counter peak_rss_mib, the process's
//   VmHWM, the in-process server included; run it alone for that figure)
//   and bufferedAmount falling as it drains.
#include <curl/curl.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "base/task_queue.h"
#include "bench/bench_mark.h"
#include "runtime/script_bridge.h"
#include "testing/script_test_support.h"
#include "web/http_client.h"
#include "testing/local_http_server.h"
#include "testing/main_loop.h"
#include "testing/network_test_support.h"
#include "testing/recording_delegate.h"
#include "testing/temporary_directory.h"
#include "web/websocket_client.h"

namespace quorin::web {
namespace {

constexpr int kSmallRequests = 1000;
constexpr size_t kDownloadSize = size_t{100} << 20;

// The server: /small answers 13 bytes, /big the same 100 MiB buffer each
// time (no copy, so the server costs little beside the clients).
struct BenchServer {
  BenchServer() {
    server.handle("/small", [](SoupServerMessage* message, const std::string&) {
      soup_server_message_set_status(message, 200, nullptr);
      soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "hello, world\n", 13);
    });
    // The same, closing the connection after it: every request to it makes
    // a connection of its own.
    server.handle("/close", [](SoupServerMessage* message, const std::string&) {
      soup_server_message_set_status(message, 200, nullptr);
      soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
      soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "hello, world\n", 13);
    });
    server.handle("/big", [this](SoupServerMessage* message, const std::string&) {
      if (big == nullptr) {  // made at the first download (server thread), not for the other benchmarks
        void* data = g_malloc(kDownloadSize);
        std::memset(data, 'd', kDownloadSize);
        big = g_bytes_new_take(data, kDownloadSize);
      }
      soup_server_message_set_status(message, 200, nullptr);
      soup_message_headers_set_content_length(soup_server_message_get_response_headers(message), kDownloadSize);
      soup_message_body_append_bytes(soup_server_message_get_response_body(message), big);
    });
    routes.install(server);
  }
  ~BenchServer() { g_clear_pointer(&big, g_bytes_unref); }

  GBytes* big = nullptr;
  testing::WebSocketRoutes routes;
  testing::LocalHttpServer server;
};

BenchServer& benchServer() {
  static BenchServer* server = new BenchServer();  // lives to the process's end
  return *server;
}

// The whole process's CPU time (every thread, the in-process server's
// included) per request over a benchmark's timed runs: the counter
// cpu_us_per_request. Less at the mercy of the machine's load than the
// wall clock, and it counts the work of every thread a request crosses.
class ProcessCpu {
 public:
  void start() { begin_ = now(); }
  void stop() { total_ += now() - begin_; }
  void report(benchmark::State& state) const {
    state.counters["cpu_us_per_request"] =
        total_ * 1e6 / static_cast<double>(std::max<int64_t>(1, state.iterations() * kSmallRequests));
  }

 private:
  static double now() {
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
  }
  double begin_ = 0;
  double total_ = 0;
};

// Runs kSmallRequests of `get` in each timed iteration, with their CPU time.
template <typename Get>
void runSmallRequests(benchmark::State& state, Get&& get) {
  ProcessCpu cpu;
  for (auto _ : state) {
    cpu.start();
    for (int i = 0; i < kSmallRequests; ++i) {
      if (!get()) state.SkipWithError("request failed");
    }
    cpu.stop();
  }
  cpu.report(state);
  state.SetItemsProcessed(state.iterations() * kSmallRequests);
}

// Runs one request to its end through the engine; false on failure.
bool engineGet(HttpClient& client, const std::string& url, size_t* size = nullptr) {
  auto outcome = std::make_shared<testing::RequestOutcome>();
  RequestOptions outgoing;
  outgoing.url = url;
  client.start(std::move(outgoing), std::make_unique<testing::RecordingDelegate>(outcome));
  if (!testing::runUntil([&] { return outcome->done(); }) || !outcome->body) return false;
  if (size != nullptr) *size = outcome->body->size();
  return true;
}

void BM_EngineSequentialSmallRequests(benchmark::State& state) {
  const std::string url = benchServer().server.url("/small");
  Network network(TlsTrust::system());
  HttpClient client(network, testing::mainLoopPoster());
  engineGet(client, url);  // the connection, made outside the timing
  runSmallRequests(state, [&] { return engineGet(client, url); });
}

// libsoup alone, no thread hop and no engine: a session made on this
// thread's own context, 1,000 small GETs through `send` (message, body or
// null), the body's bytes dropped.
template <typename Send>
void libsoupAloneSmallRequests(benchmark::State& state, Send&& send) {
  const std::string url = benchServer().server.url("/small");
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  g_autoptr(SoupSession) session = soup_session_new();
  auto get = [&] {
    g_autoptr(SoupMessage) message = soup_message_new("GET", url.c_str());
    g_autoptr(GBytes) body = send(context, session, message);
    return body != nullptr && soup_message_get_status(message) == 200;
  };
  get();
  runSmallRequests(state, get);
  g_clear_object(&session);
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

// The floor the library sets: its blocking call.
void BM_LibsoupAloneSequentialSmallRequests(benchmark::State& state) {
  libsoupAloneSmallRequests(state, [](GMainContext*, SoupSession* session, SoupMessage* message) {
    return soup_session_send_and_read(session, message, nullptr, nullptr);
  });
}

// libsoup's asynchronous path, the one the engine takes: each request sent
// and read to its end by libsoup (send_and_read_async), the context
// iterated until it is done.
void BM_LibsoupAsyncAloneSequentialSmallRequests(benchmark::State& state) {
  libsoupAloneSmallRequests(state, [](GMainContext* context, SoupSession* session, SoupMessage* message) {
    struct Outcome {
      GBytes* body = nullptr;
      bool done = false;
    } outcome;
    soup_session_send_and_read_async(
        session, message, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<Outcome*>(data);
          out->body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr);
          out->done = true;
        },
        &outcome);
    while (!outcome.done) g_main_context_iteration(context, TRUE);
    return outcome.body;
  });
}

// The script's side: module NetBench marks the bundle's first statement
// (its constants) and the end of a run (done()); its event "go" starts one.
struct ScriptBench {
  bench::Mark ready;
  bench::Mark finished;
  ScriptModule* module = nullptr;
  boost::json::array reported;  // done()'s arguments; written before `finished` is set
};
ScriptBench gScript;

TaskQueue& scriptBenchQueue() {
  static std::unique_ptr<TaskQueue> queue = newSerialQueue("bench-module");
  return *queue;
}

class NetBenchModule final : public ScriptModule {
 public:
  NetBenchModule() { gScript.module = this; }
  ~NetBenchModule() override { gScript.module = nullptr; }
  std::string_view name() const override { return "NetBench"; }
  std::vector<MethodSpec> methods() const override { return {{"done", MethodKind::Callback}}; }
  boost::json::object constants() override {
    gScript.ready.set();
    return {};
  }
  TaskQueue& methodQueue() override { return scriptBenchQueue(); }
  void invoke(std::string_view, boost::json::array arguments, Responder responder) override {
    gScript.reported = arguments;
    gScript.finished.set();
    responder.reply(std::move(arguments));
  }
};

std::unique_ptr<ScriptModule> makeNetBench(const ModuleContext&) { return std::make_unique<NetBenchModule>(); }

// A runtime running the bundle at `location`, with module NetBench.
std::unique_ptr<ScriptBridge> startNetBench(script::testing::BridgeTestEnvironment& environment,
                                            script::testing::FixedBundleLocation& location) {
  ScriptBridge::Config config;
  config.delegate = &location;
  config.modules = {&makeNetBench};
  config.environment = &environment.environment();
  return std::make_unique<ScriptBridge>(std::move(config));
}

// The goal's own figure: `fetch` from the script, through the runtime, the
// engine and libsoup, back to the script's promise, one after the other.
// QUORIN_PEER_URL names another server to ask instead of the in-process
// one (bench/peer_bench.sh: the host and a peer against one server).
void BM_ScriptFetchSequentialSmallRequests(benchmark::State& state) {
  const char* peerUrl = std::getenv("QUORIN_PEER_URL");
  const std::string url = peerUrl != nullptr && *peerUrl != '\0' ? std::string(peerUrl) : benchServer().server.url("/small");
  script::testing::BridgeTestEnvironment environment;
  script::testing::FixedBundleLocation location(environment.writeBundle(R"(
    Host.addListener('NetBench', 'go', async ({ url, count }) => {
      let bytes = 0;
      for (let i = 0; i < count; ++i) {
        const response = await fetch(url);
        bytes += (await response.text()).length;
      }
      NetBench.done(bytes, () => {});
    });
    // Read last: the benchmark starts once the listener is in place.
    const NetBench = Host.modules.NetBench;
  )"));
  auto bridge = startNetBench(environment, location);
  gScript.ready.wait();
  auto run = [&](int count) {
    scriptBenchQueue().post([&] { gScript.module->sendEvent("go", boost::json::object{{"url", url}, {"count", count}}); });
    return gScript.finished.wait();
  };
  run(1);  // the engine and the connection, made outside the timing
  ProcessCpu cpu;
  for (auto _ : state) {
    cpu.start();
    auto start = std::chrono::steady_clock::now();
    auto end = run(kSmallRequests);
    cpu.stop();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  cpu.report(state);
  bridge.reset();
  quorin::testing::runMainLoopUntilIdle();
  state.SetItemsProcessed(state.iterations() * kSmallRequests);
}

// The script's first `fetch` in a fresh runtime beside its second, as the
// script sees them (performance.now() from the call to the body's text), both
// to /close, so that each makes a connection of its own: like with like, the
// only difference being what the first pays once (the engine made, its
// thread and session). The time is the first's; counter later_ms the second's,
// ratio first / later, request_ratio the same without the web globals' loading
// (web_globals_ms, at the first read of `fetch`). Arg 0: the first `fetch` from an event handler once the
// bundle has run (the usual first request: after launch, on a user's act or
// a screen's first load); arg 1: at the bundle's first statement, as early as
// a script can ask.
void BM_ScriptFirstFetch(benchmark::State& state) {
  const bool atFirstStatement = state.range(0) == 1;
  const std::string url = benchServer().server.url("/close");
  const std::string measure = "const measure = async (url) => {"
                              "  const t0 = performance.now();"
                              "  const get = fetch;"  // its first read loads the web globals
                              "  const read = performance.now();"
                              "  await (await get(url)).text();"
                              "  const t1 = performance.now();"
                              "  await (await get(url)).text();"
                              "  NetBench.done(t1 - t0, performance.now() - t1, read - t0, () => {});"
                              "};";
  // Arg 2: as arg 0, after a `data:` fetch at the bundle's first statement
  // (the web globals loaded and the script's side of a request run once; no
  // connection): what is left is the network's own first cost.
  const std::string warm = state.range(0) == 2 ? "fetch('data:,warm').then((r) => r.text());" : "";
  const std::string bundle =
      atFirstStatement ? measure + "measure('" + url + "'); const NetBench = Host.modules.NetBench;"
                       : warm + measure + "Host.addListener('NetBench', 'go', ({ url }) => measure(url));"
                                          "const NetBench = Host.modules.NetBench;";
  {
    // What the process pays once (GIO's modules, libsoup's types), outside the timing.
    Network network(TlsTrust::system());
    HttpClient client(network, testing::mainLoopPoster());
    engineGet(client, url);
  }
  double first = 0;
  double later = 0;
  double globals = 0;
  for (auto _ : state) {
    script::testing::BridgeTestEnvironment environment;
    script::testing::FixedBundleLocation location(environment.writeBundle(bundle));
    auto bridge = startNetBench(environment, location);
    gScript.ready.wait();
    if (!atFirstStatement) {
      scriptBenchQueue().post([&] { gScript.module->sendEvent("go", boost::json::object{{"url", url}}); });
    }
    gScript.finished.wait();
    const double firstMs = gScript.reported.at(0).to_number<double>();
    const double laterMs = gScript.reported.at(1).to_number<double>();
    first += firstMs;
    later += laterMs;
    globals += gScript.reported.at(2).to_number<double>();
    state.SetIterationTime(firstMs / 1e3);
    bridge.reset();
    quorin::testing::runMainLoopUntilIdle();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["later_ms"] = later / n;
  state.counters["ratio"] = later > 0 ? first / later : 0;
  // Of the first: the first read of `fetch`, which loads the web globals
  // (their preludes, on the script's thread), and the request itself.
  state.counters["web_globals_ms"] = globals / n;
  state.counters["request_ratio"] = later > 0 ? (first - globals) / later : 0;
}

// The engine's own floor: a task to the network thread and its answer back
// through the poster, as each request makes the trip, with no network.
void BM_NetworkThreadRoundTrip(benchmark::State& state) {
  Network network(TlsTrust::system());
  Poster poster = testing::mainLoopPoster();
  for (auto _ : state) {
    for (int i = 0; i < kSmallRequests; ++i) {
      bool back = false;
      network.thread().post([&] { poster([&] { back = true; }); });
      testing::runUntil([&] { return back; });
    }
  }
  state.SetItemsProcessed(state.iterations() * kSmallRequests);
}

size_t discard(char*, size_t size, size_t count, void* total) {
  *static_cast<size_t*>(total) += size * count;
  return size * count;
}

// libcurl's easy interface, one handle reused: its connection stays open.
struct Curl {
  Curl() : handle(curl_easy_init()) { curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard); }
  ~Curl() { curl_easy_cleanup(handle); }
  bool get(const std::string& url, size_t* size = nullptr) {
    size_t total = 0;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &total);
    bool ok = curl_easy_perform(handle) == CURLE_OK;
    if (size != nullptr) *size = total;
    return ok;
  }
  CURL* handle;
};

void BM_CurlSequentialSmallRequests(benchmark::State& state) {
  const std::string url = benchServer().server.url("/small");
  Curl curl;
  curl.get(url);
  runSmallRequests(state, [&] { return curl.get(url); });
}

void BM_EngineDownload100MiB(benchmark::State& state) {
  const std::string url = benchServer().server.url("/big");
  Network network(TlsTrust::system());
  HttpClient client(network, testing::mainLoopPoster());
  // Outside the timing: the connection, and the server's buffer (made at the
  // first download; the run that came first used to pay for it).
  engineGet(client, url);
  for (auto _ : state) {
    size_t size = 0;
    if (!engineGet(client, url, &size) || size != kDownloadSize) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownloadSize));
}

void BM_CurlDownload100MiB(benchmark::State& state) {
  const std::string url = benchServer().server.url("/big");
  Curl curl;
  curl.get(url);  // as for the engine
  for (auto _ : state) {
    size_t size = 0;
    if (!curl.get(url, &size) || size != kDownloadSize) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownloadSize));
}

// A TLS server with the /small route, and a bundle that trusts it: the
// system's certificates (the 220 KB a real SSL_CERT_FILE names) and the
// server's own.
struct TrustedTlsServer {
  TrustedTlsServer() {
    g_autoptr(GTlsCertificate) certificate = testing::makeSelfSignedCertificate(directory.path());
    server = std::make_unique<testing::LocalHttpServer>(certificate);
    server->handle("/small", [](SoupServerMessage* message, const std::string&) {
      soup_server_message_set_status(message, 200, nullptr);
      soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_STATIC, "hello, world\n", 13);
    });
    bundle = directory / "bundle.pem";
    std::ofstream out(bundle);
    out << std::ifstream("/etc/ssl/certs/ca-certificates.crt").rdbuf() << std::ifstream(directory / "cert.pem").rdbuf();
  }
  quorin::testing::TemporaryDirectory directory;
  std::unique_ptr<testing::LocalHttpServer> server;
  std::string bundle;
};

TrustedTlsServer& trustedTlsServer() {
  static TrustedTlsServer* server = new TrustedTlsServer();  // lives to the process's end
  return *server;
}

using SteadyClock = std::chrono::steady_clock;
double millisecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// What each process pays once, whatever the client (GIO's modules, the TLS
// backend, the connection to the server's port), outside every timing.
void warmUpTls() {
  static bool done = [] {
    Network network(TlsTrust::system());
    HttpClient client(network, testing::mainLoopPoster());
    engineGet(client, trustedTlsServer().server->url("/small"));  // refused: the system does not trust it
    engineGet(client, benchServer().server.url("/small"));
    return true;
  }();
  (void)done;
}

// Each iteration: a fresh engine and its first request (the time), then a
// second one on the same engine (counter later_ms). SSL_CERT_FILE names the
// bundle, and the engine takes its trust from the environment (arg 0: http:)
// or reads the file afresh (arg 1: https:, as libcurl does for a new handle);
// arg 2: http: with the bundle read as the engine starts, before its first
// request, as the engine did before it read the bundle on first need (the
// figure beside); arg 3: https: with the read started in the background
// (GLib's worker) as the engine is made. Counter bundle_read_ms: the same
// read alone.
void BM_FreshEngineFirstRequest(benchmark::State& state) {
  const bool https = state.range(0) == 1 || state.range(0) == 3;
  const bool readInBackground = state.range(0) == 3;
  const bool readAtStart = state.range(0) == 2;
  TrustedTlsServer& tls = trustedTlsServer();
  warmUpTls();
  ::setenv("SSL_CERT_FILE", tls.bundle.c_str(), 1);
  const std::string url = https ? tls.server->url("/small") : benchServer().server.url("/small");
  double later = 0;
  double read = 0;
  double ready = 0;
  for (auto _ : state) {
    auto start = SteadyClock::now();
    std::optional<TlsTrust> trust;
    if (https || readAtStart) trust = TlsTrust::fromFile(tls.bundle);
    if (readInBackground) trust->readInBackground();
    auto network = std::make_unique<Network>(trust);
    if (readAtStart) network->thread().post([&trust] { (void)trust->failure(); });
    HttpClient client(*network, testing::mainLoopPoster());
    network->thread().runAndWait([] {});
    ready += millisecondsBetween(start, SteadyClock::now());
    bool ok = engineGet(client, url);
    auto first = SteadyClock::now();
    ok = engineGet(client, url) && ok;
    later += millisecondsBetween(first, SteadyClock::now());
    if (!ok) state.SkipWithError("request failed");
    state.SetIterationTime(std::chrono::duration<double>(first - start).count());
    auto readStart = SteadyClock::now();
    (void)TlsTrust::fromFile(tls.bundle).failure();
    read += millisecondsBetween(readStart, SteadyClock::now());
  }
  ::unsetenv("SSL_CERT_FILE");
  state.counters["later_ms"] = later / static_cast<double>(state.iterations());
  state.counters["bundle_read_ms"] = read / static_cast<double>(state.iterations());
  // Of the first request's time: the engine made and ready (its thread and
  // session, and the read of arg 2).
  state.counters["engine_ready_ms"] = ready / static_cast<double>(state.iterations());
}

// libcurl's first request on a fresh handle with the same bundle (CAINFO),
// then a second (counter later_ms): arg 0 http:, 1 https:.
void BM_CurlFreshHandleFirstRequest(benchmark::State& state) {
  const bool https = state.range(0) == 1;
  TrustedTlsServer& tls = trustedTlsServer();
  warmUpTls();
  const std::string url = https ? tls.server->url("/small") : benchServer().server.url("/small");
  double later = 0;
  for (auto _ : state) {
    auto start = SteadyClock::now();
    Curl curl;
    curl_easy_setopt(curl.handle, CURLOPT_CAINFO, tls.bundle.c_str());
    bool ok = curl.get(url);
    auto first = SteadyClock::now();
    ok = curl.get(url) && ok;
    later += millisecondsBetween(first, SteadyClock::now());
    if (!ok) state.SkipWithError("request failed");
    state.SetIterationTime(std::chrono::duration<double>(first - start).count());
  }
  state.counters["later_ms"] = later / static_cast<double>(state.iterations());
}

// The process's peak resident set (VmHWM), in MiB.
double peakResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

class CountingDelegate final : public WebSocketDelegate {
 public:
  void didOpen(std::string) override { open = true; }
  void didReceiveText(std::string) override {}
  void didReceiveBinary(SharedBytes) override {}
  void didFail(std::string) override { failed = true; }
  void didClose(uint16_t, std::string, bool) override { closed = true; }
  bool open = false;
  bool failed = false;
  bool closed = false;
};

void BM_WebSocketGigabyteToAServerThatWaits(benchmark::State& state) {
  constexpr uint64_t kMessage = 1 << 20;
  constexpr uint64_t kTotal = uint64_t{1} << 30;
  BenchServer& bench = benchServer();
  Network network(TlsTrust::system());
  WebSocketClient client(network, testing::mainLoopPoster());
  for (auto _ : state) {
    auto* delegate = new CountingDelegate();
    SocketId id = client.connect(bench.server.url("/ws/sink", "ws"), {}, std::unique_ptr<WebSocketDelegate>(delegate));
    if (!testing::runUntil([&] { return delegate->open || delegate->closed; }) || !delegate->open) {
      state.SkipWithError("no connection");
      break;
    }
    uint64_t before = bench.routes.received.load();
    // The server's thread waits until everything is queued.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    bench.server.thread().post([&] {
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return release; });
    });
    std::string message(kMessage, 'w');
    for (uint64_t sent = 0; sent < kTotal; sent += kMessage) client.sendBinary(id, SharedBytes::copy(message.data(), kMessage));
    testing::runFor(std::chrono::milliseconds(500));
    uint64_t held = client.bufferedAmount(id);
    {
      std::lock_guard lock(mutex);
      release = true;
    }
    released.notify_one();
    int steps = 0;
    uint64_t last = held;
    testing::runUntil([&] {
      uint64_t now = client.bufferedAmount(id);
      if (now < last) ++steps;
      last = now;
      return now == 0;
    }, std::chrono::minutes(5));
    testing::runUntil([&] { return bench.routes.received.load() - before == kTotal; }, std::chrono::minutes(1));
    state.counters["held_mib_before_drain"] = static_cast<double>(held) / (1 << 20);
    state.counters["falling_steps"] = steps;
    state.counters["received_mib"] = static_cast<double>(bench.routes.received.load() - before) / (1 << 20);
    client.close(id, 1000, "");
    testing::runUntil([&] { return delegate->closed; });
  }
  state.counters["peak_rss_mib"] = peakResidentMiB();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

BENCHMARK(BM_ScriptFetchSequentialSmallRequests)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_ScriptFirstFetch)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_EngineSequentialSmallRequests)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NetworkThreadRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibsoupAloneSequentialSmallRequests)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibsoupAsyncAloneSequentialSmallRequests)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlSequentialSmallRequests)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineDownload100MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlDownload100MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FreshEngineFirstRequest)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_CurlFreshHandleFirstRequest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_WebSocketGigabyteToAServerThatWaits)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace quorin::web

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  curl_global_cleanup();
  return 0;
}
