#pragma once

// The item semantics shared by every keychain backend: which dictionaries
// are well formed, which items a query matches, what an add, update or delete
// does to a list of items. A backend loads its items into an ItemList, runs
// the call on it and stores what changed, so all backends agree by
// construction. Internal to platform/device.

#include <string>
#include <vector>

#include "platform/device/keychain.h"

namespace quorin::keychain_internal {

// One generic-password item.
struct KeychainItem {
  std::string itemClass;
  std::string service;
  std::string account;
  std::string accessible;
  KeychainBytes data;

  // Class, service and account: what makes two items the same item.
  bool sameIdentity(const KeychainItem& other) const;
  bool operator==(const KeychainItem&) const = default;
};

// True for the accessibility values this keychain knows.
bool isKnownAccessibility(std::string_view value);

// The items of one store, in the order they were added. Not thread-safe: the
// backend holds its own lock (or file lock) around a load, a call and a store.
class ItemList {
 public:
  ItemList() = default;
  explicit ItemList(std::vector<KeychainItem> items) : items_(std::move(items)) {}

  const std::vector<KeychainItem>& items() const { return items_; }

  // The calls of Keychain, with its status codes.
  int copyMatching(const KeychainAttributes& query, KeychainAttributes* result) const;
  // On success the new item is the last one.
  int add(const KeychainAttributes& attributes);
  // On success `changed` (when given) receives, for each changed item, its
  // index and the item as it was before.
  int update(const KeychainAttributes& query, const KeychainAttributes& changes,
             std::vector<std::pair<size_t, KeychainItem>>* changed);
  // On success `removed` (when given) receives the removed items.
  int remove(const KeychainAttributes& query, std::vector<KeychainItem>* removed);

 private:
  std::vector<KeychainItem> items_;
};

}  // namespace quorin::keychain_internal
