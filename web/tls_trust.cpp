/*
 * Gives TlsTrust a GTlsDatabase subclass that holds only a bundle path until a certificate check,
 * failure() or readInBackground() first needs it. It then reads the file once, under a mutex, into
 * a GTlsFileDatabase and forwards every later query to it. Each overridden method goes through
 * fileDatabase(), so whichever thread asks first pays for the read, and the others wait on the
 * mutex and then reuse the result or the stored failure text. fromEnvironment() keeps one such
 * database per SSL_CERT_FILE path for the process, fromFile() makes a fresh one on each call, and
 * copies of a TlsTrust share their database by reference count.
 */
#include "web/tls_trust.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace quorin::web {

namespace {

// A GTlsDatabase that reads its bundle file at its first use and then
// answers as the file's database (g_tls_file_database_new). GTlsDatabase's
// own asynchronous forms run these on its worker thread.
struct LazyFileDatabase {
  GTlsDatabase parent;
  char* path;
  GMutex mutex;  // held while the file is read
  // Set even when the read fails, so an unreadable file is tried only once and every later call
  // returns the same null and the same message.
  gboolean read;
  // Owns a reference, which lazyFinalize drops.
  GTlsDatabase* file;  // once read, null when it could not be
  char* failure;       // once read, why it could not be
};

struct LazyFileDatabaseClass {
  GTlsDatabaseClass parent;
};

GType lazy_file_database_get_type();
G_DEFINE_TYPE(LazyFileDatabase, lazy_file_database, G_TYPE_TLS_DATABASE)

LazyFileDatabase* lazy(gpointer object) { return G_TYPE_CHECK_INSTANCE_CAST(object, lazy_file_database_get_type(), LazyFileDatabase); }

// The file's database, read now if it has not been; null (and `failure`
// set) when it cannot be read.
GTlsDatabase* fileDatabase(LazyFileDatabase* self, std::string* failure = nullptr) {
  // The whole check-and-read runs under the mutex, so two threads arriving together read the file
  // once: the second waits, then finds read set and takes the stored result.
  g_mutex_lock(&self->mutex);
  if (!self->read) {
    g_autoptr(GError) error = nullptr;
    self->file = g_tls_file_database_new(self->path, &error);
    if (self->file == nullptr) {
      self->failure = g_strdup_printf("the certificate bundle %s could not be read: %s", self->path,
                                      error != nullptr ? error->message : "unknown error");
    }
    self->read = TRUE;
  }
  GTlsDatabase* file = self->file;
  // The message is copied into the caller's string while the lock is still held.
  if (file == nullptr && failure != nullptr) *failure = self->failure;
  g_mutex_unlock(&self->mutex);
  return file;
}

// For an unreadable bundle this reports the stored reason, which names the path, as
// G_TLS_ERROR_MISC with the generic-error flag. The connection then fails with that reason and
// does not fall back to the system store.
GTlsCertificateFlags lazyVerifyChain(GTlsDatabase* database, GTlsCertificate* chain, const gchar* purpose,
                                     GSocketConnectable* identity, GTlsInteraction* interaction,
                                     GTlsDatabaseVerifyFlags flags, GCancellable* cancellable, GError** error) {
  std::string failure;
  GTlsDatabase* file = fileDatabase(lazy(database), &failure);
  if (file == nullptr) {
    g_set_error_literal(error, G_TLS_ERROR, G_TLS_ERROR_MISC, failure.c_str());
    return G_TLS_CERTIFICATE_GENERIC_ERROR;
  }
  return g_tls_database_verify_chain(file, chain, purpose, identity, interaction, flags, cancellable, error);
}

// Asks the file's database (read now if need be); `none` when it cannot be
// read.
template <typename Result, typename... Args>
Result askFile(GTlsDatabase* database, Result none, Result (*ask)(GTlsDatabase*, Args...), Args... args) {
  GTlsDatabase* file = fileDatabase(lazy(database));
  return file != nullptr ? ask(file, args...) : none;
}

gchar* lazyCreateHandle(GTlsDatabase* database, GTlsCertificate* certificate) {
  // The template arguments are spelled out so that Args comes from the forwarded function's
  // parameter types and is not also deduced from the values passed, where a mismatch would stop
  // deduction.
  return askFile<gchar*, GTlsCertificate*>(database, nullptr, &g_tls_database_create_certificate_handle, certificate);
}

GTlsCertificate* lazyLookupForHandle(GTlsDatabase* database, const gchar* handle, GTlsInteraction* interaction,
                                     GTlsDatabaseLookupFlags flags, GCancellable* cancellable, GError** error) {
  return askFile<GTlsCertificate*, const gchar*, GTlsInteraction*, GTlsDatabaseLookupFlags, GCancellable*, GError**>(
      database, nullptr, &g_tls_database_lookup_certificate_for_handle, handle, interaction, flags, cancellable, error);
}

GTlsCertificate* lazyLookupIssuer(GTlsDatabase* database, GTlsCertificate* certificate, GTlsInteraction* interaction,
                                  GTlsDatabaseLookupFlags flags, GCancellable* cancellable, GError** error) {
  return askFile<GTlsCertificate*, GTlsCertificate*, GTlsInteraction*, GTlsDatabaseLookupFlags, GCancellable*,
                 GError**>(database, nullptr, &g_tls_database_lookup_certificate_issuer, certificate, interaction,
                           flags, cancellable, error);
}

GList* lazyLookupIssuedBy(GTlsDatabase* database, GByteArray* issuer, GTlsInteraction* interaction,
                          GTlsDatabaseLookupFlags flags, GCancellable* cancellable, GError** error) {
  return askFile<GList*, GByteArray*, GTlsInteraction*, GTlsDatabaseLookupFlags, GCancellable*, GError**>(
      database, nullptr, &g_tls_database_lookup_certificates_issued_by, issuer, interaction, flags, cancellable,
      error);
}

// Only the mutex needs setting up: GObject zero-fills the instance, so read is FALSE and file,
// failure and path are null until newLazyFileDatabase stores the path.
void lazy_file_database_init(LazyFileDatabase* self) { g_mutex_init(&self->mutex); }

void lazyFinalize(GObject* object) {
  LazyFileDatabase* self = lazy(object);
  g_clear_object(&self->file);
  g_clear_pointer(&self->failure, g_free);
  g_clear_pointer(&self->path, g_free);
  g_mutex_clear(&self->mutex);
  G_OBJECT_CLASS(lazy_file_database_parent_class)->finalize(object);
}

void lazy_file_database_class_init(LazyFileDatabaseClass* cls) {
  // Only the synchronous virtual functions are replaced; lookups that find no file database answer
  // null through askFile, while verify_chain also reports why.
  G_OBJECT_CLASS(cls)->finalize = &lazyFinalize;
  GTlsDatabaseClass* database = G_TLS_DATABASE_CLASS(cls);
  database->verify_chain = &lazyVerifyChain;
  database->create_certificate_handle = &lazyCreateHandle;
  database->lookup_certificate_for_handle = &lazyLookupForHandle;
  database->lookup_certificate_issuer = &lazyLookupIssuer;
  database->lookup_certificates_issued_by = &lazyLookupIssuedBy;
}

// The path is stored before the object is handed out, so no method sees a null path; the caller
// owns the returned reference.
GTlsDatabase* newLazyFileDatabase(const std::string& path) {
  auto* self = lazy(g_object_new(lazy_file_database_get_type(), nullptr));
  self->path = g_strdup(path.c_str());
  return G_TLS_DATABASE(self);
}

}  // namespace

