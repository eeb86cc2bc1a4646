#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

namespace quorin::web {

// The certificates TLS connections are verified against. The system's store
// (glib-networking's default database) unless a bundle file is named: by
// SSL_CERT_FILE, the convention of OpenSSL and most runtimes, which
// glib-networking's GnuTLS backend does not read itself. A named file that
// cannot be read replaces the system store all the same (as with OpenSSL):
// every TLS connection then fails with the reason. Copyable; may be used
// from any thread once made.
class TlsTrust {
 public:
  // The system store, or the file SSL_CERT_FILE names when it is set and not
  // empty. Reads the file: call it off the main thread.
  static TlsTrust fromEnvironment();
  // The certificates of the PEM bundle at `path`.
  static TlsTrust fromFile(const std::string& path);
  static TlsTrust system() { return TlsTrust(); }

  TlsTrust(const TlsTrust& other);
  TlsTrust& operator=(const TlsTrust& other);
  ~TlsTrust();

  // The database to give connections; null for the system's default.
  GTlsDatabase* database() const { return database_; }
  // When the named bundle could not be read: why, to fail TLS connections with.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  TlsTrust() = default;
  GTlsDatabase* database_ = nullptr;
  std::optional<std::string> failure_;
};

}  // namespace quorin::web
