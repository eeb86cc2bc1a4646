#include "modules/key_value_store/kv_store.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/xattr.h>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/mutex.h"
#include "base/notification_hub.h"
#include "modules/key_value_store/kv_store_format.h"
#include "testing/crash_simulating_file_system.h"
#include "testing/kv_store_fixture.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using testing::list;
using testing::oneEntry;
using testing::put;
using testing::repeat;
using testing::slurp;
using testing::startsWith;
using testing::KvStoreTest;
using testing::LogLine;

struct FormCase {
  const char* name;
  std::string value;
  bool inlineValue;
};

class KvStoreFormTest : public KvStoreTest, public ::testing::WithParamInterface<FormCase> {};

// Values of up to 1024 UTF-16 code units are inline, longer ones go to the key's file;
// either way the value reads back.
TEST_P(KvStoreFormTest, ThresholdPicksTheForm) {
  auto store = makeStore();
  const FormCase& c = GetParam();
  json::array reply = store->setMany(oneEntry("k", json::string(c.value)));
  EXPECT_TRUE(reply.at(0).is_null()) << reply;
  json::object manifest = manifestOnDisk();
  if (c.inlineValue) {
    EXPECT_EQ(manifest.at("k").as_string(), c.value);
    EXPECT_FALSE(fs::exists(valuePath("k")));
  } else {
    EXPECT_TRUE(manifest.at("k").is_null());
    EXPECT_EQ(slurp(valuePath("k")), c.value);
  }
  auto fresh = makeStore();
  state->valueCache().clear();
  EXPECT_EQ(get(*fresh, "k"), json::value(json::string(c.value)));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, KvStoreFormTest,
    ::testing::Values(FormCase{"Ascii1024", std::string(1024, 'x'), true},
                      FormCase{"Ascii1025", std::string(1025, 'x'), false},
                      FormCase{"Emoji512Is1024Units", repeat("\U0001F600", 512), true},
                      FormCase{"Emoji512PlusOne", repeat("\U0001F600", 512) + "a", false},
                      FormCase{"ThreeByte1024", repeat("\u20ac", 1024), true},
                      FormCase{"Empty", "", true}),
    [](const auto& param) { return std::string(param.param.name); });

// A key moves between the forms both ways: its file is deleted, or written and its member nulled.
TEST_F(KvStoreTest, KeyMovesBetweenForms) {
  auto store = makeStore();
  const std::string longValue(2000, 'L');
  ASSERT_TRUE(store->setMany(list(R"([["k","short"]])")).at(0).is_null());
  ASSERT_TRUE(store->setMany(oneEntry("k", json::string(longValue))).at(0).is_null());
  EXPECT_TRUE(manifestOnDisk().at("k").is_null());
  EXPECT_EQ(slurp(valuePath("k")), longValue);

  ASSERT_TRUE(store->setMany(list(R"([["k","short again"]])")).at(0).is_null());
  EXPECT_EQ(manifestOnDisk().at("k").as_string(), "short again");
  EXPECT_FALSE(fs::exists(valuePath("k")));
  EXPECT_EQ(state->valueCache().get("k"), std::nullopt);
  EXPECT_EQ(get(*store, "k"), json::value("short again"));
}

// An equal short value still rewrites the manifest; a long value over a file value writes only the file.
TEST_F(KvStoreTest, ManifestRewrittenOnlyWhenAMemberIsSet) {
  auto store = makeStore();
  const std::string longA(1500, 'a');
  const std::string longB(1500, 'b');
  ASSERT_TRUE(store->setMany(json::array{json::array{"s", "same"}, json::array{"l", json::string(longA)}})
                  .at(0)
                  .is_null());
  const int writes = manifestWrites();
  ASSERT_TRUE(store->setMany(list(R"([["s","same"]])")).at(0).is_null());
  EXPECT_EQ(manifestWrites(), writes + 1);

  const int valueWrites = faulty.callCount(FsOp::Rename, kvformat::valueFileName("l").value());
  ASSERT_TRUE(store->setMany(oneEntry("l", json::string(longB))).at(0).is_null());
  EXPECT_EQ(manifestWrites(), writes + 1);
  EXPECT_EQ(faulty.callCount(FsOp::Rename, kvformat::valueFileName("l").value()), valueWrites + 1);
  EXPECT_EQ(slurp(valuePath("l")), longB);
}

