/*
 * Builds the device-service test helpers. Keychain backend skip reasons come from an environment
 * variable, and generic-password attribute sets are assembled from their parts. A store opens
 * either a file keychain or a Secret Service keychain. Wrappers around a keychain, user defaults
 * and identifiers forward each call to their target and append its name to a shared CallLog. The
 * log and each wrapper's own records are guarded by mutexes, so the wrappers can be called from
 * several threads.
 */
#include "testing/device_testing.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>

namespace quorin::testing {

std::string keychainBackendName(KeychainBackend backend) {
  // Any value other than File is named SecretService.
  return backend == KeychainBackend::File ? "File" : "SecretService";
}

bool secretServiceAvailableForTesting() {
  const char* available = std::getenv("QUORIN_SECRET_SERVICE_AVAILABLE");
  // Only the exact text "1" counts; an unset or empty variable, or any other text, gives false.
  return available != nullptr && std::string(available) == "1";
}

std::optional<std::string> keychainBackendSkipReason(KeychainBackend backend) {
  // The file backend can always run; Secret Service runs only when the variable says it is up.
  if (backend == KeychainBackend::SecretService && !secretServiceAvailableForTesting()) {
    return "no Secret Service: run under scripts/with-test-session.sh (QUORIN_SECRET_SERVICE_AVAILABLE=1)";
  }
  return std::nullopt;
}

KeychainAttributes genericPasswordItem(std::string_view service, std::string_view account,
                                       std::string_view accessible, KeychainBytes data) {
  KeychainAttributes attributes;
  attributes.set(kSecClass, std::string(kSecClassGenericPassword));
  attributes.set(kSecAttrService, std::string(service));
  attributes.set(kSecAttrAccount, std::string(account));
  attributes.set(kSecAttrAccessible, std::string(accessible));
  attributes.set(kSecValueData, std::move(data));
  return attributes;
}

namespace {

// Joins the process id, a per-process counter and a random number, for example
// "com.quorin.tests.4321.0.<random>". Stores in one process differ by counter, and processes
// differ by pid, with the random part as a further separator.
std::string uniqueAccessGroup() {
  // Atomic so stores built on several threads still get distinct counter values.
  static std::atomic<int> counter{0};
  std::random_device random;
  return "com.quorin.tests." + std::to_string(getpid()) + "." + std::to_string(counter++) + "." +
         std::to_string(random());
}

}  // namespace

// The path is derived from the container: "/tmp/c" gives "/tmp/c/Library/Keychains/keychain.json".
// An access group is made for both backends, though only Secret Service uses it.
KeychainStoreForTesting::KeychainStoreForTesting(KeychainBackend backend, FileSystem& fs,
                                                 const std::string& containerPath)
    : backend_(backend),
      fs_(fs),
      keychainPath_(containerPath + "/Library/Keychains/keychain.json"),
      accessGroup_(uniqueAccessGroup()) {}

KeychainStoreForTesting::~KeychainStoreForTesting() {
  // Cleanup runs only for a Secret Service store, and only when the service is up; the file
  // backend leaves its file in the container.
  if (backend_ != KeychainBackend::SecretService || !secretServiceAvailableForTesting()) return;
  KeychainAttributes everything;
  // A query naming only the class matches every generic password this store's keychain sees. The
  // status is ignored, so a store that holds no items also ends quietly.
  everything.set(kSecClass, std::string(kSecClassGenericPassword));
  (void)open()->remove(everything);
}

std::unique_ptr<Keychain> KeychainStoreForTesting::open() const {
  // Each call builds a new keychain over the same file or access group, so items added through one
  // open are seen by the next.
  if (backend_ == KeychainBackend::File) return newFileKeychain(fs_, keychainPath_);
  return newSecretServiceKeychain(accessGroup_);
}

void CallLog::append(std::string call) {
  MutexLock lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<std::string> CallLog::calls() const {
  MutexLock lock(mutex_);
  // Returns a copy made under the lock, so the caller reads it after the lock is released without
  // racing later appends.
  return calls_;
}

void CallLog::clear() {
  MutexLock lock(mutex_);
  calls_.clear();
}

int RecordingKeychain::copyMatching(const KeychainAttributes& query, KeychainAttributes* result) {
  // The target runs first so that the recorded status is the target's own; the query, changes and
  // status are then recorded together.
  int status = target_.copyMatching(query, result);
  record({"copyMatching", query, {}, status});
  return status;
}

int RecordingKeychain::add(const KeychainAttributes& attributes) {
  int status = target_.add(attributes);
  record({"add", attributes, {}, status});
  return status;
}

int RecordingKeychain::update(const KeychainAttributes& query, const KeychainAttributes& changes) {
  int status = target_.update(query, changes);
  record({"update", query, changes, status});
  return status;
}

int RecordingKeychain::remove(const KeychainAttributes& query) {
  int status = target_.remove(query);
  record({"remove", query, {}, status});
  return status;
}

std::vector<RecordingKeychain::Call> RecordingKeychain::calls() const {
  MutexLock lock(mutex_);
  return calls_;
}

void RecordingKeychain::record(Call call) {
  // The shared log is appended before this wrapper's lock is taken, so the two mutexes are never
  // held at once.
  log_.append("keychain." + call.operation);
  MutexLock lock(mutex_);
  calls_.push_back(std::move(call));
}

std::optional<boost::json::value> RecordingUserDefaults::objectForKey(const std::string& key) {
  // User defaults are logged by operation name only; keys and values are not recorded.
  log_.append("defaults.objectForKey");
  return target_.objectForKey(key);
}

void RecordingUserDefaults::setObjectForKey(boost::json::value value, const std::string& key) {
  log_.append("defaults.setObjectForKey");
  target_.setObjectForKey(std::move(value), key);
}

void RecordingUserDefaults::removeObjectForKey(const std::string& key) {
  log_.append("defaults.removeObjectForKey");
  target_.removeObjectForKey(key);
}

boost::json::object RecordingUserDefaults::dictionaryRepresentation() {
  log_.append("defaults.dictionaryRepresentation");
  return target_.dictionaryRepresentation();
}

bool RecordingUserDefaults::synchronize() {
  log_.append("defaults.synchronize");
  return target_.synchronize();
}

bool RecordingUserDefaults::reload() {
  log_.append("defaults.reload");
  return target_.reload();
}

bool RecordingUserDefaults::setValuesAndSynchronize(const boost::json::object& changes) {
  log_.append("defaults.setValuesAndSynchronize");
  return target_.setValuesAndSynchronize(changes);
}

// system_ is a real identifier source built with no vendor id setting, and is used here only for
// random UUIDs.
FakeDeviceIdentifiers::FakeDeviceIdentifiers(std::optional<std::string> vendorIdentifier, CallLog& log)
    : log_(log),
      system_(newDeviceIdentifiers(VendorIdSetting{VendorIdSetting::Kind::None, ""}, "com.quorin.tests")),
      vendorIdentifier_(std::move(vendorIdentifier)) {}

void FakeDeviceIdentifiers::setVendorIdentifier(std::optional<std::string> vendorIdentifier) {
  MutexLock lock(mutex_);
  vendorIdentifier_ = std::move(vendorIdentifier);
}

std::optional<std::string> FakeDeviceIdentifiers::identifierForVendor() {
  // The call is logged before the lock is taken; the vendor id is read under the lock because
  // setVendorIdentifier may change it from another thread.
  log_.append("identifiers.identifierForVendor");
  MutexLock lock(mutex_);
  return vendorIdentifier_;
}

std::string FakeDeviceIdentifiers::newRandomUUID() {
  log_.append("identifiers.newRandomUUID");
  // The UUID is made outside the lock, and only the append to randomUUIDs_ is guarded.
  std::string uuid = system_->newRandomUUID();
  MutexLock lock(mutex_);
  randomUUIDs_.push_back(uuid);
  return uuid;
}

std::vector<std::string> FakeDeviceIdentifiers::randomUUIDs() const {
  MutexLock lock(mutex_);
  return randomUUIDs_;
}

}  // namespace quorin::testing
