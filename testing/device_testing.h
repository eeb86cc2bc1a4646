#pragma once

// Test helpers for code that uses the device services: a temporary
// container, both keychain backends behind one switch, and recording
// wrappers that log every call into one shared CallLog so that a test can
// check the order of calls across services. Only tests link these.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "base/mutex.h"
#include "platform/device/device_identifiers.h"
#include "platform/device/keychain.h"
#include "platform/device/user_defaults.h"
#include "platform/files/file_system.h"

namespace quorin::testing {

using quorin::KeychainBackend;

// "File" / "SecretService", for test names.
std::string keychainBackendName(KeychainBackend backend);

// For INSTANTIATE_TEST_SUITE_P over both backends, named after them.
inline constexpr KeychainBackend kKeychainBackends[] = {KeychainBackend::File, KeychainBackend::SecretService};
struct KeychainBackendParamName {
  template <typename ParamInfo>
  std::string operator()(const ParamInfo& info) const {
    return keychainBackendName(info.param);
  }
};

// True when a Secret Service is up for the tests (QUORIN_SECRET_SERVICE_AVAILABLE=1,
// as scripts/with-test-session.sh sets it).
bool secretServiceAvailableForTesting();

// Why a test of `backend` cannot run here, or nothing when it can; a test
// hands the reason to GTEST_SKIP().
std::optional<std::string> keychainBackendSkipReason(KeychainBackend backend);

// A generic-password item's attributes, in the order the phone's callers
// set them: class, service, account, accessibility, value data.
KeychainAttributes genericPasswordItem(std::string_view service, std::string_view account,
                                       std::string_view accessible, KeychainBytes data);

// One keychain store of either backend. open() may be called many times and
// every keychain it returns sees the same items (as a restarted process
// would). The file backend lives in `containerPath`; the Secret Service
// backend uses an access group of its own, so tests running at once do not
// meet, and deletes its items when this object goes.
class KeychainStoreForTesting {
 public:
  KeychainStoreForTesting(KeychainBackend backend, FileSystem& fs, const std::string& containerPath);
  ~KeychainStoreForTesting();
  KeychainStoreForTesting(const KeychainStoreForTesting&) = delete;
  KeychainStoreForTesting& operator=(const KeychainStoreForTesting&) = delete;

  std::unique_ptr<Keychain> open() const;
  // The file backend's file (the container's Library/Keychains/keychain.json).
  const std::string& keychainPath() const { return keychainPath_; }

 private:
  KeychainBackend backend_;
  FileSystem& fs_;
  std::string keychainPath_;
  std::string accessGroup_;
};

// The calls the recording wrappers saw, in order, as short texts:
// "keychain.copyMatching", "keychain.add", "keychain.update",
// "keychain.remove", "defaults.objectForKey", "defaults.setObjectForKey",
// "defaults.removeObjectForKey", "defaults.synchronize",
// "identifiers.identifierForVendor", "identifiers.newRandomUUID".
// Thread-safe.
class CallLog {
 public:
  void append(std::string call);
  std::vector<std::string> calls() const;
  void clear();

 private:
  mutable Mutex mutex_;
  std::vector<std::string> calls_ GUARDED_BY(mutex_);
};

// Forwards to another keychain and records each call with its dictionaries
// and status. Thread-safe as its target is.
class RecordingKeychain final : public Keychain {
 public:
  struct Call {
    std::string operation;         // "copyMatching", "add", "update", "remove"
    KeychainAttributes query;      // the query, or the attributes of an add
    KeychainAttributes changes;    // update only
    int status = 0;
  };

  RecordingKeychain(Keychain& target, CallLog& log) : target_(target), log_(log) {}

  int copyMatching(const KeychainAttributes& query, KeychainAttributes* result) override;
  int add(const KeychainAttributes& attributes) override;
  int update(const KeychainAttributes& query, const KeychainAttributes& changes) override;
  int remove(const KeychainAttributes& query) override;

  std::vector<Call> calls() const;

 private:
  void record(Call call);

  Keychain& target_;
  CallLog& log_;
  mutable Mutex mutex_;
  std::vector<Call> calls_ GUARDED_BY(mutex_);
};

// Forwards to other user defaults and logs each call.
class RecordingUserDefaults final : public UserDefaults {
 public:
  RecordingUserDefaults(UserDefaults& target, CallLog& log) : target_(target), log_(log) {}

  std::optional<boost::json::value> objectForKey(const std::string& key) override;
  void setObjectForKey(boost::json::value value, const std::string& key) override;
  void removeObjectForKey(const std::string& key) override;
  boost::json::object dictionaryRepresentation() override;
  bool synchronize() override;
  bool reload() override;
  bool setValuesAndSynchronize(const boost::json::object& changes) override;
  std::string lastFailure() override { return target_.lastFailure(); }

 private:
  UserDefaults& target_;
  CallLog& log_;
};

// Identifier sources with a vendor identifier chosen by the test (settable
// between calls) and real random UUIDs; logs each call.
class FakeDeviceIdentifiers final : public DeviceIdentifiers {
 public:
  FakeDeviceIdentifiers(std::optional<std::string> vendorIdentifier, CallLog& log);

  void setVendorIdentifier(std::optional<std::string> vendorIdentifier);
  std::optional<std::string> identifierForVendor() override;
  std::string newRandomUUID() override;
  // The UUIDs handed out so far, in order.
  std::vector<std::string> randomUUIDs() const;

 private:
  CallLog& log_;
  std::unique_ptr<DeviceIdentifiers> system_;
  mutable Mutex mutex_;
  std::optional<std::string> vendorIdentifier_ GUARDED_BY(mutex_);
  std::vector<std::string> randomUUIDs_ GUARDED_BY(mutex_);
};

}  // namespace quorin::testing
