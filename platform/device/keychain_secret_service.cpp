// The keychain kept in the desktop Secret Service (libsecret, synchronous
// calls). Each item is one secret of the schema "com.quorin.Keychain": its
// class, service, account and accessibility (and the access group) are the
// secret's attributes, its value data the secret itself.
//
// Every call loads the items of the access group, runs on them the same
// ItemList logic as the file keychain, and stores what changed. The Secret
// Service replaces an item only when all its attributes match, so looking
// for an item of the same class, service and account first is what keeps
// the duplicate rule (an item that differs only in accessibility).
//
// A locked collection makes a call wait on the desktop's unlock prompt. That
// wait is bounded (kUnlockPromptLimit): a prompt not answered in time ends
// the call with kSecInteractionNotAllowed, as a locked device does.

#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <tuple>

#include "base/mutex.h"
#include "platform/device/cancel_after.h"
#include "platform/device/keychain.h"
#include "platform/device/keychain_item_list.h"

namespace quorin {
namespace {

using keychain_internal::ItemList;
using keychain_internal::KeychainItem;

constexpr const char* kClassAttribute = "class";
constexpr const char* kServiceAttribute = "service";
constexpr const char* kAccountAttribute = "account";
constexpr const char* kAccessibleAttribute = "accessible";
constexpr const char* kAccessGroupAttribute = "accessGroup";

// How long one call may wait for the user to answer an unlock prompt.
constexpr std::chrono::seconds kUnlockPromptLimit{30};

const SecretSchema* KeychainSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.quorin.Keychain";
    s.flags = SECRET_SCHEMA_NONE;
    const char* names[] = {kClassAttribute, kServiceAttribute, kAccountAttribute, kAccessibleAttribute,
                           kAccessGroupAttribute};
    for (size_t i = 0; i < std::size(names); ++i) {
      s.attributes[i].name = names[i];
      s.attributes[i].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    }
    return s;
  }();
  return &schema;
}

// Owners of the GLib objects the calls hand back.
// A new, empty attribute table, owning its keys and values.
GHashTable* newAttributeTable() { return g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free); }

void insertAttribute(GHashTable* table, const char* name, const std::string& value) {
  g_hash_table_insert(table, g_strdup(name), g_strdup(value.c_str()));
}

std::string lookupAttribute(GHashTable* table, const char* name) {
  auto* value = static_cast<const char*>(g_hash_table_lookup(table, name));
  return value == nullptr ? std::string() : std::string(value);
}

// The status for a failed Secret Service call.
int statusOfError(const GError* error) {
  if (error == nullptr) return kSecIO;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return kSecInteractionNotAllowed;  // prompt unanswered
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) return kSecInteractionNotAllowed;
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) return kSecNotAvailable;
  return kSecIO;
}

class SecretServiceKeychain final : public Keychain {
 public:
  explicit SecretServiceKeychain(std::string accessGroup) : accessGroup_(std::move(accessGroup)) {}

  int copyMatching(const KeychainAttributes& query, KeychainAttributes* result) override {
    MutexLock lock(mutex_);
    ItemList items;
    if (int status = loadLocked(items); status != kSecSuccess) return status;
    return items.copyMatching(query, result);
  }

  int add(const KeychainAttributes& attributes) override {
    MutexLock lock(mutex_);
    ItemList items;
    if (int status = loadLocked(items); status != kSecSuccess) return status;
    if (int status = items.add(attributes); status != kSecSuccess) return status;
    return storeLocked(items.items().back());
  }

  int update(const KeychainAttributes& query, const KeychainAttributes& changes) override {
    MutexLock lock(mutex_);
    ItemList items;
    if (int status = loadLocked(items); status != kSecSuccess) return status;
    std::vector<std::pair<size_t, KeychainItem>> changed;
    if (int status = items.update(query, changes, &changed); status != kSecSuccess) return status;
    for (const auto& [index, before] : changed) {
      const KeychainItem& after = items.items()[index];
      // Same attributes: the store replaces the secret in place. Otherwise
      // the new item is stored before the old one goes, so a failure midway
      // loses nothing.
      if (int status = storeLocked(after); status != kSecSuccess) return status;
      if (!sameAttributes(before, after)) {
        if (int status = clearLocked(before); status != kSecSuccess) return status;
      }
    }
    return kSecSuccess;
  }

  int remove(const KeychainAttributes& query) override {
    MutexLock lock(mutex_);
    ItemList items;
    if (int status = loadLocked(items); status != kSecSuccess) return status;
    std::vector<KeychainItem> removed;
    if (int status = items.remove(query, &removed); status != kSecSuccess) return status;
    for (const KeychainItem& item : removed) {
      if (int status = clearLocked(item); status != kSecSuccess) return status;
    }
    return kSecSuccess;
  }

