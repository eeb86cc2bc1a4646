#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <optional>

#include "web/main_context_thread.h"
#include "web/tls_trust.h"

namespace quorin::web {

// Runs a task on the caller's thread (the JavaScript thread), tasks in the
// order they were handed over. Callable from any thread. The clients hand
// every result to their caller through one of these, so no callback of
// theirs ever runs on the network thread.
using Poster = std::function<void(std::function<void()>)>;

// The network thread ("quorin.network": a GLib main context of its own) with
// the HTTP session and the TLS trust its clients share. Made and destroyed on
// one thread (the JavaScript thread, say), never on the network thread; its
// clients go first. Destroying it closes the session's connections.
class Network {
 public:
  // `trust`: whom TLS trusts; by default what TlsTrust::fromEnvironment()
  // reads (on the network thread, so the caller's thread never waits on it).
  explicit Network(std::optional<TlsTrust> trust = std::nullopt);
  ~Network();
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  MainContextThread& thread() { return thread_; }

  // Network thread only.
  const TlsTrust& trust() const { return *trust_; }
  SoupSession* session() const { return session_; }

 private:
  MainContextThread thread_;
  std::optional<TlsTrust> trust_;   // network thread
  SoupSession* session_ = nullptr;  // network thread
};

}  // namespace quorin::web
