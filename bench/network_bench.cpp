// Benchmarks of the network engine beside libcurl doing the same work in the
// same process, against one local libsoup server (its own thread):
//
//   build-<dir>/bench/network_bench [--benchmark_filter=...]
//
// - 1,000 sequential small GETs (one keep-alive connection each side);
//   goal: the engine's rate at least 0.8x libcurl's.
// - one 100 MiB download; goal: at least 0.9x libcurl's throughput.
// - 1 GiB sent over a WebSocket to a server that does not read until all is
//   queued: the peak resident memory (counter peak_rss_mib, the process's
//   VmHWM, the in-process server included; run it alone for that figure)
//   and bufferedAmount falling as it drains.
#include <curl/curl.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "web/http_client.h"
#include "testing/local_http_server.h"
#include "testing/network_test_support.h"
#include "testing/recording_delegate.h"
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
  ~BenchServer() {
    if (big != nullptr) g_bytes_unref(big);
  }

  GBytes* big = nullptr;
  testing::WebSocketRoutes routes;
  testing::LocalHttpServer server;
};

BenchServer& benchServer() {
  static BenchServer* server = new BenchServer();  // lives to the process's end
  return *server;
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
  for (auto _ : state) {
    for (int i = 0; i < kSmallRequests; ++i) {
      if (!engineGet(client, url)) state.SkipWithError("request failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kSmallRequests);
}

// The floor the library sets: libsoup alone, its blocking call on this
// thread, no thread hop and no engine.
void BM_LibsoupAloneSequentialSmallRequests(benchmark::State& state) {
  const std::string url = benchServer().server.url("/small");
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  SoupSession* session = soup_session_new();
  auto get = [&] {
    SoupMessage* message = soup_message_new("GET", url.c_str());
    GBytes* body = soup_session_send_and_read(session, message, nullptr, nullptr);
    bool ok = body != nullptr && soup_message_get_status(message) == 200;
    if (body != nullptr) g_bytes_unref(body);
    g_object_unref(message);
    return ok;
  };
  get();
  for (auto _ : state) {
    for (int i = 0; i < kSmallRequests; ++i) {
      if (!get()) state.SkipWithError("request failed");
    }
  }
  g_object_unref(session);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  state.SetItemsProcessed(state.iterations() * kSmallRequests);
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
  for (auto _ : state) {
    for (int i = 0; i < kSmallRequests; ++i) {
      if (!curl.get(url)) state.SkipWithError("request failed");
    }
  }
  state.SetItemsProcessed(state.iterations() * kSmallRequests);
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

BENCHMARK(BM_EngineSequentialSmallRequests)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NetworkThreadRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibsoupAloneSequentialSmallRequests)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlSequentialSmallRequests)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EngineDownload100MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlDownload100MiB)->Unit(benchmark::kMillisecond)->UseRealTime();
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