// A batch writes the manifest once, and a later entry for the same key wins.
TEST_F(KvStoreTest, BatchWritesManifestOnceLaterEntryWins) {
  auto store = makeStore();
  ASSERT_TRUE(store->setMany(list(R"([["a","1"],["b","2"],["a","3"]])")).at(0).is_null());
  EXPECT_EQ(manifestWrites(), 1);
  EXPECT_EQ(manifestOnDisk(), json::parse(R"({"a":"3","b":"2"})").as_object());
}

// A valid entry beside one with an empty key is stored; the bad one is the only error, and logged.
TEST_F(KvStoreTest, ValidEntryBesideEmptyKey) {
  auto store = makeStore();
  json::array reply = store->setMany(list(R"([["good","v"],["","x"]])"));
  json::array errors = errorsOf(reply);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], json::parse(R"({"message":"Invalid key - must be at least one character.  Key: ","key":""})"));
  EXPECT_EQ(get(*store, "good"), json::value("v"));
  EXPECT_EQ(manifestOnDisk().size(), 1u);
  EXPECT_TRUE(logged(LogLevel::Error, "\nError: {\"message\":\"Invalid key - must be at least one character."));
}

struct BadEntry {
  const char* name;
  const char* entries;
  const char* record;
  bool logged;
};

class KvStoreBadEntryTest : public KvStoreTest, public ::testing::WithParamInterface<BadEntry> {};

// Each malformed entry gives its own record and writes nothing.
TEST_P(KvStoreBadEntryTest, GivesRecordAndWritesNothing) {
  auto store = makeStore();
  const BadEntry& c = GetParam();
  json::array errors = errorsOf(store->setMany(list(c.entries)));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], json::parse(c.record));
  EXPECT_FALSE(fs::exists(manifestPath()));
  EXPECT_EQ(logged(LogLevel::Error, "\nError: "), c.logged);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, KvStoreBadEntryTest,
    ::testing::Values(
        BadEntry{"NotAPair", R"([["only"]])",
                 R"({"message":"Entries must be arrays of the form [key: string, value: string], got: [\"only\"]"})", true},
        BadEntry{"NotAList", R"(["k"])",
                 R"({"message":"Entries must be arrays of the form [key: string, value: string], got: k"})", true},
        BadEntry{"ThreeElements", R"([["a","b","c"]])",
                 R"({"message":"Entries must be arrays of the form [key: string, value: string], got: [\"a\",\"b\",\"c\"]"})",
                 true},
        BadEntry{"NumberKey", R"([[5,"v"]])", R"({"message":"Invalid key - must be a string.  Key: 5","key":5})", true},
        BadEntry{"NullKey", R"([[null,"v"]])", R"({"message":"Invalid key - must be a string.  Key: <null>","key":null})",
                 true},
        BadEntry{"NumberValue", R"([["k",0.5]])", R"({"message":"Invalid value - must be a string.  Value: 0.5","key":"k"})",
                 true},
        BadEntry{"ObjectValue", R"([["k",{"a":[1,true]}]])",
                 R"({"message":"Invalid value - must be a string.  Value: {\"a\":[1,true]}","key":"k"})", true}),
    [](const auto& param) { return std::string(param.param.name); });

// Keys never stored, and keys that are not text, pair with null and are no error.
TEST_F(KvStoreTest, GetManyOfUnknownKeys) {
  auto store = makeStore();
  ASSERT_TRUE(store->setMany(list(R"([["a","1"]])")).at(0).is_null());
  EXPECT_EQ(store->getMany(list(R"(["never","a",7,""])")),
            list(R"([null,[["never",null],["a","1"],[7,null],["",null]]])"));
}

