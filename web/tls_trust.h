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
// every TLS connection then fails with the reason. Copyable (copies share
// one bundle); may be used from any thread once made.
//
// A bundle is read when a TLS connection first needs it, not when the trust
// is made: parsing the system's 220 KB bundle takes tens of milliseconds,
// which a request of plain http: must not pay. Until then database() is a
// stand-in that reads the file on its first use (a certificate check) and
// then asks the file's database; failure() reads it too. Either way the
// file is read once, on the thread that first needs it (the network
// thread, or GLib's worker for a check), never on the caller's.
class TlsTrust {
 public:
  // The system store, or the file SSL_CERT_FILE names when it is set and not
  // empty. One bundle per file for the process: every trust made from the
  // environment shares it, so it is read at most once however many network
  // engines are made (one per runtime generation).
  static TlsTrust fromEnvironment();
  // The certificates of the PEM bundle at `path`.
  static TlsTrust fromFile(const std::string& path);
  static TlsTrust system() { return TlsTrust(); }

  TlsTrust(const TlsTrust& other);
  TlsTrust& operator=(const TlsTrust& other);
  ~TlsTrust();

  // The database to give connections; null for the system's default. Does
  // not read the bundle.
  GTlsDatabase* database() const { return database_; }
  // When the named bundle could not be read: why, to fail TLS connections
  // with. Reads the bundle if it has not been read (call it where a TLS
  // connection is about to be made, never on the script's thread).
  std::optional<std::string> failure() const;
  // Starts reading the bundle on GLib's worker thread, if it is not read or
  // being read already, so that the first TLS connection finds it ready.
  void readInBackground() const;

 private:
  TlsTrust() = default;
  explicit TlsTrust(GTlsDatabase* database) : database_(database) {}
  GTlsDatabase* database_ = nullptr;  // a bundle read on first use; null for the system's
};

}  // namespace quorin::web
