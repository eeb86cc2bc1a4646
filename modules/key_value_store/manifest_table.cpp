/*
 * Keeps members in a vector in insertion order, with a separate open-addressed slot array that
 * maps seeded 32-bit hashes to member indices. Builder packs the keys it reads into one growing
 * block; finish() rebases them, indexes them and folds repeated keys. Keys inserted later are
 * copied into allocations of their own. Erasing backward-shifts the slot and moves the last member
 * into the hole, patching that member's slot. ownsKey tells which keys must be freed by whether
 * they lie inside the loaded block.
 */
#include "modules/key_value_store/manifest_table.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

namespace quorin {

namespace {

__extension__ typedef unsigned __int128 Product;

// The 128-bit product of two words folded to one: every bit of the result
// depends on every bit of both.
inline uint64_t mix(uint64_t a, uint64_t b) {
  const Product product = static_cast<Product>(a) * b;
  return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
}

// memcpy reads an unaligned word without breaking aliasing rules; the host's byte order is used,
// which only has to agree within one process.
inline uint64_t load64(const char* p) {
  uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

inline uint64_t load32(const char* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}

constexpr uint64_t kOdd0 = 0xa0761d6478bd642fULL;
constexpr uint64_t kOdd1 = 0xe7037ed1a0b428dbULL;
constexpr uint64_t kOdd2 = 0x8ebc6af09c88c6e3ULL;

// Keys come from the script and from a file anyone may have written, so the
// hash is seeded once per process with a random value: which keys collide
// cannot be chosen in advance. Nothing the store shows depends on it (the
// members' order is the table's own).
uint64_t processSeed() {
  static const uint64_t seed = [] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }();
  return seed;
}

uint32_t hashBytes(const char* p, size_t n, uint64_t seed) {
  uint64_t h = seed ^ mix(n ^ kOdd0, kOdd1);
  while (n > 16) {
    h = mix(load64(p) ^ kOdd0, load64(p + 8) ^ h);
    p += 16;
    n -= 16;
  }
  uint64_t a = 0;
  uint64_t b = 0;
  if (n >= 8) {
    a = load64(p);
    // The two loads overlap when fewer than 16 bytes remain, and a key of exactly 16 bytes skips
    // the loop to land here; e.g. n = 11 reads bytes 0..7 and 3..10, covering every byte without
    // reading past the end.
    b = load64(p + n - 8);
  } else if (n >= 4) {
    a = load32(p);
    b = load32(p + n - 4);
  } else if (n > 0) {
    // For 1 to 3 bytes the first, middle and last bytes are packed; with n = 2 the middle and the
    // last are both p[1], and the length mixed in at the start keeps this apart from other
    // lengths.
    a = (static_cast<uint64_t>(static_cast<unsigned char>(p[0])) << 16) |
        (static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8) | static_cast<unsigned char>(p[n - 1]);
  }
  h = mix(a ^ kOdd1, b ^ h ^ kOdd2);
  return static_cast<uint32_t>(mix(h, kOdd0) >> 32);
}

constexpr size_t kMinimumSlots = 16;

// Twice the members, rounded up to a power of two, keeps the index at most half full; e.g. 5000
// members give 16384 slots, and fewer than 8 members give the minimum of 16.
size_t slotsFor(size_t members) { return std::max(kMinimumSlots, std::bit_ceil(members * 2)); }

// What boost::json::object allows for a key; the store has had that limit
// all along.
void checkKeyLength(size_t length) {
  // Capping lengths at half of UINT32_MAX means no real length can equal kRepeatedKey.
  if (length > std::numeric_limits<uint32_t>::max() / 2) throw std::length_error("key too large");
}

// Marks, for the builder, a member whose key came earlier (no key is that
// long: checkKeyLength).
constexpr uint32_t kRepeatedKey = std::numeric_limits<uint32_t>::max();

constexpr uint64_t slotValue(uint32_t hash, uint32_t index) {
  // Storing index + 1 keeps 0 free as the empty mark, so member 0 with hash 0 still yields a
  // non-zero slot value of 1.
  return (static_cast<uint64_t>(hash) << 32) | (static_cast<uint64_t>(index) + 1);
}

}  // namespace

// ---- Builder ----------------------------------------------------------------

void ManifestTable::Builder::add(std::string_view key, const std::string_view* value) {
  checkKeyLength(key.size());
  // Growth doubles the block, but always to at least this key's end and at least 4096 bytes, so
  // many small keys cause few copies.
  if (keysCapacity_ - keysSize_ < key.size()) {
    const size_t capacity = std::max({keysCapacity_ * 2, keysSize_ + key.size(), size_t{4096}});
    std::unique_ptr<char[]> larger(new char[capacity]);
    if (keysSize_ > 0) std::memcpy(larger.get(), keys_.get(), keysSize_);
    keys_ = std::move(larger);
    keysCapacity_ = capacity;
  }
  if (!key.empty()) std::memcpy(keys_.get() + keysSize_, key.data(), key.size());
  // The offset stands in the key's place until finish().
  const auto* offset = reinterpret_cast<const char*>(keysSize_);
  const auto length = static_cast<uint32_t>(key.size());
  const uint32_t hash = hashBytes(key.data(), key.size(), processSeed());
  if (value != nullptr) {
    members_.emplace_back(Member::Tag(), offset, length, hash, *value);
  } else {
    members_.emplace_back(Member::Tag(), offset, length, hash, nullptr);
  }
  keysSize_ += key.size();
}

ManifestTable ManifestTable::Builder::finish() && {
  ManifestTable table;
  table.loadedKeys_ = std::move(keys_);
  table.loadedKeysSize_ = keysSize_;
  for (Member& member : members_) {
    member.key_ = table.loadedKeys_.get() + reinterpret_cast<uintptr_t>(member.key_);
  }
  table.members_ = std::move(members_);
  if (table.members_.empty()) return table;
  table.slots_.reset(new uint64_t[slotsFor(table.members_.size())]());
  table.mask_ = slotsFor(table.members_.size()) - 1;
  bool repeated = false;
  // The slots are far larger than a cache; a member's is fetched a few
  // members ahead.
  constexpr uint32_t kAhead = 8;
  for (uint32_t i = 0; i < table.members_.size(); ++i) {
    if (i + kAhead < table.members_.size()) {
      __builtin_prefetch(&table.slots_[table.members_[i + kAhead].hash_ & table.mask_]);
    }
    Member& member = table.members_[i];
    // Only members already indexed can be found, so the first occurrence of a key is the one that
    // keeps its place.
    iterator earlier = table.findHashed(member.key(), member.hash_);
    if (earlier == table.end()) {
      table.insertSlot(member.hash_, i);
      continue;
    }
    // A repeated key: the first place, the last value.
    earlier->value_ = std::move(member.value_);
    member.keyLength_ = kRepeatedKey;
    repeated = true;
  }
  if (repeated) {
    std::erase_if(table.members_, [](const Member& member) { return member.keyLength_ == kRepeatedKey; });
    // After erase_if the survivors keep their relative order but have new indices, so the whole
    // index is rebuilt; e.g. a:1, b:2, a:3, c:null, b:null, a:4 ends as a:4, b:null, c:null.
    table.rebuildIndex(slotsFor(table.members_.size()));
  }
  return table;
}

// ---- ManifestTable -----------------------------------------------------------

ManifestTable::ManifestTable(const boost::json::object& object) {
  for (const boost::json::key_value_pair& member : object) {
    // The object has no repeated keys: each is new.
    const uint32_t hash = hashOf(member.key());
    insertNew(member.key(), hash, member.value());
  }
}

ManifestTable::~ManifestTable() { freeKeys(); }

ManifestTable::ManifestTable(ManifestTable&& other) noexcept
    : members_(std::move(other.members_)),
      slots_(std::move(other.slots_)),
      mask_(std::exchange(other.mask_, 0)),
      loadedKeys_(std::move(other.loadedKeys_)),
      loadedKeysSize_(std::exchange(other.loadedKeysSize_, 0)) {
  // A moved-from vector is only valid but unspecified, so it is cleared to stop other's destructor
  // from freeing keys it no longer owns.
  other.members_.clear();
}

ManifestTable& ManifestTable::operator=(ManifestTable&& other) noexcept {
  if (this == &other) return *this;
  freeKeys();
  members_ = std::move(other.members_);
  other.members_.clear();
  slots_ = std::move(other.slots_);
  mask_ = std::exchange(other.mask_, 0);
  loadedKeys_ = std::move(other.loadedKeys_);
  loadedKeysSize_ = std::exchange(other.loadedKeysSize_, 0);
  return *this;
}

uint32_t ManifestTable::hashOf(std::string_view key) const { return hashBytes(key.data(), key.size(), processSeed()); }

ManifestTable::iterator ManifestTable::find(std::string_view key) {
  if (members_.empty()) return end();
  return findHashed(key, hashOf(key));
}

ManifestTable::iterator ManifestTable::findHashed(std::string_view key, uint32_t hash) {
  if (!slots_) return end();
  // Probing stops at the first empty slot, which is why removeSlot shifts later slots back instead
  // of leaving gaps.
  for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
    const uint64_t slot = slots_[i];
    if (slot == 0) return end();
    if (static_cast<uint32_t>(slot >> 32) != hash) continue;
    Member& member = members_[static_cast<uint32_t>(slot) - 1];
    if (member.key() == key) return &member;
  }
}