// The deep merge of the worked example: objects merge, arrays and null replace.
TEST_F(KvStoreTest, MergeManyDeepMerges) {
  auto store = makeStore();
  ASSERT_TRUE(store->setMany(list(R"([["k","{\"a\":{\"x\":1,\"y\":2},\"b\":[1,2]}"]])")).at(0).is_null());
  json::array reply = store->mergeMany(list(R"([["k","{\"a\":{\"y\":3},\"b\":[3],\"c\":null}"]])"));
  EXPECT_TRUE(reply.at(0).is_null()) << reply;
  json::value merged = json::parse(get(*store, "k").as_string());
  EXPECT_EQ(merged, json::parse(R"({"a":{"x":1,"y":3},"b":[3],"c":null})"));
}

// Merging {} keeps the members but stores the object serialised anew, numbers in script form.
TEST_F(KvStoreTest, MergeOfEmptyObjectReserialises) {
  auto store = makeStore();
  ASSERT_TRUE(store->setMany(list(R"([["k","{ \"n\" : 1E-1, \"s\" : \"a\/b\" }"]])")).at(0).is_null());
  ASSERT_TRUE(store->mergeMany(list(R"([["k","{}"]])")).at(0).is_null());
  const std::string text(get(*store, "k").as_string());
  EXPECT_EQ(json::parse(text), json::parse(R"({"n":0.1,"s":"a/b"})"));
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_NE(text.find("\"n\":0.1"), std::string::npos) << text;
}

// mergeMany on a key without a value stores the text as it is, even when it is not JSON.
TEST_F(KvStoreTest, MergeManyOnMissingKeyStoresTextUnparsed) {
  auto store = makeStore();
  ASSERT_TRUE(store->mergeMany(list(R"([["k","not json {"]])")).at(0).is_null());
  EXPECT_EQ(get(*store, "k"), json::value("not json {"));
}

// Invalid JSON, given or stored, is a Form B record and nothing changes.
TEST_F(KvStoreTest, MergeManyWithInvalidJsonGivesFormB) {
  auto store = makeStore();
  ASSERT_TRUE(store->setMany(list(R"([["good","{\"a\":1}"],["bad","{oops"]])")).at(0).is_null());
  const int writes = manifestWrites();
  for (const char* entries : {R"([["good","{\"a\":"]])", R"([["bad","{\"a\":2}"]])"}) {
    json::array errors = errorsOf(store->mergeMany(list(entries)));
    ASSERT_EQ(errors.size(), 1u) << entries;
    const json::object& record = errors[0].as_object();
    EXPECT_EQ(record.at("code"), "ENSCOCOAERRORDOMAIN3840");
    EXPECT_EQ(record.at("domain"), "NSCocoaErrorDomain");
    EXPECT_FALSE(record.at("message").as_string().empty());
    EXPECT_TRUE(record.at("userInfo").as_object().at("NSDebugDescription").is_string());
    EXPECT_FALSE(record.at("nativeStackIOS").as_array().empty());
    EXPECT_TRUE(record.at("nativeStackIOS").as_array()[0].is_string());
  }
  EXPECT_EQ(get(*store, "good"), json::value("{\"a\":1}"));
  EXPECT_EQ(get(*store, "bad"), json::value("{oops"));
  EXPECT_EQ(manifestWrites(), writes);
}

// JSON that is not an object, given or stored, is a record of its own and nothing changes.
TEST_F(KvStoreTest, MergeManyOfNonObjectsIsRefused) {
  auto store = makeStore();
  ASSERT_TRUE(store->setMany(list(R"([["obj","{\"a\":1}"],["arr","[1]"]])")).at(0).is_null());
  json::array errors = errorsOf(store->mergeMany(list(R"([["obj","[2]"],["arr","{\"b\":2}"],["obj",7]])")));
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].at("key"), "obj");
  EXPECT_NE(errors[0].at("message").as_string().find("[2]"), json::string::npos);
  EXPECT_EQ(errors[1].at("key"), "arr");
  EXPECT_EQ(errors[2], json::parse(R"({"message":"Invalid value - must be a string.  Value: 7","key":"obj"})"));
  EXPECT_EQ(get(*store, "obj"), json::value("{\"a\":1}"));
  EXPECT_EQ(get(*store, "arr"), json::value("[1]"));
}

// A merge result over 1024 units goes to a value file.
TEST_F(KvStoreTest, MergeResultFollowsThreshold) {
  auto store = makeStore();
  ASSERT_TRUE(store->setMany(list(R"([["k","{\"a\":1}"]])")).at(0).is_null());
  json::object given{{"pad", std::string(1100, 'p')}};
  ASSERT_TRUE(store->mergeMany(oneEntry("k", json::serialize(given))).at(0).is_null());
  EXPECT_TRUE(manifestOnDisk().at("k").is_null());
  EXPECT_EQ(json::parse(slurp(valuePath("k"))).as_object().at("a"), 1);
}

// removeMany of keys that are not stored replies null and writes no manifest; a stored
// file value loses its file and its key.
TEST_F(KvStoreTest, RemoveMany) {
  auto store = makeStore();
  ASSERT_TRUE(store->setMany(json::array{json::array{"f", std::string(2000, 'f')}, json::array{"s", "v"}})
                  .at(0)
                  .is_null());
  const int writes = manifestWrites();
  EXPECT_EQ(store->removeMany(list(R"(["x","y"])")), list("[null]"));
  EXPECT_EQ(manifestWrites(), writes);

  json::array errors = errorsOf(store->removeMany(list(R"(["f",3,"s"])")));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], json::parse(R"({"message":"Invalid key - must be a string.  Key: 3","key":3})"));
  EXPECT_EQ(manifestWrites(), writes + 1);
  EXPECT_TRUE(manifestOnDisk().empty());
  EXPECT_FALSE(fs::exists(valuePath("f")));
  EXPECT_EQ(state->valueCache().get("f"), std::nullopt);
}

// listKeys names inline and file values alike.
TEST_F(KvStoreTest, ListKeysIncludesFileValues) {
  auto store = makeStore();
  ASSERT_TRUE(store->setMany(json::array{json::array{"f", std::string(3000, 'f')}, json::array{"s", "v"}})
                  .at(0)
                  .is_null());
  json::array reply = store->listKeys();
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_TRUE(reply[0].is_null());
  std::vector<std::string> keys;
  for (const auto& key : reply[1].as_array()) keys.emplace_back(key.as_string());
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"f", "s"}));
}