 private:
  static bool sameAttributes(const KeychainItem& a, const KeychainItem& b) {
    return a.sameIdentity(b) && a.accessible == b.accessible;
  }

  // A new table.
  GHashTable* attributesOf(const KeychainItem& item) const {
    g_autoptr(GHashTable) table = newAttributeTable();
    insertAttribute(table, kClassAttribute, item.itemClass);
    insertAttribute(table, kServiceAttribute, item.service);
    insertAttribute(table, kAccountAttribute, item.account);
    insertAttribute(table, kAccessibleAttribute, item.accessible);
    insertAttribute(table, kAccessGroupAttribute, accessGroup_);
    return g_steal_pointer(&table);
  }

  // The shared connection to the Secret Service (the calls that find it on
  // their own leave part of each search behind), or the status why there is none.
  static int connect(SecretService** service) {
    g_autoptr(GError) error = nullptr;
    *service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (*service == nullptr) return error ? statusOfError(error) : kSecNotAvailable;
    return kSecSuccess;
  }

  // All items of the access group, with their secrets, in a stable order.
  int loadLocked(ItemList& items) REQUIRES(mutex_) {
    g_autoptr(SecretService) service = nullptr;
    if (int status = connect(&service); status != kSecSuccess) return status;
    g_autoptr(GHashTable) query = newAttributeTable();
    insertAttribute(query, kAccessGroupAttribute, accessGroup_);
    g_autoptr(GError) error = nullptr;
    CancelAfter deadline(kUnlockPromptLimit);
    g_autolist(SecretItem) found = secret_service_search_sync(
        service, KeychainSchema(), query,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
        deadline.cancellable(), &error);
    if (error) return statusOfError(error);
    std::vector<KeychainItem> loaded;
    int status = kSecSuccess;
    for (GList* node = found; node != nullptr; node = node->next) {
      auto* item = static_cast<SecretItem*>(node->data);
      g_autoptr(GHashTable) attributes = secret_item_get_attributes(item);
      g_autoptr(SecretValue) secret = secret_item_get_secret(item);
      if (!secret) {
        // Secrets of a collection that stayed locked are not loaded.
        status = kSecInteractionNotAllowed;
        break;
      }
      gsize length = 0;
      const gchar* bytes = secret_value_get(secret, &length);
      loaded.push_back({lookupAttribute(attributes, kClassAttribute), lookupAttribute(attributes, kServiceAttribute),
                        lookupAttribute(attributes, kAccountAttribute), lookupAttribute(attributes, kAccessibleAttribute),
                        KeychainBytes(bytes, bytes + length)});
    }
    if (status != kSecSuccess) return status;
    std::sort(loaded.begin(), loaded.end(), [](const KeychainItem& a, const KeychainItem& b) {
      return std::tie(a.itemClass, a.service, a.account, a.accessible) <
             std::tie(b.itemClass, b.service, b.account, b.accessible);
    });
    items = ItemList(std::move(loaded));
    return kSecSuccess;
  }

  int storeLocked(const KeychainItem& item) REQUIRES(mutex_) {
    g_autoptr(SecretService) service = nullptr;
    if (int status = connect(&service); status != kSecSuccess) return status;
    g_autoptr(GHashTable) attributes = attributesOf(item);
    g_autoptr(SecretValue) value = secret_value_new(reinterpret_cast<const gchar*>(item.data.data()),
                                                    static_cast<gssize>(item.data.size()), "application/octet-stream");
    std::string label = item.service + " (" + item.account + ")";
    g_autoptr(GError) error = nullptr;
    CancelAfter deadline(kUnlockPromptLimit);
    gboolean stored = secret_service_store_sync(service, KeychainSchema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                label.c_str(), value, deadline.cancellable(), &error);
    return stored ? kSecSuccess : statusOfError(error);
  }

  int clearLocked(const KeychainItem& item) REQUIRES(mutex_) {
    g_autoptr(SecretService) service = nullptr;
    if (int status = connect(&service); status != kSecSuccess) return status;
    g_autoptr(GHashTable) attributes = attributesOf(item);
    g_autoptr(GError) error = nullptr;
    CancelAfter deadline(kUnlockPromptLimit);
    secret_service_clear_sync(service, KeychainSchema(), attributes, deadline.cancellable(), &error);
    return error ? statusOfError(error) : kSecSuccess;
  }

  const std::string accessGroup_;
  // Keeps each call's load, check and store together within this process.
  Mutex mutex_;
};

}  // namespace

std::unique_ptr<Keychain> newSecretServiceKeychain(std::string accessGroup) {
  return std::make_unique<SecretServiceKeychain>(std::move(accessGroup));
}

}  // namespace quorin
