#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorin {

class FileSystem;

// ---- status codes -----------------------------------------------------------
// The phone's keychain answers every call with an OSStatus; callers compare
// with these values, so they keep the phone's numbers.
inline constexpr int kSecSuccess = 0;
inline constexpr int kSecParam = -50;                    // a malformed dictionary
inline constexpr int kSecIO = -36;                       // the store could not be read or written
inline constexpr int kSecNotAvailable = -25291;          // no keychain service reachable
inline constexpr int kSecDuplicateItem = -25299;         // an item of that identity exists
inline constexpr int kSecItemNotFound = -25300;          // nothing matched the query
inline constexpr int kSecInteractionNotAllowed = -25308; // the keychain is locked
inline constexpr int kSecDecode = -26275;                // the stored data could not be decoded

// ---- attribute keys and values ----------------------------------------------
// The phone's dictionary keys and constant values, with the phone's short
// texts, so that a dump of either backend reads like the phone's own.
inline constexpr std::string_view kSecClass = "class";
inline constexpr std::string_view kSecAttrService = "svce";
inline constexpr std::string_view kSecAttrAccount = "acct";
inline constexpr std::string_view kSecAttrAccessible = "pdmn";
inline constexpr std::string_view kSecValueData = "v_Data";
inline constexpr std::string_view kSecReturnData = "r_Data";
inline constexpr std::string_view kSecReturnAttributes = "r_Attributes";

inline constexpr std::string_view kSecClassGenericPassword = "genp";

inline constexpr std::string_view kSecAttrAccessibleWhenUnlocked = "ak";
inline constexpr std::string_view kSecAttrAccessibleAfterFirstUnlock = "ck";
inline constexpr std::string_view kSecAttrAccessibleWhenUnlockedThisDeviceOnly = "aku";
inline constexpr std::string_view kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly = "cku";
inline constexpr std::string_view kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly = "akpu";

// Raw bytes (kSecValueData): kept exactly, no terminator, no prefix.
using KeychainBytes = std::vector<uint8_t>;

// One attribute value: a flag (the return keys), a text (class, service,
// account, accessibility) or bytes (the value data).
using KeychainValue = std::variant<bool, std::string, KeychainBytes>;

// A mutable attribute dictionary that remembers the order in which its keys
// were first set (the order is part of what callers build and tests check).
// A plain value type; not thread-safe by itself.
class KeychainAttributes {
 public:
  using Entry = std::pair<std::string, KeychainValue>;

  // Sets `key` to `value`: a new key goes last, an existing one keeps its place.
  void set(std::string_view key, KeychainValue value);
  // Removes `key` when present.
  void erase(std::string_view key);

  const KeychainValue* find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The value of `key` when it is a text / bytes / flag; nothing otherwise.
  std::optional<std::string> text(std::string_view key) const;
  std::optional<KeychainBytes> bytes(std::string_view key) const;
  std::optional<bool> flag(std::string_view key) const;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  // The entries in the order their keys were first set.
  const std::vector<Entry>& entries() const { return entries_; }

  bool operator==(const KeychainAttributes&) const = default;

 private:
  std::vector<Entry> entries_;
};

// Bytes from text and back (the UTF-8 of a text is its bytes as they are).
KeychainBytes keychainBytesFromText(std::string_view text);
std::string textFromKeychainBytes(const KeychainBytes& bytes);

// The keychain: generic-password items, each identified by class + service +
// account (an absent service or account counts as the empty text). Modelled
// on the phone's item calls; every call returns one of the status codes above.
//
// Matching: an item matches a query when every attribute the query names
// (other than the return keys) is present on the item with an equal value. So
// a query that names the accessibility finds only items with that
// accessibility, and one without it finds the item whatever its
// accessibility. At most one item is returned; no match limit is supported.
//
// Keys other than those below, values of the wrong type, a class other than
// the generic password or an unknown accessibility give kSecParam.
//
// All methods may be called from any thread, and by several processes on the
// same store at once.
class Keychain {
 public:
  Keychain() = default;
  Keychain(const Keychain&) = delete;
  Keychain& operator=(const Keychain&) = delete;
  virtual ~Keychain() = default;

  // Finds the first item matching `query` (which must name kSecClass). On
  // success, when `result` is given, it is set to what the query's return
  // keys ask for: with kSecReturnAttributes true, the item's attributes
  // (class, service, account, accessibility); with kSecReturnData true, the
  // value data under kSecValueData (when the item has data). Returns
  // kSecItemNotFound when nothing matches; `result` is then left unchanged.
  virtual int copyMatching(const KeychainAttributes& query, KeychainAttributes* result) = 0;

  // Adds an item with `attributes` (kSecClass required; the accessibility
  // defaults to when-unlocked, the value data to none (empty bytes); the
  // return keys are ignored). Returns
  // kSecDuplicateItem, changing nothing, when an item of the same class,
  // service and account exists, whatever its accessibility.
  virtual int add(const KeychainAttributes& attributes) = 0;

  // Changes every item matching `query` to carry the attributes of `changes`
  // (which may not change the class nor hold return keys). Returns
  // kSecItemNotFound when nothing matches, kSecDuplicateItem (changing
  // nothing) when the change would give two items one identity.
  virtual int update(const KeychainAttributes& query, const KeychainAttributes& changes) = 0;

  // Deletes every item matching `query`; kSecItemNotFound when none does.
  virtual int remove(const KeychainAttributes& query) = 0;
};

// Which keychain backs the app: the file in the container, or the desktop's
// Secret Service.
enum class KeychainBackend { File, SecretService };

// The development keychain: one JSON file at `keychainPath` (the container's
// Library/Keychains/keychain.json), created with mode 0600 and its directory
// with 0700, rewritten whole with FileSystem::writeFileAtomically. Changes
// are read-modify-write under an exclusive lock on "<keychainPath>.lock", so
// two processes may share it (each call is atomic). The values are in the
// clear in the file (the value data base64-encoded): its protection is the
// file's mode. A file that cannot be decoded is never overwritten: every call
// then returns kSecDecode.
std::unique_ptr<Keychain> newFileKeychain(FileSystem& fs, std::string keychainPath);

// The desktop Secret Service (libsecret), items stored in the default
// collection under the schema "com.quorin.Keychain" with the class, service,
// account and accessibility as item attributes and the value data as the
// secret. When `accessGroup` is not empty every item carries it as one more
// attribute and only items of that group are seen (the Secret Service is
// shared by all apps of the user; the phone keeps each app's items apart).
// Returns kSecNotAvailable from every call when no Secret Service answers.
// The duplicate rule is kept by looking for the item before storing it; two
// processes adding the same item at the same instant may both succeed.
std::unique_ptr<Keychain> newSecretServiceKeychain(std::string accessGroup = "");

}  // namespace quorin