// A manifest with lone surrogate escapes (the phone's writer makes them) is
// the store's, not damage: its keys are listed and read in their generalized
// UTF-8 form, a file value under such a key is found, and a write of another
// key writes them back as the same escapes.
TEST_F(KvStoreTest, LoneSurrogatesInTheManifestSurviveARewrite) {
  const std::string leadKey = "k\xED\xA0\x80";   // "k\ud800"
  const std::string trailKey = "f\xED\xB0\x80";  // "f\udc00"
  fs::create_directories(directory);
  put(manifestPath(), R"({"k\ud800":"v\udfff","f\udc00":null})");
  put(valuePath(trailKey), repeat("z", 2000));
  auto store = makeStore();
  EXPECT_EQ(get(*store, leadKey), json::value("v\xED\xBF\xBF"));
  EXPECT_EQ(get(*store, trailKey), json::value(repeat("z", 2000)));
  json::array keys = store->listKeys();
  EXPECT_EQ(keys.at(1), (json::array{leadKey, trailKey}));
  ASSERT_TRUE(store->setMany(testing::oneEntry("new", "x")).at(0).is_null());
  EXPECT_EQ(slurp(manifestPath()), R"({"k\ud800":"v\udfff","f\udc00":null,"new":"x"})");
}

// Two clearAll in a row: the second fails with the no-such-file error; the store goes on.
TEST_F(KvStoreTest, ClearAllTwice) {
  auto store = makeStore();
  ASSERT_TRUE(store->setMany(oneEntry("f", std::string(3000, 'f'))).at(0).is_null());
  EXPECT_EQ(store->clearAll(), list("[null]"));
  EXPECT_FALSE(fs::exists(directory));
  EXPECT_EQ(state->valueCache().size(), 0u);

  json::array second = store->clearAll();
  ASSERT_EQ(second.size(), 1u);
  const std::string message(second[0].at("message").as_string());
  EXPECT_EQ(message.rfind("Failed to delete storage directory.Error Domain=NSCocoaErrorDomain Code=4 ", 0), 0u)
      << message;
  EXPECT_NE(message.find("NSUnderlyingError=Error Domain=NSPOSIXErrorDomain Code=2 "), std::string::npos);
  EXPECT_FALSE(second[0].as_object().contains("key"));

  EXPECT_EQ(store->getMany(list(R"(["f"])")), list(R"([null,[["f",null]]])"));
  ASSERT_TRUE(store->setMany(list(R"([["n","1"]])")).at(0).is_null());
  EXPECT_EQ(manifestOnDisk(), json::parse(R"({"n":"1"})").as_object());
}