ManifestTable::iterator ManifestTable::insertNew(std::string_view key, uint32_t hash, boost::json::value value) {
  checkKeyLength(key.size());
  // Grows before adding, so the slots stay at most half full afterwards; e.g. with 16 slots and 8
  // members, the 9th member gives 18 > 16 and a rebuild to 32 slots.
  if (!slots_ || (members_.size() + 1) * 2 > mask_ + 1) rebuildIndex(slotsFor(members_.size() + 1));
  char* copy = nullptr;
  if (!key.empty()) {
    copy = new char[key.size()];
    std::memcpy(copy, key.data(), key.size());
  }
  try {
    members_.emplace_back(Member::Tag(), copy, static_cast<uint32_t>(key.size()), hash, std::move(value));
  } catch (...) {
    delete[] copy;
    throw;
  }
  insertSlot(hash, static_cast<uint32_t>(members_.size() - 1));
  return &members_.back();
}

void ManifestTable::rebuildIndex(size_t capacity) {
  slots_.reset(new uint64_t[capacity]());
  mask_ = capacity - 1;
  for (uint32_t i = 0; i < members_.size(); ++i) insertSlot(members_[i].hash_, i);
}

void ManifestTable::insertSlot(uint32_t hash, uint32_t index) {
  size_t i = hash & mask_;
  while (slots_[i] != 0) i = (i + 1) & mask_;
  slots_[i] = slotValue(hash, index);
}

