// Runs the built `quorin` on a bundle of a third-party HTTP client (axios,
// from the system's Node packages, bundled with esbuild for the browser as an
// app's build would) against a local server: the client, unchanged, must
// work on the host's XMLHttpRequest and its companions.
#include <glib.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/child_process.h"
#include "testing/dbus_mock.h"
#include "testing/http_test_routes.h"
#include "testing/local_http_server.h"
#include "testing/network_test_support.h"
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

class AxiosTest : public ::testing::Test {
 protected:
  AxiosTest() {
    web::testing::installTestRoutes(server_, counters_);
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
        gchar* lower = g_ascii_strdown(name, -1);
        fields[lower] = value;
        g_free(lower);
      }
      respondJson(message, fields);
    });
  }

  // Bundles the client script with `defines` (name=JavaScript text) into the
  // test app's main.jsbundle. Empty, or the reason it could not.
  std::string bundle(const std::string& appDir) {
    gchar* esbuild = g_find_program_in_path("esbuild");
    if (esbuild == nullptr) return "esbuild is not installed (scripts/install-deps.sh installs it)";
    const std::string program = esbuild;
    g_free(esbuild);
    if (!std::filesystem::exists(std::string(kNodeModules) + "/axios/package.json")) {
      return "axios is not installed (scripts/install-deps.sh installs node-axios)";
    }
    const char* source = std::getenv("QUORIN_SOURCE_DIR");
    const std::string entry = std::string(source != nullptr ? source : ".") + "/testing/axios_client.js";
    const std::string closed = "http://127.0.0.1:" + std::to_string(web::testing::closedPort()) + "/";
    testing::ChildRun run = testing::runChild(
        {program, entry, "--bundle", "--platform=browser", "--format=iife", "--target=es2020", "--log-level=warning",
         "--define:BASE=\"" + server_.url("") + "\"", "--define:CLOSED=\"" + closed + "\"",
         "--outfile=" + appDir + "/main.jsbundle"},
        folder_.path() + "/esbuild.out", folder_.path() + "/esbuild.err", "/dev/null", {{"NODE_PATH", kNodeModules}});
    if (run.status != 0) return "esbuild failed (" + std::to_string(run.status) + "): " + run.err;
    return "";
  }

  LocalHttpServer server_;
  web::testing::RouteCounters counters_;
  testing::TemporaryDirectory folder_;
};

TEST_F(AxiosTest, WorksUnchangedOnTheHost) {
  const std::string app = folder_.path() + "/Test.app";
  std::filesystem::create_directory(app);
  std::ofstream(app + "/Info.json") << R"({"bundleIdentifier":"com.quorin.axios"})";
  const std::string whyNot = bundle(app);
  if (!whyNot.empty()) {
    // The test's tools are part of the build's dependencies: missing in CI is a failure.
    if (testing::inContinuousIntegration()) FAIL() << whyNot;
    GTEST_SKIP() << whyNot;
  }
  testing::ChildProcess quorin({testing::quorinExecutablePath(), "--main-bundle", app, "--container",
                                folder_.path() + "/container", "--vendor-id", "none"},
                               folder_.path() + "/out", folder_.path() + "/err");
  ASSERT_TRUE(testing::waitUntil([&] { return quorin.out().find("axios") != std::string::npos || !quorin.running(); }))
      << quorin.err();
  quorin.signal(SIGTERM);
  EXPECT_EQ(quorin.waitFor(std::chrono::seconds(10)), 0) << quorin.err();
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

}  // namespace
}  // namespace quorin