// A manifest that exists but cannot be read fails every set-up and is never replaced;
// clearAll still removes the directory.
TEST_F(KvStoreTest, UnreadableManifestIsNeverReplaced) {
  fs::create_directories(directory);
  put(manifestPath(), R"({"keep":"me"})");
  faulty.failAlways(FsOp::Open, EACCES, "/manifest.json");
  auto store = makeStore();
  for (int attempt = 0; attempt < 2; ++attempt) {
    json::array reply = store->getMany(list(R"(["keep"])"));
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_TRUE(reply[1].is_null());
    const json::object& error = reply[0].as_array().at(0).as_object();
    EXPECT_EQ(error.at("key"), "manifest.json");
    EXPECT_TRUE(startsWith(error, "Failed to read storage file.")) << error;
    EXPECT_NE(error.at("message").as_string().find("Code=257"), json::string::npos);
    EXPECT_EQ(errorsOf(store->setMany(list(R"([["keep","other"]])"))).at(0), reply[0].as_array().at(0));
    json::array keys = store->listKeys();
    EXPECT_EQ(keys[0], reply[0].as_array().at(0));
    EXPECT_TRUE(keys[1].is_null());
  }
  EXPECT_EQ(slurp(manifestPath()), R"({"keep":"me"})");
  EXPECT_TRUE(logged(LogLevel::Error, "Could not open the existing manifest, perhaps data protection is enabled?\n\n{"));
  EXPECT_EQ(store->clearAll(), list("[null]"));
  EXPECT_FALSE(fs::exists(directory));
}

// A failed value write leaves the old file and the manifest; reads give the old value.
TEST_F(KvStoreTest, FailedValueWriteKeepsOldFileAndManifest) {
  auto store = makeStore();
  const std::string oldValue(2000, 'o');
  const std::string newValue(2000, 'n');
  ASSERT_TRUE(store->setMany(json::array{json::array{"k", json::string(oldValue)}, json::array{"s", "short"}})
                  .at(0)
                  .is_null());
  const std::string manifestBefore = slurp(manifestPath());
  faulty.failNextOnPath(FsOp::Write, ENOSPC, kvformat::valueFileName("k").value());
  faulty.failNextOnPath(FsOp::Write, ENOSPC, kvformat::valueFileName("s").value());
  json::array errors = errorsOf(
      store->setMany(json::array{json::array{"k", json::string(newValue)}, json::array{"s", json::string(newValue)}}));
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].at("key"), "k");
  EXPECT_TRUE(startsWith(errors[0], "Failed to write value.")) << errors[0];
  EXPECT_NE(errors[0].at("message").as_string().find("Code=640"), json::string::npos);
  EXPECT_EQ(slurp(valuePath("k")), oldValue);
  EXPECT_FALSE(fs::exists(valuePath("s")));
  EXPECT_EQ(slurp(manifestPath()), manifestBefore);
  EXPECT_EQ(get(*store, "s"), json::value("short"));

  // The cache never held the value that was not written.
  EXPECT_EQ(get(*store, "k"), json::value(json::string(oldValue)));
}

// A failed manifest write keeps the change in memory; a new store object sees the old manifest.
TEST_F(KvStoreTest, FailedManifestWriteKeepsChangeInMemoryOnly) {
  auto store = makeStore();
  ASSERT_TRUE(store->setMany(list(R"([["k","old"]])")).at(0).is_null());
  faulty.failNextOnPath(FsOp::Rename, EIO, "/manifest.json");
  json::array errors = errorsOf(store->setMany(list(R"([["k","new"],["other","x"]])")));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(startsWith(errors[0], "Failed to write manifest file.")) << errors[0];
  EXPECT_FALSE(errors[0].as_object().contains("key"));
  EXPECT_EQ(get(*store, "k"), json::value("new"));

  auto restarted = makeStore();
  EXPECT_EQ(get(*restarted, "k"), json::value("old"));
  EXPECT_EQ(get(*restarted, "other"), json::value(nullptr));
}

