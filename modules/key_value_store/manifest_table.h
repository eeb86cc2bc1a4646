#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace quorin {

// The store's manifest in memory: key -> value, where a value is the text
// itself (a JSON string) or null (the text is in the key's value file).
//
// It behaves as the boost::json::object the store kept before, member for
// member and in the same order: members in the order their keys were first
// added; a new key goes to the end; erasing a member moves the last one into
// its place. The writer writes members in this order and listKeys gives it,
// so it must not change.
//
// What it does differently is what a large load costs: the keys read from a
// manifest's text share one block (keys added later get one each), and the
// index is open addressing over stored hashes, so building it compares keys
// only where their hashes match and reads no other member's key.
//
// Not thread-safe: one thread at a time (the store's queue).
class ManifestTable {
 public:
  class Builder;
  class Member {
   public:
    // Only the table makes members (the tag's constructor is its own).
    class Tag {
      friend class ManifestTable;
      friend class Builder;
      Tag() = default;
    };
    template <typename V>
    Member(Tag, const char* key, uint32_t keyLength, uint32_t hash, V&& value)
        : key_(key), keyLength_(keyLength), hash_(hash), value_(std::forward<V>(value)) {}
    Member(Member&&) noexcept = default;
    Member& operator=(Member&&) noexcept = default;
    // A copy would share the key's block.
    Member(const Member&) = delete;
    Member& operator=(const Member&) = delete;

    std::string_view key() const { return {key_, keyLength_}; }
    boost::json::value& value() { return value_; }
    const boost::json::value& value() const { return value_; }

   private:
    friend class ManifestTable;
    friend class Builder;

    const char* key_;
    uint32_t keyLength_;
    uint32_t hash_;
    boost::json::value value_;
  };
  using iterator = Member*;
  using const_iterator = const Member*;

  // Collects the members of a manifest's text, in the order they are read,
  // and makes the table in one step: keys into one block, the index built
  // once at its final size. A repeated key keeps its first place and takes
  // the last value, as boost::json's parser gives it.
  class Builder {
   public:
    void addString(std::string_view key, std::string_view value) { add(key, &value); }
    void addNull(std::string_view key) { add(key, nullptr); }
    ManifestTable finish() &&;

   private:
    // A null `value` is a null member.
    void add(std::string_view key, const std::string_view* value);

    std::unique_ptr<char[]> keys_;
    size_t keysSize_ = 0;
    size_t keysCapacity_ = 0;
    // Keys are offsets into keys_ until finish(): the block still grows.
    std::vector<Member> members_;
  };

  ManifestTable() = default;
  // The members of `object`, in its order.
  explicit ManifestTable(const boost::json::object& object);
  ~ManifestTable();
  ManifestTable(ManifestTable&& other) noexcept;
  ManifestTable& operator=(ManifestTable&& other) noexcept;
  ManifestTable(const ManifestTable&) = delete;
  ManifestTable& operator=(const ManifestTable&) = delete;

  iterator begin() { return members_.data(); }
  iterator end() { return members_.data() + members_.size(); }
  const_iterator begin() const { return members_.data(); }
  const_iterator end() const { return members_.data() + members_.size(); }
  size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }

  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const { return const_cast<ManifestTable*>(this)->find(key); }

  // Adds `key` with `value` when it is not there. Returns the member of
  // `key` and whether it was added. Invalidates iterators when it adds.
  template <typename V>
  std::pair<iterator, bool> emplace(std::string_view key, V&& value) {
    const uint32_t hash = hashOf(key);
    if (iterator found = findHashed(key, hash); found != end()) return {found, false};
    return {insertNew(key, hash, boost::json::value(std::forward<V>(value))), true};
  }

  // Removes the member at `position`; the last member moves into its place.
  // Returns `position` (which then holds the member that was last).
  iterator erase(iterator position);
  // Removes the member of `key`; returns how many were removed (0 or 1).
  size_t erase(std::string_view key);
  void clear();

  // The same members in the same order.
  friend bool operator==(const ManifestTable& a, const ManifestTable& b);
  friend bool operator==(const ManifestTable& a, const boost::json::object& b);

 private:
  uint32_t hashOf(std::string_view key) const;
  iterator findHashed(std::string_view key, uint32_t hash);
  iterator insertNew(std::string_view key, uint32_t hash, boost::json::value value);
  // The index, rebuilt for `capacity` slots (a power of two, at least twice
  // the members).
  void rebuildIndex(size_t capacity);
  void insertSlot(uint32_t hash, uint32_t index);
  // The slot that holds member `index`.
  size_t slotOf(uint32_t hash, uint32_t index) const;
  void removeSlot(size_t slot);
  bool ownsKey(const Member& member) const;
  void freeKeys();

  std::vector<Member> members_;
  // Open addressing, linear probing: 0 is an empty slot, else the member's
  // hash in the high half and its index + 1 in the low half. Never more
  // than half full.
  std::unique_ptr<uint64_t[]> slots_;
  size_t mask_ = 0;
  // The keys read from the manifest's text; a key outside it was added
  // later and has a block of its own. Freed with the table: a removed key's
  // bytes stay until then, which bounds the waste by the size of the keys
  // the load read.
  std::unique_ptr<char[]> loadedKeys_;
  size_t loadedKeysSize_ = 0;
};

}  // namespace quorin
