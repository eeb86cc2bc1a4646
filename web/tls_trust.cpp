#include "web/tls_trust.h"

#include <cstdlib>
#include <utility>

namespace quorin::web {

TlsTrust TlsTrust::fromEnvironment() {
  const char* file = std::getenv("SSL_CERT_FILE");
  if (file == nullptr || *file == '\0') return system();
  return fromFile(file);
}

TlsTrust TlsTrust::fromFile(const std::string& path) {
  TlsTrust trust;
  GError* error = nullptr;
  trust.database_ = g_tls_file_database_new(path.c_str(), &error);
  if (trust.database_ == nullptr) {
    trust.failure_ = "the certificate bundle " + path + " could not be read: " +
                     (error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
  }
  return trust;
}

TlsTrust::TlsTrust(const TlsTrust& other)
    : database_(other.database_ ? G_TLS_DATABASE(g_object_ref(other.database_)) : nullptr),
      failure_(other.failure_) {}

TlsTrust& TlsTrust::operator=(const TlsTrust& other) {
  TlsTrust copy(other);
  std::swap(database_, copy.database_);
  std::swap(failure_, copy.failure_);
  return *this;
}

TlsTrust::~TlsTrust() {
  if (database_) g_object_unref(database_);
}

}  // namespace quorin::web