// A file value that moves inline keeps its file until the new manifest is written:
// after a failed manifest write the old manifest still finds its value.
TEST_F(KvStoreTest, ValueFileOutlivesAFailedManifestWrite) {
  const std::string longValue(2000, 'L');
  auto store = makeStore();
  ASSERT_TRUE(store->setMany(json::array{json::array{"k", json::string(longValue)}, json::array{"r", json::string(longValue)}})
                  .at(0)
                  .is_null());
  faulty.failNextOnPath(FsOp::Rename, EIO, "/manifest.json");
  ASSERT_EQ(errorsOf(store->setMany(list(R"([["k","short"]])"))).size(), 1u);
  faulty.failNextOnPath(FsOp::Rename, EIO, "/manifest.json");
  ASSERT_EQ(errorsOf(store->removeMany(list(R"(["r"])"))).size(), 1u);
  EXPECT_TRUE(fs::exists(valuePath("k")));
  EXPECT_TRUE(fs::exists(valuePath("r")));
  EXPECT_EQ(get(*store, "k"), json::value("short"));

  state->valueCache().clear();
  auto restarted = makeStore();
  EXPECT_EQ(get(*restarted, "k"), json::value(json::string(longValue)));
  EXPECT_EQ(get(*restarted, "r"), json::value(json::string(longValue)));

  // Once a manifest write succeeds, the files it no longer names go.
  ASSERT_TRUE(store->setMany(list(R"([["other","x"]])")).at(0).is_null());
  EXPECT_FALSE(fs::exists(valuePath("k")));
  EXPECT_FALSE(fs::exists(valuePath("r")));
}

// A failed directory creation fails set-up with its record and is tried again next time.
TEST_F(KvStoreTest, DirectoryCreationFailureIsRetried) {
  auto store = makeStore();
  faulty.failNext(FsOp::MakeDirectory, EACCES);
  json::array reply = store->setMany(list(R"([["k","v"]])"));
  const json::object& error = reply[0].as_array().at(0).as_object();
  EXPECT_TRUE(startsWith(error, "Failed to create storage directory.")) << error;
  EXPECT_FALSE(error.contains("key"));
  EXPECT_FALSE(state->directoryCreated);
  EXPECT_TRUE(store->setMany(list(R"([["k","v"]])")).at(0).is_null());
  EXPECT_TRUE(state->directoryCreated);
  EXPECT_EQ(get(*store, "k"), json::value("v"));
}

// The primary store marks its directory for backup exclusion (or clears the mark); the
// legacy store leaves it alone; a refusal is one system-log line and the store goes on.
TEST_F(KvStoreTest, BackupExclusion) {
  auto primary = makeStore(StoreVariant::Primary, true);
  ASSERT_TRUE(primary->listKeys()[0].is_null());  // the directory did not exist at set-up yet
  primary->invalidate();
  ASSERT_TRUE(primary->listKeys()[0].is_null());
  EXPECT_EQ(faulty.callCount(FsOp::SetXattr, directory), 2);

  auto notExcluded = makeStore(StoreVariant::Primary, false);
  ASSERT_TRUE(notExcluded->listKeys()[0].is_null());
  EXPECT_EQ(faulty.callCount(FsOp::RemoveXattr, directory), 1);

  faulty.resetCounts();
  ASSERT_TRUE(makeStore(StoreVariant::Legacy)->listKeys()[0].is_null());
  EXPECT_EQ(faulty.callCount(FsOp::SetXattr) + faulty.callCount(FsOp::RemoveXattr), 0);

  faulty.failNext(FsOp::SetXattr, ENOTSUP);
  auto refused = makeStore(StoreVariant::Primary, true);
  EXPECT_TRUE(refused->setMany(list(R"([["k","v"]])")).at(0).is_null());
  int systemLines = 0;
  for (const LogLine& line : logs()) {
    if (line.isSystemLog) {
      ++systemLines;
      EXPECT_NE(line.message.find("excluded from backup"), std::string::npos);
    }
  }
  EXPECT_EQ(systemLines, 1);
}

