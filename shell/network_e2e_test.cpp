// Runs the built `quorin` against a local server as an app would: a
// third-party HTTP client (axios, from the system's Node packages, bundled
// with esbuild for the browser as an app's build would) working unchanged on
// the host's XMLHttpRequest and its companions, and the memory a large
// response body takes.
#include <glib.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "testing/child_process.h"
#include "testing/dbus_mock.h"
#include "testing/http_test_routes.h"
#include "testing/local_http_server.h"
#include "testing/network_test_support.h"
#include "testing/process_status.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

namespace json = boost::json;
using web::testing::LocalHttpServer;

// Where Debian keeps its Node packages (axios among them).
constexpr const char* kNodeModules = "/usr/share/nodejs";

void respondJson(SoupServerMessage* message, const json::value& value) {
  const std::string body = json::serialize(value);
  soup_server_message_set_status(message, 200, nullptr);
  soup_server_message_set_response(message, "application/json; charset=utf-8", SOUP_MEMORY_COPY, body.data(),
                                   body.size());
}

class NetworkRunTest : public ::testing::Test {
 protected:
  NetworkRunTest() {
    web::testing::installTestRoutes(server_, counters_);
    socketRoutes_.install(server_);
    // A JSON document, the query string it was asked with in X-Query.
    server_.handle("/json", [](SoupServerMessage* message, const std::string&) {
      const char* query = g_uri_get_query(soup_server_message_get_uri(message));
      respondJson(message, {{"name", "quorin"}, {"list", {1, 2, 3}}, {"nested", {{"ok", true}}}});
      soup_message_headers_append(soup_server_message_get_response_headers(message), "X-Query",
                                  query != nullptr ? query : "");
    });
    // The request's fields as a JSON object of lowercase name to value.
    server_.handle("/request-headers", [](SoupServerMessage* message, const std::string&) {
      json::object fields;
      SoupMessageHeadersIter iter;
      soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(message));
      const char* name = nullptr;
      const char* value = nullptr;
      while (soup_message_headers_iter_next(&iter, &name, &value)) {
        g_autofree gchar* lower = g_ascii_strdown(name, -1);
        fields[lower] = value;
      }
      respondJson(message, fields);
    });
  }

  std::string app() const { return folder_.path() + "/Test.app"; }
  void makeApp() {
    std::filesystem::create_directories(app());
    std::ofstream(app() + "/Info.json") << R"({"bundleIdentifier":"com.quorin.network"})";
  }
  // Runs quorin on the test app until its stdout holds `line` (or it ends);
  // its output goes to <name>.out and <name>.err.
  std::unique_ptr<testing::ChildProcess> runUntilOutput(const std::string& name, const std::string& line) {
    auto quorin = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{testing::quorinExecutablePath(), "--main-bundle", app(), "--container",
                                 folder_.path() + "/container", "--vendor-id", "none"},
        folder_.path() + "/" + name + ".out", folder_.path() + "/" + name + ".err");
    EXPECT_TRUE(testing::waitUntil([&] { return quorin->out().find(line) != std::string::npos || !quorin->running(); }))
        << quorin->err();
    return quorin;
  }
  // Stops quorin as a user would; true when it ended well.
  static bool stop(testing::ChildProcess& quorin) {
    quorin.signal(SIGTERM);
    return quorin.waitFor(std::chrono::seconds(10)) == 0;
  }

  // Bundles the client script, with the server's addresses defined, into the
  // test app's main.jsbundle. Empty, or why a tool is missing; a failure of
  // esbuild fails the test.
  std::string bundle(const std::string& appDir) {
    g_autofree gchar* esbuild = g_find_program_in_path("esbuild");
    if (esbuild == nullptr) return "esbuild is not installed (scripts/install-deps.sh installs it)";
    const std::string program = esbuild;
    if (!std::filesystem::exists(std::string(kNodeModules) + "/axios/package.json")) {
      return "axios is not installed (scripts/install-deps.sh installs node-axios)";
    }
    const std::string entry = QUORIN_AXIOS_CLIENT;
    const std::string closed = "http://127.0.0.1:" + std::to_string(web::testing::closedPort()) + "/";
    testing::ChildRun run = testing::runChild(
        {program, entry, "--bundle", "--platform=browser", "--format=iife", "--target=es2020", "--log-level=warning",
         "--define:BASE=\"" + server_.url("") + "\"", "--define:CLOSED=\"" + closed + "\"",
         "--outfile=" + appDir + "/main.jsbundle"},
        folder_.path() + "/esbuild.out", folder_.path() + "/esbuild.err", "/dev/null", {{"NODE_PATH", kNodeModules}});
    EXPECT_EQ(run.status, 0) << "esbuild failed: " << run.err;
    return "";
  }

  web::testing::WebSocketRoutes socketRoutes_;  // outlives the server, whose thread calls it
  LocalHttpServer server_;
  web::testing::RouteCounters counters_;
  testing::TemporaryDirectory folder_;
};

