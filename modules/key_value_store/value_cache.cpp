/*
 * Keeps entries in a list ordered from most to least recently used, plus a hash index whose
 * string_view keys point at each list node's own key text. Every public method takes the one mutex
 * for its whole body. put replaces any old entry first, then adds the new one at the front, and
 * evicts from the tail until the total cost fits the limit.
 */
#include "modules/key_value_store/value_cache.h"

#include <utility>

namespace quorin {

std::optional<std::string> ValueCache::get(std::string_view key) {
  MutexLock lock(mutex_);
  auto found = index_.find(key);
  if (found == index_.end()) return std::nullopt;
  // splice moves the node to the front without invalidating the iterator stored in the index, so
  // the index stays valid without being touched.
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->value;
}

bool ValueCache::contains(std::string_view key) const {
  MutexLock lock(mutex_);
  return index_.contains(key);
}

void ValueCache::put(std::string_view key, std::string value, size_t cost) {
  MutexLock lock(mutex_);
  if (auto found = index_.find(key); found != index_.end()) {
    totalCost_ -= found->second->cost;
    auto entry = found->second;
    index_.erase(found);  // first: its key views the entry's text
    entries_.erase(entry);
  }
  // The old entry is already gone at this point, so putting an oversized value for a known key
  // also drops that key's earlier value.
  if (cost > costLimit_) return;
  entries_.push_front(Entry{std::string(key), std::move(value), cost});
  // The view is taken from the node's own key, which stays in place for as long as the node lives
  // in the list.
  index_.emplace(entries_.front().key, entries_.begin());
  totalCost_ += cost;
  evictLocked();
}

void ValueCache::remove(std::string_view key) {
  MutexLock lock(mutex_);
  auto found = index_.find(key);
  if (found == index_.end()) return;
  totalCost_ -= found->second->cost;
  auto entry = found->second;
  index_.erase(found);  // first: its key views the entry's text
  entries_.erase(entry);
}

void ValueCache::clear() {
  MutexLock lock(mutex_);
  index_.clear();
  entries_.clear();
  totalCost_ = 0;
}

size_t ValueCache::totalCost() const {
  MutexLock lock(mutex_);
  return totalCost_;
}

size_t ValueCache::size() const {
  MutexLock lock(mutex_);
  return entries_.size();
}

void ValueCache::evictLocked() {
  // With limit 10 holding b(4) and a(4), putting c(4) gives a total of 12, so the tail entry b
  // goes and the total is 8.
  while (totalCost_ > costLimit_ && !entries_.empty()) {
    Entry& last = entries_.back();
    totalCost_ -= last.cost;
    // Erased before pop_back because the index key views last.key.
    index_.erase(last.key);
    entries_.pop_back();
  }
}

}  // namespace quorin