// Where the file system takes user attributes, the mark is the freedesktop one.
TEST_F(KvStoreTest, BackupExclusionAttributeValue) {
  fs::create_directories(directory);
  if (!posix->setExtendedAttribute(directory, "user.probe", "1").ok()) GTEST_SKIP() << "no user attributes here";
  ASSERT_TRUE(makeStore(StoreVariant::Primary, true)->listKeys()[0].is_null());
  char value[16] = {};
  ssize_t length = ::getxattr(directory.c_str(), "user.xdg.robots.backup", value, sizeof value);
  ASSERT_EQ(length, 5);
  EXPECT_EQ(std::string(value, 5), "false");
  ASSERT_TRUE(makeStore(StoreVariant::Primary, false)->listKeys()[0].is_null());
  EXPECT_LT(::getxattr(directory.c_str(), "user.xdg.robots.backup", value, sizeof value), 0);
}

// Wherever the power is cut during a write, the store reopened afterwards reads its
// manifest and holds, for each key, either the old value or the new one.
TEST_F(KvStoreTest, PowerCutLeavesOldOrNewValueNeverABrokenStore) {
  const std::string oldLong(1500, 'o');
  const std::string newLong(1600, 'n');
  const json::array before{json::array{"s", "old"}, json::array{"f", json::string(oldLong)},
                           json::array{"g", json::string(oldLong)}, json::array{"t", "old"}};
  // s stays inline, f stays a file value, g moves into the manifest, t out of it.
  const json::array after{json::array{"s", "new"}, json::array{"f", json::string(newLong)},
                          json::array{"g", "short"}, json::array{"t", json::string(newLong)}};
  const json::array keys{"s", "f", "g", "t"};
  bool lastCompleted = false;
  for (int cut = 0; cut <= 45; ++cut) {
    testing::CrashSimulatingFileSystem crashy(*posix);
    auto open = [&] {
      return freshStore(crashy, root / ("run" + std::to_string(cut)));
    };
    ASSERT_TRUE(open()->setMany(before).at(0).is_null());
    crashy.cutPowerAfter(cut);
    lastCompleted = open()->setMany(after).at(0).is_null();
    ASSERT_TRUE(crashy.restoreDurableState().ok());

    json::array got = open()->getMany(keys);
    ASSERT_TRUE(got.at(0).is_null()) << "cut after " << cut << " calls: " << got;
    const json::array& pairs = got.at(1).as_array();
    for (size_t i = 0; i < keys.size(); ++i) {
      const json::value& value = pairs.at(i).as_array().at(1);
      EXPECT_TRUE(value == before[i].as_array()[1] || value == after[i].as_array()[1])
          << "cut after " << cut << " calls, key " << keys[i] << ": " << value;
    }
  }
  EXPECT_TRUE(lastCompleted);  // the last run had power enough to finish
}

// Creating a primary store object with the migration brings the legacy data in first;
// a legacy store object never migrates.
TEST_F(KvStoreTest, PrimaryCreationMigratesFirst) {
  StoreDirectories dirs = storeDirectoriesFor(root / "Documents", root / "Library/Application Support", "app.id");
  ASSERT_EQ(dirs.primary, directory);
  fs::create_directories(dirs.legacy);
  put(dirs.legacy + "/manifest.json", R"({"old":"data"})");

  StoreOptions legacyOptions{StoreVariant::Legacy, directory, true, dirs};
  ScriptKeyValueStore legacy(legacyOptions, faulty, state);
  EXPECT_FALSE(fs::exists(directory));

  StoreOptions options{StoreVariant::Primary, directory, true, dirs};
  ScriptKeyValueStore primary(options, faulty, state);
  EXPECT_TRUE(fs::exists(directory + "/manifest.json"));
  EXPECT_EQ(get(primary, "old"), json::value("data"));
}

}  // namespace
}  // namespace quorin