size_t ManifestTable::slotOf(uint32_t hash, uint32_t index) const {
  const uint64_t wanted = slotValue(hash, index);
  size_t i = hash & mask_;
  while (slots_[i] != wanted) {
    assert(slots_[i] != 0 && "every member has its slot");
    i = (i + 1) & mask_;
  }
  return i;
}

void ManifestTable::removeSlot(size_t slot) {
  // Backward shift: each later slot of the run that may sit in the hole
  // (its home is not between the hole and itself) moves into it, so a probe
  // never meets a gap before the member it looks for.
  size_t hole = slot;
  for (size_t i = (hole + 1) & mask_; slots_[i] != 0; i = (i + 1) & mask_) {
    const size_t home = static_cast<uint32_t>(slots_[i] >> 32) & mask_;
    // Distances are taken modulo the table size so that runs wrapping past the last slot compare
    // correctly; an entry moves only when its home lies at or before the hole along the run.
    if (((i - home) & mask_) >= ((i - hole) & mask_)) {
      slots_[hole] = slots_[i];
      hole = i;
    }
  }
  slots_[hole] = 0;
}

bool ManifestTable::ownsKey(const Member& member) const {
  if (member.keyLength_ == 0) return false;
  const char* const block = loadedKeys_.get();
  // A key pointer inside [loadedKeys_, loadedKeys_ + loadedKeysSize_) came from the Builder's
  // block; any other non-empty key was allocated by insertNew.
  return !(block != nullptr && member.key_ >= block && member.key_ < block + loadedKeysSize_);
}

ManifestTable::iterator ManifestTable::erase(iterator position) {
  const auto index = static_cast<uint32_t>(position - begin());
  // The slot is removed first, while slotOf can still find it by the erased member's own hash and
  // index.
  removeSlot(slotOf(position->hash_, index));
  if (ownsKey(*position)) delete[] position->key_;
  const auto last = static_cast<uint32_t>(members_.size() - 1);
  if (index != last) {
    Member& moved = members_[last];
    // The last member's slot is rewritten to the new index before the member moves, because slotOf
    // looks it up by its old index.
    slots_[slotOf(moved.hash_, last)] = slotValue(moved.hash_, index);
    *position = std::move(moved);
  }
  members_.pop_back();
  return position;
}

size_t ManifestTable::erase(std::string_view key) {
  iterator found = find(key);
  if (found == end()) return 0;
  erase(found);
  return 1;
}

void ManifestTable::clear() {
  // Separately allocated keys are freed while the members still point to them; the slot array
  // keeps its size and is only zeroed.
  freeKeys();
  members_.clear();
  loadedKeys_.reset();
  loadedKeysSize_ = 0;
  if (slots_) std::fill_n(slots_.get(), mask_ + 1, 0);
}

void ManifestTable::freeKeys() {
  for (const Member& member : members_) {
    if (ownsKey(member)) delete[] member.key_;
  }
}

bool operator==(const ManifestTable& a, const ManifestTable& b) {
  // Both comparisons require equal sizes and matching order, so the same members in a different
  // order are unequal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.key() == y.key() && x.value() == y.value();
  });
}

bool operator==(const ManifestTable& a, const boost::json::object& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.key() == std::string_view(y.key()) && x.value() == y.value();
  });
}

}  // namespace quorin
