#pragma once

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/mutex.h"

namespace quorin {

// A cache of file values by key, with a total cost limit: each entry costs
// what its caller says (the value's length in UTF-16 code units) and, when
// the total would exceed the limit, the least recently used entries go
// first. An entry that alone costs more than the limit is not kept. Like any
// cache it may forget an entry at any time.
// May be called from any thread.
class ValueCache {
 public:
  explicit ValueCache(size_t costLimit) : costLimit_(costLimit) {}
  ValueCache(const ValueCache&) = delete;
  ValueCache& operator=(const ValueCache&) = delete;

  // The value for `key`, which becomes the most recently used.
  std::optional<std::string> get(std::string_view key);
  // Whether `key` has an entry now, leaving the order of use as it is.
  bool contains(std::string_view key) const;
  void put(std::string_view key, std::string value, size_t cost);
  void remove(std::string_view key);
  void clear();

  size_t totalCost() const;
  size_t size() const;
  size_t costLimit() const { return costLimit_; }

 private:
  struct Entry {
    std::string key;
    std::string value;
    size_t cost;
  };
  void evictLocked() REQUIRES(mutex_);

  const size_t costLimit_;
  mutable Mutex mutex_;
  std::list<Entry> entries_ GUARDED_BY(mutex_);  // most recently used first
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index_ GUARDED_BY(mutex_);  // keys point into entries_
  size_t totalCost_ GUARDED_BY(mutex_) = 0;
};

}  // namespace quorin
