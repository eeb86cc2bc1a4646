/*
 * Implements the identifier lookup and re-synchronisation over a keychain item and a user-defaults
 * entry, both named kDeviceIdentifierName. The static entry points each build a one-shot store,
 * run one operation and return the identifier it set; both operations end with
 * newRandomIdentifier, which returns a plain string rather than an optional, so the dereference
 * that follows always has a value. Below them sit stateless primitives that build keychain
 * dictionaries and wrap the defaults and identifier sources; the persist steps drop every status
 * they return.
 */
#include "modules/device_facts/device_identifier_store.h"

#include "base/utf8.h"
#include "platform/device/device_identifiers.h"
#include "platform/device/user_defaults.h"

namespace quorin {
namespace {

// A std::string because the defaults primitives take const std::string& keys, while the keychain
// primitives take string_views.
const std::string kName(kDeviceIdentifierName);

}  // namespace

std::string DeviceIdentifierStore::currentIdentifier(const DeviceIdentifierServices& services) {
  DeviceIdentifierStore store(services);
  store.lookup();
  return *store.identifier();
}

std::string DeviceIdentifierStore::resyncIdentifier(const DeviceIdentifierServices& services) {
  DeviceIdentifierStore store(services);
  store.resynchronize();
  return *store.identifier();
}

void DeviceIdentifierStore::lookup() {
  // Guarded so that a lookup on an object already holding an identifier skips every read and goes
  // straight to persistMissing.
  if (!identifier_) identifier_ = keychainRead(services_.keychain, kName, kName);
  if (!identifier_) {
    // A value of another type is no identifier; it is passed over here and,
    // being present, left as it is by persistMissing().
    std::optional<boost::json::value> stored = defaultsRead(services_.userDefaults, kName);
    if (stored && stored->is_string()) identifier_ = std::string(stored->get_string());
  }
  if (!identifier_) identifier_ = vendorIdentifier(services_.deviceIdentifiers);
  if (!identifier_) identifier_ = newRandomIdentifier(services_.deviceIdentifiers);
  // persistMissing re-reads both stores instead of remembering which step found the value; e.g.
  // with keychain A and empty defaults, the defaults end up holding A.
  persistMissing();
}

void DeviceIdentifierStore::resynchronize() {
  // No store is read: the old value is replaced even when it equals the new one.
  identifier_ = vendorIdentifier(services_.deviceIdentifiers);
  if (!identifier_) identifier_ = newRandomIdentifier(services_.deviceIdentifiers);
  persistAll();
}

void DeviceIdentifierStore::persistMissing() {
  if (!identifier_) return;
  // Results ignored: a failed write leaves the store as it was and the next
  // request tries again.
  if (!defaultsRead(services_.userDefaults, kName)) {
    (void)defaultsWrite(services_.userDefaults, boost::json::string(*identifier_), kName);
  }
  // The read matches accessibility too, so an existing item with another accessibility is not
  // seen; the add that follows then reports a duplicate and leaves that item as it is.
  if (!keychainRead(services_.keychain, kName, kName)) {
    (void)keychainAdd(services_.keychain, *identifier_, kName, kName);
  }
}

void DeviceIdentifierStore::persistAll() {
  if (!identifier_) return;
  (void)defaultsWrite(services_.userDefaults, boost::json::string(*identifier_), kName);
  (void)keychainUpdate(services_.keychain, *identifier_, kName, kName);
}

KeychainAttributes DeviceIdentifierStore::keychainQuery(std::string_view account, std::string_view service) {
  KeychainAttributes query;
  // Entries are kept in the order they are set, and callers compare that order exactly.
  query.set(kSecClass, std::string(kSecClassGenericPassword));
  query.set(kSecAttrAccessible, std::string(kSecAttrAccessibleAfterFirstUnlock));
  query.set(kSecAttrAccount, std::string(account));
  query.set(kSecAttrService, std::string(service));
  return query;
}

std::optional<std::string> DeviceIdentifierStore::keychainRead(Keychain& keychain, std::string_view account,
                                                               std::string_view service) {
  KeychainAttributes query = keychainQuery(account, service);
  // Data and attributes are both requested; only the data is used.
  query.set(kSecReturnData, true);
  query.set(kSecReturnAttributes, true);
  KeychainAttributes result;
  // Any status other than success, not-found included, reads as absent.
  if (keychain.copyMatching(query, &result) != kSecSuccess) return std::nullopt;
  std::optional<KeychainBytes> data = result.bytes(kSecValueData);
  // Invalid UTF-8 such as the bytes 0xFF 0xFE reads as absent, so the lookup falls through to the
  // defaults; a NUL byte is valid UTF-8 and is kept.
  if (!data || !isValidUtf8(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()))) return std::nullopt;
  return textFromKeychainBytes(*data);
}

int DeviceIdentifierStore::keychainAdd(Keychain& keychain, std::string_view value, std::string_view account,
                                       std::string_view service) {
  KeychainAttributes attributes = keychainQuery(account, service);
  attributes.set(kSecValueData, keychainBytesFromText(value));
  return keychain.add(attributes);
}

int DeviceIdentifierStore::keychainUpdate(Keychain& keychain, std::string_view value, std::string_view account,
                                          std::string_view service) {
  // No accessibility entry here, unlike keychainQuery, so the search matches the item whatever its
  // accessibility.
  KeychainAttributes search;
  search.set(kSecClass, std::string(kSecClassGenericPassword));
  search.set(kSecAttrAccount, std::string(account));
  search.set(kSecAttrService, std::string(service));
  KeychainAttributes changes;
  changes.set(kSecValueData, keychainBytesFromText(value));
  return keychain.update(search, changes);
}

std::optional<boost::json::value> DeviceIdentifierStore::defaultsRead(UserDefaults& defaults, const std::string& key) {
  return defaults.objectForKey(key);
}

bool DeviceIdentifierStore::defaultsWrite(UserDefaults& defaults, const boost::json::value& value,
                                          const std::string& key) {
  defaults.setObjectForKey(value, key);
  // setObjectForKey reports nothing, so the write's success is whatever synchronize returns.
  return defaults.synchronize();
}

std::optional<std::string> DeviceIdentifierStore::vendorIdentifier(DeviceIdentifiers& identifiers) {
  return identifiers.identifierForVendor();
}

std::string DeviceIdentifierStore::newRandomIdentifier(DeviceIdentifiers& identifiers) {
  return identifiers.newRandomUUID();
}

}  // namespace quorin