TlsTrust TlsTrust::fromEnvironment() {
  const char* file = std::getenv("SSL_CERT_FILE");
  if (file == nullptr || *file == '\0') return system();
  // Kept for the process: a trust shares its file's one bundle.
  static std::mutex mutex;
  // Never deleted, and each entry keeps its reference for the process: with SSL_CERT_FILE=/a.pem
  // two calls return the same database, and switching to /b.pem adds a second entry instead of
  // replacing the first.
  static auto* bundles = new std::map<std::string, GTlsDatabase*>();
  std::lock_guard<std::mutex> lock(mutex);
  // For a new path operator[] inserts a null entry, which the next line fills.
  GTlsDatabase*& bundle = (*bundles)[file];
  if (bundle == nullptr) bundle = newLazyFileDatabase(file);
  // The map keeps its own reference; the trust gets another, which its destructor releases.
  return TlsTrust(G_TLS_DATABASE(g_object_ref(bundle)));
}

TlsTrust TlsTrust::fromFile(const std::string& path) { return TlsTrust(newLazyFileDatabase(path)); }

TlsTrust::TlsTrust(const TlsTrust& other)
    : database_(other.database_ ? G_TLS_DATABASE(g_object_ref(other.database_)) : nullptr) {}

// Copy-and-swap: the copy takes a reference to other's database and, on leaving scope, releases
// the one this trust held, which also makes self-assignment harmless.
TlsTrust& TlsTrust::operator=(const TlsTrust& other) {
  TlsTrust copy(other);
  std::swap(database_, copy.database_);
  return *this;
}

TlsTrust::~TlsTrust() { g_clear_object(&database_); }

std::optional<std::string> TlsTrust::failure() const {
  // A null database stands for the system store, which has no bundle that could fail.
  if (database_ == nullptr) return std::nullopt;
  std::string failure;
  if (fileDatabase(lazy(database_), &failure) != nullptr) return std::nullopt;
  return failure;
}

void TlsTrust::readInBackground() const {
  if (database_ == nullptr) return;
  // GTask holds a reference to its source object, so the database stays alive while the worker
  // reads, even if this trust is destroyed first.
  g_autoptr(GTask) task = g_task_new(database_, nullptr, nullptr, nullptr);
  g_task_run_in_thread(task, [](GTask*, gpointer database, gpointer, GCancellable*) {
    fileDatabase(lazy(database));
  });
}

}  // namespace quorin::web
