#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "platform/device/keychain.h"

namespace quorin {

class UserDefaults;
class DeviceIdentifiers;

// The system services the identifier is kept in and derived from. They
// outlive every request and may be called from any thread.
struct DeviceIdentifierServices {
  Keychain& keychain;
  UserDefaults& userDefaults;
  DeviceIdentifiers& deviceIdentifiers;
};

// The name of the identifier's keychain item (service and account) and of
// its user-defaults key. Fixed: data written by one build is found by the next.
inline constexpr std::string_view kDeviceIdentifierName = "deviceUID";

// The installation's device identifier, kept as a generic-password item in
// the keychain and as the "deviceUID" entry of the user defaults.
//
// A store object serves exactly one request: each entry point makes one, runs
// one operation on it and drops it, so nothing is cached between requests;
// the two stores are the only lasting state. Nothing here fails towards the
// caller, logs or throws: a failed read counts as absence and the results of
// writes are ignored. Entry points may be called from any thread; concurrent
// requests are not ordered against each other.
class DeviceIdentifierStore {
 public:
  explicit DeviceIdentifierStore(const DeviceIdentifierServices& services) : services_(services) {}
  DeviceIdentifierStore(const DeviceIdentifierStore&) = delete;
  DeviceIdentifierStore& operator=(const DeviceIdentifierStore&) = delete;

  // ---- entry points ---------------------------------------------------------
  // The lookup on a new store object: keychain, then defaults, then the vendor
  // identifier, then a new random UUID; fills whichever store lacks a value.
  static std::string currentIdentifier(const DeviceIdentifierServices& services);
  // The re-synchronisation on a new store object: the vendor identifier (or a
  // new random UUID) overwrites the defaults entry and an existing keychain item.
  static std::string resyncIdentifier(const DeviceIdentifierServices& services);

  // ---- operations on a store object -----------------------------------------
  // The identifier of this request; absent until an operation has set it.
  const std::optional<std::string>& identifier() const { return identifier_; }
  // Sets the identifier from the stores or the sources, then persistMissing().
  // A defaults entry that is not a text is passed over (and left as it is).
  void lookup();
  // Sets the identifier from the sources (no store is read), then persistAll().
  void resynchronize();
  // Writes the identifier where a store holds nothing, the defaults first;
  // both stores are read afresh and a store holding another value is untouched.
  void persistMissing();
  // Writes the identifier into the defaults, then updates the keychain item
  // if one exists (it never adds one).
  void persistAll();

  // ---- primitives (stateless) -----------------------------------------------
  // {class: generic password, accessible: after first unlock, account, service},
  // exactly these four entries in this order.
  static KeychainAttributes keychainQuery(std::string_view account, std::string_view service);
  // The item's value data as text; absent on any failure, without data, or
  // when the data are not UTF-8.
  static std::optional<std::string> keychainRead(Keychain& keychain, std::string_view account,
                                                 std::string_view service);
  // The status of the add of an item holding the UTF-8 of `value`.
  static int keychainAdd(Keychain& keychain, std::string_view value, std::string_view account,
                         std::string_view service);
  // The status of the update of the item {class, account, service} (whatever
  // its accessibility) to hold the UTF-8 of `value`.
  static int keychainUpdate(Keychain& keychain, std::string_view value, std::string_view account,
                            std::string_view service);
  // The object stored under `key`, of whatever type, or absent.
  static std::optional<boost::json::value> defaultsRead(UserDefaults& defaults, const std::string& key);
  // Stores `value` under `key` and synchronizes; the result of synchronize.
  static bool defaultsWrite(UserDefaults& defaults, const boost::json::value& value, const std::string& key);
  static std::optional<std::string> vendorIdentifier(DeviceIdentifiers& identifiers);
  static std::string newRandomIdentifier(DeviceIdentifiers& identifiers);

 private:
  DeviceIdentifierServices services_;
  std::optional<std::string> identifier_;
};

}  // namespace quorin