TEST_F(NetworkRunTest, AxiosWorksUnchanged) {
  makeApp();
  const std::string whyNot = bundle(app());
  if (!whyNot.empty()) {
    // The test's tools are part of the build's dependencies: missing in CI is a failure.
    if (testing::inContinuousIntegration()) FAIL() << whyNot;
    GTEST_SKIP() << whyNot;
  }
  ASSERT_FALSE(HasFailure());
  std::unique_ptr<testing::ChildProcess> run = runUntilOutput("axios", "axios");
  testing::ChildProcess& quorin = *run;
  EXPECT_TRUE(stop(quorin)) << quorin.err();
  const std::string out = quorin.out();
  const size_t at = out.find("axios ");
  ASSERT_NE(at, std::string::npos) << out << quorin.err();
  std::string line = out.substr(at + 6);
  line = line.substr(0, line.find('\n'));
  json::error_code error;
  json::value result = json::parse(line, error);
  ASSERT_FALSE(error) << out;

  EXPECT_EQ(json::serialize(result.at("getJson")),
            R"({"status":200,"data":{"name":"quorin","list":[1,2,3],"nested":{"ok":true}},)"
            R"("type":"application/json; charset=utf-8","query":"q=a+b%26c&n=2"})");
  EXPECT_EQ(json::serialize(result.at("postJson")),
            R"({"status":200,"data":{"a":[1,2],"s":"héllo"},"method":"POST","type":"application/json",)"
            R"("name":"Value","client":"axios","intercepted":"yes","multi":"one, two"})");
  // An error status is a rejection in axios, with the response attached.
  EXPECT_EQ(json::serialize(result.at("notFound")),
            R"({"error":"AxiosError","code":"ERR_BAD_REQUEST","message":"Request failed with status code 404",)"
            R"("status":404,"data":"status 404"})");
  EXPECT_EQ(json::serialize(result.at("serverError")),
            R"({"error":"AxiosError","code":"ERR_BAD_RESPONSE","message":"Request failed with status code 500",)"
            R"("status":500,"data":"status 500"})");
  EXPECT_EQ(json::serialize(result.at("timeout")),
            R"({"error":"AxiosError","code":"ECONNABORTED","message":"timeout of 100ms exceeded","status":null,"data":null})");
  EXPECT_EQ(json::serialize(result.at("refused")),
            R"({"error":"AxiosError","code":"ERR_NETWORK","message":"Network Error","status":null,"data":null})");
  EXPECT_EQ(json::serialize(result.at("cancelled")),
            R"({"error":"CanceledError","code":"ERR_CANCELED","message":"canceled","status":null,"data":null})");
  EXPECT_EQ(json::serialize(result.at("arraybuffer")), R"({"isBuffer":true,"bytes":[0,1,2,3,4]})");
  EXPECT_EQ(json::serialize(result.at("blob")), R"({"isBlob":true,"type":"application/octet-stream","bytes":[0,1,2,3,4]})");
  EXPECT_EQ(json::serialize(result.at("text")), R"("string")");
  EXPECT_EQ(json::serialize(result.at("formData")), R"("field|-|-|value\nupload|a.txt|text/plain|file body\n")");
  EXPECT_EQ(json::serialize(result.at("searchParams")),
            R"({"data":"k=v+w","type":"application/x-www-form-urlencoded;charset=utf-8"})");
  // An author's Content-Type is kept, even over a FormData's own.
  EXPECT_EQ(json::serialize(result.at("formDefault")), R"("application/x-www-form-urlencoded")");
  // "user:pässword" with the password in UTF-8, as axios encodes it.
  EXPECT_EQ(json::serialize(result.at("sent")),
            R"({"authorization":"Basic dXNlcjpww6Rzc3dvcmQ=","client":"axios",)"
            R"("accept":"application/json, text/plain, */*"})");
  // The stalled requests that reached the server saw their client leave.
  EXPECT_TRUE(web::testing::runUntil([&] { return counters_.aborted.load() == counters_.arrived.load(); }));
}

// A 100 MiB response body read as an ArrayBuffer is held once: the peak
// resident size of the host grows by about the body's size over the same
// script reading 1 KiB (the body is read into one buffer sized from its
// Content-Length, which the ArrayBuffer adopts; arrayBuffer() hands it over).
// AddressSanitizer keeps freed blocks in quarantine, so a peak there counts
// every buffer a body passed through; the bound on it holds for the system's
// allocator only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakIsTheAllocators = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPeakIsTheAllocators = false;
#else
constexpr bool kPeakIsTheAllocators = true;
#endif
#else
constexpr bool kPeakIsTheAllocators = true;
#endif

TEST_F(NetworkRunTest, ALargeBodyIsHeldOnce) {
  constexpr size_t kLarge = size_t{100} << 20;
  static const std::string large = web::testing::patternBytes(kLarge);  // sent from here, never copied
  server_.handle("/large/", [](SoupServerMessage* message, const std::string& path) {
    const size_t size = std::min<size_t>(std::strtoull(path.c_str() + 7, nullptr, 10), large.size());
    soup_server_message_set_status(message, 200, nullptr);
    soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_STATIC, large.data(), size);
  });
  makeApp();
  // The peak resident size (KiB) of a run that reads `size` bytes, once it
  // has checked them.
  auto peakReading = [&](size_t size) -> long {
    std::ofstream(app() + "/main.jsbundle") << "const SIZE = " << size << ";\nconst URL = '" << server_.url("/large/")
                                            << "' + SIZE;\n" << R"(
      fetch(URL).then((r) => r.arrayBuffer()).then((buffer) => {
        const bytes = new Uint8Array(buffer);
        let ok = bytes.length === SIZE;
        for (let i = 0; i < bytes.length; i += 4093) ok = ok && bytes[i] === i % 251;
        globalThis.kept = buffer;
        console.log('read ' + bytes.length + ' ' + ok);
      }, (e) => console.log('read failed: ' + e));
    )";
    std::unique_ptr<testing::ChildProcess> quorin = runUntilOutput("read" + std::to_string(size), "read ");
    const std::string out = quorin->out();
    EXPECT_NE(out.find("read " + std::to_string(size) + " true"), std::string::npos) << out << quorin->err();
    long peak = testing::processStatusKiB(std::to_string(quorin->pid()), "VmHWM");
    EXPECT_TRUE(stop(*quorin)) << quorin->err();
    return peak;
  };
  const long small = peakReading(1024);
  const long grown = peakReading(kLarge) - small;
  const long bodyKiB = static_cast<long>(kLarge / 1024);
  EXPECT_GT(small, 0);
  // Once: under 1.25 times the body (twice would be 2.0).
  if (kPeakIsTheAllocators) {
    EXPECT_LT(grown, bodyKiB + bodyKiB / 4) << "KiB over the small run's peak of " << small << " KiB";
  }
  EXPECT_GT(grown, bodyKiB * 9 / 10) << "the body was in memory";
}

// A body that is never read (a server that never ends it) and a flood of
// small WebSocket messages leave the host near the size of the same script
// with a small body and a few messages: the unread body waits in TCP after
// the engine's read-ahead, each message is gone once the script has had it,
// and the server is not read while messages wait. The stop (SIGTERM) still
// ends the host well with the body open.
TEST_F(NetworkRunTest, UnreadBodiesAndMessageFloodsStayBounded) {
  makeApp();
  auto peakRunning = [&](const std::string& body, int messages) -> long {
    std::ofstream(app() + "/main.jsbundle")
        << "const BODY = '" << server_.url(body) << "';\nconst WS = '"
        << server_.url("/ws/raw/flood/" + std::to_string(messages), "ws") << "';\nconst COUNT = " << messages << ";\n"
        << R"(
      let count = 0;
      fetch(BODY).then((unread) => {
        globalThis.unread = unread;
        const ws = new WebSocket(WS);
        ws.onmessage = () => { if (++count === COUNT) console.log('flood ' + count); };
      }, (e) => console.log('flood failed: ' + e));
    )";
    std::unique_ptr<testing::ChildProcess> quorin =
        runUntilOutput("flood" + std::to_string(messages), "flood ");
    const std::string out = quorin->out();
    EXPECT_NE(out.find("flood " + std::to_string(messages)), std::string::npos) << out << quorin->err();
    long peak = testing::processStatusKiB(std::to_string(quorin->pid()), "VmHWM");
    EXPECT_TRUE(stop(*quorin)) << quorin->err();
    return peak;
  };
  const long small = peakRunning("/bytes/1024", 1000);
  const long grown = peakRunning("/endless", 1000000) - small;
  EXPECT_GT(small, 0);
  // The read-ahead (1 MiB), the waiting messages (16 MiB of weight, at most
  // 1.6 MiB of these), the heap's own slack: far under 64 MiB. Reading the
  // body on, or 50 bytes left per message, would pass it. Under
  // AddressSanitizer freed memory waits in its quarantine (256 MiB by
  // default) and every allocation carries its red zones, so the bound there
  // is 1 GiB: still far under what an unread body read on reaches (it grows
  // by the server's rate, gigabytes in seconds).
#if defined(__SANITIZE_ADDRESS__)
  constexpr long kBoundKiB = 1024 * 1024;
#else
  constexpr long kBoundKiB = 64 * 1024;
#endif
  EXPECT_LT(grown, kBoundKiB) << "KiB over the small run's peak of " << small << " KiB";
}

}  // namespace
}  // namespace quorin
