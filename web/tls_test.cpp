// TLS for both clients: a self-signed server refused against the system's
// store, accepted when its certificate is trusted (SSL_CERT_FILE or a
// bundle). In an executable of its own: see web/CMakeLists.txt.
#include <stdlib.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/temporary_directory.h"
#include "web/http_client.h"
#include "testing/local_http_server.h"
#include "testing/network_test_support.h"
#include "testing/recording_delegate.h"
#include "testing/http_test_routes.h"
#include "web/websocket_client.h"

namespace quorin::web {
namespace {

using testing::mainLoopPoster;
using testing::RecordingDelegate;
using testing::RecordingSocketDelegate;
using testing::RequestOutcome;
using testing::runUntil;
using testing::SocketEvents;

RequestOptions get(std::string url) {
  RequestOptions outgoing;
  outgoing.url = std::move(url);
  return outgoing;
}

// TLS: a self-signed server is refused against the system's store, and
// accepted when its certificate is trusted through SSL_CERT_FILE or a given
// bundle; a bundle that cannot be read refuses every TLS connection.
TEST(TlsTest, HttpTrustsOnlyTheConfiguredCertificates) {
  quorin::testing::TemporaryDirectory directory;
  g_autoptr(GTlsCertificate) certificate = testing::makeSelfSignedCertificate(directory.path());
  ASSERT_NE(certificate, nullptr) << "openssl could not make a certificate";
  testing::RouteCounters counters;
  testing::LocalHttpServer server(certificate);
  testing::installTestRoutes(server, counters);

  auto fetchWith = [&](std::optional<TlsTrust> trust) {
    Network network(std::move(trust));
    HttpClient client(network, mainLoopPoster());
    auto outcome = std::make_shared<RequestOutcome>();
    client.start(get(server.url("/status/200")), std::make_unique<RecordingDelegate>(outcome));
    EXPECT_TRUE(runUntil([&] { return outcome->done(); }));
    return outcome;
  };
  auto untrusted = fetchWith(TlsTrust::system());
  ASSERT_TRUE(untrusted->error);
  EXPECT_EQ(untrusted->error->kind, RequestErrorKind::Network);

  auto trusted = fetchWith(TlsTrust::fromFile(directory / "cert.pem"));
  ASSERT_TRUE(trusted->head) << (trusted->error ? trusted->error->message : "");
  EXPECT_EQ(trusted->head->status, 200);

  ::setenv("SSL_CERT_FILE", (directory / "cert.pem").c_str(), 1);
  auto fromEnvironment = fetchWith(std::nullopt);
  ::unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(fromEnvironment->head) << (fromEnvironment->error ? fromEnvironment->error->message : "");

  auto unreadable = fetchWith(TlsTrust::fromFile(directory / "missing.pem"));
  ASSERT_TRUE(unreadable->error);
  EXPECT_NE(unreadable->error->message.find("missing.pem"), std::string::npos) << unreadable->error->message;
}

// The bundle is read when a TLS connection first needs it, and once: a trust
// made before its file exists reads it at the first https: request (an
// http: one reads nothing), and a later change of the file changes nothing.
// The trusts SSL_CERT_FILE gives share one bundle per file.
TEST(TlsTest, BundleIsReadOnceAtTheFirstTlsConnection) {
  quorin::testing::TemporaryDirectory directory;
  g_autoptr(GTlsCertificate) certificate = testing::makeSelfSignedCertificate(directory.path());
  ASSERT_NE(certificate, nullptr) << "openssl could not make a certificate";
  testing::RouteCounters counters;
  testing::LocalHttpServer tlsServer(certificate);
  testing::installTestRoutes(tlsServer, counters);
  testing::LocalHttpServer plainServer;
  testing::installTestRoutes(plainServer, counters);

  const std::string bundle = directory / "later.pem";
  Network network(TlsTrust::fromFile(bundle));  // no file yet
  HttpClient client(network, mainLoopPoster());
  auto fetch = [&](const std::string& url) {
    auto outcome = std::make_shared<RequestOutcome>();
    client.start(get(url), std::make_unique<RecordingDelegate>(outcome));
    EXPECT_TRUE(runUntil([&] { return outcome->done(); }));
    return outcome;
  };
  auto plain = fetch(plainServer.url("/status/200"));
  ASSERT_TRUE(plain->head) << (plain->error ? plain->error->message : "");
  std::filesystem::copy_file(directory / "cert.pem", bundle);
  auto secure = fetch(tlsServer.url("/status/200"));
  ASSERT_TRUE(secure->head) << "the bundle was read before the first TLS connection: "
                            << (secure->error ? secure->error->message : "");
  std::filesystem::remove(bundle);
  auto again = fetch(tlsServer.url("/status/204"));
  ASSERT_TRUE(again->head) << "the bundle was read again: " << (again->error ? again->error->message : "");

  ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);
  GTlsDatabase* first = TlsTrust::fromEnvironment().database();
  EXPECT_EQ(TlsTrust::fromEnvironment().database(), first);
  ::setenv("SSL_CERT_FILE", (directory / "cert.pem").c_str(), 1);
  EXPECT_NE(TlsTrust::fromEnvironment().database(), first);
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(TlsTrust::fromEnvironment().database(), nullptr);
}

// wss: refused against the system's store; with the server's certificate
// trusted, it opens and echoes.
TEST(TlsTest, WebSocketTrustsOnlyTheConfiguredCertificates) {
  quorin::testing::TemporaryDirectory directory;
  g_autoptr(GTlsCertificate) certificate = testing::makeSelfSignedCertificate(directory.path());
  ASSERT_NE(certificate, nullptr);
  testing::WebSocketRoutes routes;
  testing::LocalHttpServer server(certificate);
  routes.install(server);
  for (bool trusted : {false, true}) {
    Network network(trusted ? TlsTrust::fromFile(directory / "cert.pem") : TlsTrust::system());
    WebSocketClient client(network, mainLoopPoster());
    auto events = std::make_shared<SocketEvents>();
    SocketId id = client.connect(server.url("/ws/echo", "wss"), {"chat"}, std::make_unique<RecordingSocketDelegate>(events));
    ASSERT_TRUE(runUntil([&] { return !events->lines.empty(); }));
    if (!trusted) {
      ASSERT_TRUE(runUntil([&] { return events->closed(); }));
      EXPECT_EQ(events->lines, (std::vector<std::string>{"error", "close 1006  unclean"}));
      continue;
    }
    client.sendText(id, "over tls");
    ASSERT_TRUE(runUntil([&] { return events->lines.size() == 2; }));
    EXPECT_EQ(events->lines, (std::vector<std::string>{"open chat", "text over tls"}));
    client.close(id, 1000, "");
    ASSERT_TRUE(runUntil([&] { return events->closed(); }));
  }
}

}  // namespace
}  // namespace quorin::web
