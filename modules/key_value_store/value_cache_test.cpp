#include "modules/key_value_store/value_cache.h"

#include <string>

#include <gtest/gtest.h>

namespace quorin {
namespace {

// Beyond the limit the least recently used entries go first; a read counts as a use.
TEST(ValueCacheTest, EvictsLeastRecentlyUsedBeyondLimit) {
  ValueCache cache(10);
  cache.put("a", "A", 4);
  cache.put("b", "B", 4);
  ASSERT_EQ(cache.get("a"), std::optional<std::string>("A"));  // b is now the oldest
  cache.put("c", "C", 4);
  EXPECT_EQ(cache.get("b"), std::nullopt);
  EXPECT_EQ(cache.get("a"), std::optional<std::string>("A"));
  EXPECT_EQ(cache.get("c"), std::optional<std::string>("C"));
  EXPECT_EQ(cache.totalCost(), 8u);
}

// Replacing an entry replaces its cost; removing and clearing give the cost back.
TEST(ValueCacheTest, ReplaceRemoveAndClearKeepCostRight) {
  ValueCache cache(100);
  cache.put("k", "one", 30);
  cache.put("k", "two", 50);
  EXPECT_EQ(cache.get("k"), std::optional<std::string>("two"));
  EXPECT_EQ(cache.totalCost(), 50u);
  cache.put("j", "x", 10);
  cache.remove("k");
  EXPECT_EQ(cache.totalCost(), 10u);
  EXPECT_EQ(cache.size(), 1u);
  cache.clear();
  EXPECT_EQ(cache.totalCost(), 0u);
  EXPECT_EQ(cache.get("j"), std::nullopt);
}

// An entry costing more than the whole limit is not kept and evicts nothing.
TEST(ValueCacheTest, OversizedEntryIsNotKept) {
  ValueCache cache(2097152);
  cache.put("small", "s", 1);
  cache.put("huge", "h", 2097153);
  EXPECT_EQ(cache.get("huge"), std::nullopt);
  EXPECT_EQ(cache.get("small"), std::optional<std::string>("s"));
  cache.put("exact", "e", 2097151);  // fills the limit exactly together with "small"
  EXPECT_EQ(cache.totalCost(), 2097152u);
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace quorin
