#include "modules/key_value_store/manifest_table.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "modules/key_value_store/kv_store_format.h"

namespace quorin {
namespace {

// The table is used where a boost::json::object was, and the order of its
// members is what the writer writes and listKeys gives: a long random run of
// the store's operations leaves both with the same members in the same
// order. Few distinct keys, so that keys come and go often (probe runs get
// holes), and the table grows through several sizes.
TEST(ManifestTableTest, FollowsJsonObjectThroughRandomOperations) {
  std::mt19937 random(12);
  ManifestTable table;
  boost::json::object object;
  auto keyOf = [](unsigned i) { return i % 7 == 0 ? std::string() + char('a' + i % 26) : "key-" + std::to_string(i); };
  for (int step = 0; step < 60000; ++step) {
    const std::string key = keyOf(random() % (step < 30000 ? 3000 : 300));
    switch (random() % 5) {
      case 0:
      case 1: {  // set, as writeValue does
        const std::string value = "v" + std::to_string(step);
        auto member = table.find(key);
        auto expected = object.find(key);
        ASSERT_EQ(member == table.end(), expected == object.end()) << key;
        if (member == table.end()) {
          EXPECT_TRUE(table.emplace(key, value).second);
          object.emplace(key, value);
        } else {
          member->value() = value;
          expected->value() = value;
        }
        break;
      }
      case 2: {  // moved to a value file
        auto [member, added] = table.emplace(key, nullptr);
        EXPECT_EQ(added, object.emplace(key, nullptr).second);
        member->value() = nullptr;
        object[key] = nullptr;
        break;
      }
      case 3:  // removeMany
        EXPECT_EQ(table.erase(key), object.erase(key));
        break;
      case 4: {  // removal through the found member, as removeMany does
        auto member = table.find(key);
        if (member != table.end()) {
          auto after = table.erase(member);
          auto expected = object.erase(object.find(key));
          EXPECT_EQ(after - table.begin(), expected - object.begin());
        }
        break;
      }
    }
    if (step % 1000 == 0) {
      ASSERT_TRUE(table == object) << "step " << step;
    }
  }
  ASSERT_TRUE(table == object);
  for (const auto& member : object) {
    auto found = table.find(std::string_view(member.key()));
    ASSERT_NE(found, table.end());
    EXPECT_EQ(found->value(), member.value());
  }
  EXPECT_EQ(table.find("never-stored"), table.end());
  table.clear();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.find("key-1"), table.end());
  EXPECT_TRUE(table.emplace("key-1", "again").second);
  EXPECT_EQ(table.find("key-1")->value(), "again");
}

// A table made from a manifest's text has the members, order and duplicate
// rule boost::json's parser gives it (the first place, the last value), and
// keeps working as any other once keys are added to and removed from it.
TEST(ManifestTableTest, ReadFromTextAsTheParserReadsIt) {
  const std::string texts[] = {
      "{}",
      R"({"":"empty key","b":null})",
      R"({"":"only empty keys","":null,"":"the last"})",
      R"({"a":"1","b":"2","a":"3","c":null,"b":null,"a":"4"})",
      R"({"k\/1":"x\"y\\z\n","k\/1":"again","tab\t":""})",
  };
  for (const std::string& text : texts) {
    std::optional<ManifestTable> table = kvformat::readManifestTableAsWritten(text);
    std::optional<boost::json::value> object = kvformat::readManifestAsWritten(text);
    ASSERT_TRUE(table && object) << text;
    boost::json::object& expected = object->get_object();
    EXPECT_TRUE(*table == expected) << text;

    for (const char* key : {"added", "a", "", "k/1"}) {
      EXPECT_EQ(table->emplace(key, "new").second, expected.emplace(key, "new").second) << text << " " << key;
    }
    EXPECT_EQ(table->erase("a"), expected.erase("a"));
    EXPECT_EQ(table->erase(""), expected.erase(""));
    EXPECT_TRUE(*table == expected) << text;

    // What the store writes is the table's order.
    kvformat::JsonText written;
    kvformat::JsonText writtenFromObject;
    kvformat::serializeManifest(*table, written);
    kvformat::serializeManifest(expected, writtenFromObject);
    EXPECT_EQ(written.view(), writtenFromObject.view());
  }
}

// A table read from text where many keys end up in the same probe runs
// finds each of them, and removing the loaded keys one by one (the last
// member moving into each hole) never loses one of the rest.
TEST(ManifestTableTest, LoadedKeysSurviveRemovalOfOthers) {
  std::string text = "{";
  for (int i = 0; i < 5000; ++i) text += (i ? ",\"" : "\"") + std::to_string(i) + "\":\"" + std::to_string(i) + "\"";
  text += "}";
  std::optional<ManifestTable> table = kvformat::readManifestTableAsWritten(text);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->size(), 5000u);
  for (int i = 0; i < 5000; i += 2) ASSERT_EQ(table->erase(std::to_string(i)), 1u) << i;
  for (int i = 0; i < 5000; ++i) {
    auto found = table->find(std::to_string(i));
    if (i % 2 == 0) {
      EXPECT_EQ(found, table->end()) << i;
    } else {
      ASSERT_NE(found, table->end()) << i;
      EXPECT_EQ(found->value().get_string(), std::to_string(i));
    }
  }
}

}  // namespace
}  // namespace quorin
