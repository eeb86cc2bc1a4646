/*
 * Implements the attribute dictionary and the item rules that every backend runs.
 * KeychainAttributes keeps its entries in a vector and searches it linearly. ItemList checks each
 * dictionary with isWellFormed, selects items with itemMatches and writes fields with
 * applyChanges. All three are driven by kTextAttributes, which pairs each text key with its
 * KeychainItem field. add, update and remove leave items_ as it was whenever they return an error.
 */
#include "platform/device/keychain.h"

#include <algorithm>

#include "platform/device/keychain_item_list.h"

namespace quorin {

// A new key is appended; an existing one keeps its slot. For example, setting svce, then acct,
// then svce again leaves the order svce, acct.
void KeychainAttributes::set(std::string_view key, KeychainValue value) {
  for (auto& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  entries_.emplace_back(std::string(key), std::move(value));
}

// Because set never stores a key twice, at most one entry is removed.
void KeychainAttributes::erase(std::string_view key) {
  std::erase_if(entries_, [&](const Entry& entry) { return entry.first == key; });
}

const KeychainValue* KeychainAttributes::find(std::string_view key) const {
  for (const auto& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

// A key that holds another type reads as absent, just like a missing key; for example, text on
// kSecValueData returns nothing.
std::optional<std::string> KeychainAttributes::text(std::string_view key) const {
  const KeychainValue* value = find(key);
  if (value == nullptr || !std::holds_alternative<std::string>(*value)) return std::nullopt;
  return std::get<std::string>(*value);
}

std::optional<KeychainBytes> KeychainAttributes::bytes(std::string_view key) const {
  const KeychainValue* value = find(key);
  if (value == nullptr || !std::holds_alternative<KeychainBytes>(*value)) return std::nullopt;
  return std::get<KeychainBytes>(*value);
}

std::optional<bool> KeychainAttributes::flag(std::string_view key) const {
  const KeychainValue* value = find(key);
  if (value == nullptr || !std::holds_alternative<bool>(*value)) return std::nullopt;
  return std::get<bool>(*value);
}

// Each char becomes one byte, with no terminator, so textFromKeychainBytes restores the text
// exactly.
KeychainBytes keychainBytesFromText(std::string_view text) {
  return KeychainBytes(text.begin(), text.end());
}

std::string textFromKeychainBytes(const KeychainBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

namespace keychain_internal {
namespace {

// The text attributes an item carries, with the item field each one fills.
struct TextAttribute {
  std::string_view key;
  std::string KeychainItem::*field;
};
// This order also fixes the order of attributes in a copyMatching answer: class, service, account,
// then accessibility.
constexpr TextAttribute kTextAttributes[] = {
    {kSecClass, &KeychainItem::itemClass},
    {kSecAttrService, &KeychainItem::service},
    {kSecAttrAccount, &KeychainItem::account},
    {kSecAttrAccessible, &KeychainItem::accessible},
};

bool isTextAttribute(std::string_view key) {
  return std::any_of(std::begin(kTextAttributes), std::end(kTextAttributes),
                     [&](const TextAttribute& attribute) { return attribute.key == key; });
}

bool isReturnKey(std::string_view key) { return key == kSecReturnData || key == kSecReturnAttributes; }

// Every key is known and of its type, the class (when named) is a generic
// password and the accessibility (when named) a known one.
bool isWellFormed(const KeychainAttributes& attributes) {
  // Any key other than the four texts, the value data and the two return keys rejects the whole
  // dictionary, so an unknown key yields kSecParam rather than being ignored.
  for (const auto& [key, value] : attributes.entries()) {
    if (isTextAttribute(key)) {
      if (!std::holds_alternative<std::string>(value)) return false;
    } else if (key == kSecValueData) {
      if (!std::holds_alternative<KeychainBytes>(value)) return false;
    } else if (isReturnKey(key)) {
      if (!std::holds_alternative<bool>(value)) return false;
    } else {
      return false;
    }
  }
  // Class and accessibility are checked only when present; callers enforce a required class with
  // contains.
  if (auto itemClass = attributes.text(kSecClass); itemClass && *itemClass != kSecClassGenericPassword) {
    return false;
  }
  if (auto accessible = attributes.text(kSecAttrAccessible); accessible && !isKnownAccessibility(*accessible)) {
    return false;
  }
  return true;
}

bool itemMatches(const KeychainItem& item, const KeychainAttributes& query) {
  for (const TextAttribute& attribute : kTextAttributes) {
    auto wanted = query.text(attribute.key);
    // Only the named text keys constrain a match. A query that names just the class matches every
    // item of that class, and value data never affects matching.
    if (wanted && *wanted != item.*attribute.field) return false;
  }
  return true;
}

void applyChanges(const KeychainAttributes& changes, KeychainItem& item) {
  for (const TextAttribute& attribute : kTextAttributes) {
    if (auto value = changes.text(attribute.key)) item.*attribute.field = *value;
  }
  // The data is replaced only when the changes hold bytes; otherwise the old data stays.
  if (auto data = changes.bytes(kSecValueData)) item.data = *data;
}

}  // namespace

bool KeychainItem::sameIdentity(const KeychainItem& other) const {
  return itemClass == other.itemClass && service == other.service && account == other.account;
}

bool isKnownAccessibility(std::string_view value) {
  for (std::string_view known :
       {kSecAttrAccessibleWhenUnlocked, kSecAttrAccessibleAfterFirstUnlock,
        kSecAttrAccessibleWhenUnlockedThisDeviceOnly, kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly,
        kSecAttrAccessibleWhenPasscodeSetThisDeviceOnly}) {
    if (value == known) return true;
  }
  return false;
}

int ItemList::copyMatching(const KeychainAttributes& query, KeychainAttributes* result) const {
  if (!isWellFormed(query) || !query.contains(kSecClass)) return kSecParam;
  auto found = std::find_if(items_.begin(), items_.end(),
                            [&](const KeychainItem& item) { return itemMatches(item, query); });
  if (found == items_.end()) return kSecItemNotFound;
  if (result != nullptr) {
    KeychainAttributes answer;
    // With neither return flag set, result is overwritten with an empty dictionary on success.
    if (query.flag(kSecReturnAttributes).value_or(false)) {
      for (const TextAttribute& attribute : kTextAttributes) answer.set(attribute.key, (*found).*attribute.field);
    }
    if (query.flag(kSecReturnData).value_or(false)) answer.set(kSecValueData, found->data);
    *result = std::move(answer);
  }
  return kSecSuccess;
}

int ItemList::add(const KeychainAttributes& attributes) {
  if (!isWellFormed(attributes) || !attributes.contains(kSecClass)) return kSecParam;
  KeychainItem item;
  // The default is set before applyChanges so that a named accessibility overrides it; service and
  // account stay empty when absent.
  item.accessible = std::string(kSecAttrAccessibleWhenUnlocked);
  applyChanges(attributes, item);
  // The check runs after applyChanges because identity comes from the final fields, and it ignores
  // accessibility.
  for (const KeychainItem& existing : items_) {
    if (existing.sameIdentity(item)) return kSecDuplicateItem;
  }
  items_.push_back(std::move(item));
  return kSecSuccess;
}

int ItemList::update(const KeychainAttributes& query, const KeychainAttributes& changes,
                     std::vector<std::pair<size_t, KeychainItem>>* changed) {
  if (!isWellFormed(query) || !query.contains(kSecClass)) return kSecParam;
  if (!isWellFormed(changes) || changes.contains(kSecClass) || changes.contains(kSecReturnData) ||
      changes.contains(kSecReturnAttributes)) {
    return kSecParam;
  }
  // Working on a copy means a duplicate found later leaves items_ untouched. The indexes in before
  // match items_, since update never adds or removes items.
  std::vector<KeychainItem> next = items_;
  std::vector<std::pair<size_t, KeychainItem>> before;
  for (size_t i = 0; i < next.size(); ++i) {
    if (!itemMatches(next[i], query)) continue;
    before.emplace_back(i, next[i]);
    applyChanges(changes, next[i]);
  }
  if (before.empty()) return kSecItemNotFound;
  // Every pair is compared, not just changed items. For example, changing one item's account to
  // another's, with the same class and service, gives kSecDuplicateItem.
  for (size_t i = 0; i < next.size(); ++i) {
    for (size_t j = i + 1; j < next.size(); ++j) {
      if (next[i].sameIdentity(next[j])) return kSecDuplicateItem;
    }
  }
  items_ = std::move(next);
  if (changed != nullptr) *changed = std::move(before);
  return kSecSuccess;
}

int ItemList::remove(const KeychainAttributes& query, std::vector<KeychainItem>* removed) {
  if (!isWellFormed(query) || !query.contains(kSecClass)) return kSecParam;
  std::vector<KeychainItem> kept;
  std::vector<KeychainItem> gone;
  // Kept items keep their relative order. When nothing matches, kept holds every item, so the next
  // line restores the list before kSecItemNotFound is returned.
  for (KeychainItem& item : items_) (itemMatches(item, query) ? gone : kept).push_back(std::move(item));
  items_ = std::move(kept);
  if (gone.empty()) return kSecItemNotFound;
  if (removed != nullptr) *removed = std::move(gone);
  return kSecSuccess;
}

}  // namespace keychain_internal
}  // namespace quorin
