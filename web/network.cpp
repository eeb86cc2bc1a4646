#include "web/network.h"

#include <utility>

namespace quorin::web {

namespace {

// Sent when the script names none, as an agent of this host.
constexpr const char* kUserAgent = "Quorin";

}  // namespace

Network::Network(std::optional<TlsTrust> trust) : thread_("quorin.network") {
  thread_.post([this, trust = std::move(trust)]() mutable {
    trust_ = trust ? std::move(*trust) : TlsTrust::fromEnvironment();
    // Made on the network thread: libsoup ties a session to the context that
    // is the thread default when it is made. Redirects are followed by the
    // request engine itself (Fetch's rules); no cookie jar, no cache.
    session_ = soup_session_new_with_options("user-agent", kUserAgent, "max-conns", 64, "max-conns-per-host", 16,
                                             "timeout", 0, "idle-timeout", 60, nullptr);
    if (trust_->database() != nullptr) soup_session_set_tls_database(session_, trust_->database());
  });
}

Network::~Network() {
  thread_.runAndWait([this] {
    if (session_ != nullptr) {
      soup_session_abort(session_);
      g_clear_object(&session_);
    }
    trust_.reset();
  });
}

}  // namespace quorin::web
