#include "platform/device/user_defaults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "testing/device_testing.h"
#include "testing/temporary_directory.h"
#include "platform/files/file_system.h"
#include "testing/fault_injecting_file_system.h"
#include "testing/log_capture.h"
#include "testing/process_status.h"

namespace quorin {
namespace {

class UserDefaultsTest : public ::testing::Test {
 protected:
  std::string path() const { return container_.path() + "/Library/Preferences/com.quorin.tests.json"; }
  std::unique_ptr<UserDefaults> open(FileSystem& fs = defaultFileSystem()) { return newFileUserDefaults(fs, path()); }
  std::optional<std::string> fileContents() {
    auto text = defaultFileSystem().readFile(path());
    return text.ok() ? text.value() : std::nullopt;
  }
  void writeFile(const std::string& contents) {
    ASSERT_TRUE(defaultFileSystem().createDirectories(container_.path() + "/Library/Preferences", 0700).ok());
    ASSERT_TRUE(defaultFileSystem().writeFileAtomically(path(), contents, 0600).ok());
  }

  testing::TemporaryDirectory container_;
};

// Values of every JSON type come back from the file with their value and their type.
TEST_F(UserDefaultsTest, ValuesKeepTheirTypeThroughTheFile) {
  const std::pair<std::string, boost::json::value> cases[] = {
      {"text", "D2C5A4A7-0B5E-4A3D-9E0C-1F2E3D4C5B6A"},
      {"empty", ""},
      {"unicode", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x94\x91 \"quoted\" \\ /"},
      {"int", -42},
      {"bigUnsigned", UINT64_MAX},
      {"double", 1.0},
      {"fraction", 0.1},
      {"true", true},
      {"false", false},
      {"null", nullptr},
      {"array", boost::json::array{1, "two", 3.5, nullptr}},
      {"object", boost::json::object{{"nested", boost::json::object{{"deep", true}}}}},
  };
  auto defaults = open();
  for (const auto& [key, value] : cases) defaults->setObjectForKey(value, key);
  ASSERT_TRUE(defaults->synchronize());

  auto reopened = open();
  for (const auto& [key, value] : cases) {
    std::optional<boost::json::value> read = reopened->objectForKey(key);
    ASSERT_TRUE(read.has_value()) << key;
    EXPECT_EQ(*read, value) << key;
    EXPECT_EQ(read->kind(), value.kind()) << key;
  }
}

// A key never set gives nothing; a removed key is gone, also after a restart.
TEST_F(UserDefaultsTest, MissingAndRemovedKeysGiveNothing) {
  auto defaults = open();
  EXPECT_EQ(defaults->objectForKey("deviceUID"), std::nullopt);
  defaults->setObjectForKey("first", "deviceUID");
  defaults->setObjectForKey("second", "deviceUID");
  defaults->setObjectForKey(1, "other");
  EXPECT_EQ(defaults->objectForKey("deviceUID"), boost::json::value("second"));
  ASSERT_TRUE(defaults->synchronize());
  defaults->removeObjectForKey("other");
  defaults->removeObjectForKey("never-set");
  ASSERT_TRUE(defaults->synchronize());
  auto reopened = open();
  EXPECT_EQ(reopened->objectForKey("deviceUID"), boost::json::value("second"));
  EXPECT_EQ(reopened->objectForKey("other"), std::nullopt);
}

// Only a synchronize writes: the file is written whole, as a JSON object,
// mode 0600, its directory created.
TEST_F(UserDefaultsTest, SynchronizeWritesTheDomainAsOneObject) {
  auto defaults = open();
  defaults->setObjectForKey("value", "key");
  EXPECT_EQ(fileContents(), std::nullopt);
  EXPECT_EQ(open()->objectForKey("key"), std::nullopt);
  ASSERT_TRUE(defaults->synchronize());
  auto contents = fileContents();
  ASSERT_TRUE(contents.has_value());
  EXPECT_EQ(boost::json::parse(*contents), (boost::json::object{{"key", "value"}}));
  struct stat fileStat {};
  ASSERT_EQ(stat(path().c_str(), &fileStat), 0);
  EXPECT_EQ(fileStat.st_mode & 0777, 0600u);
}

// A domain written by another writer (escapes, other spacing) is read as it stands.
TEST_F(UserDefaultsTest, ReadsAFileOfAnotherWriter) {
  writeFile(R"( { "device\u0055ID" : "A\/B" , "n" : 3 } )");
  auto defaults = open();
  EXPECT_EQ(defaults->objectForKey("deviceUID"), boost::json::value("A/B"));
  EXPECT_EQ(defaults->objectForKey("n"), boost::json::value(3));
}

// A number beyond the double's range is written back as null, so that the
// file stays JSON and every other value in it survives the next read.
TEST_F(UserDefaultsTest, NumbersOutOfRangeAreWrittenAsNull) {
  writeFile(R"({"huge":1e400,"list":[-1e400,2],"kept":"yes"})");
  auto defaults = open();
  defaults->setObjectForKey("value", "key");
  ASSERT_TRUE(defaults->synchronize());
  auto contents = fileContents();
  ASSERT_TRUE(contents.has_value());
  EXPECT_EQ(boost::json::parse(*contents),
            boost::json::parse(R"({"huge":null,"list":[null,2],"kept":"yes","key":"value"})"));
  EXPECT_EQ(open()->objectForKey("kept"), boost::json::value("yes"));
}

// A file that is not a JSON object (or not UTF-8, or nested too deep) counts
// as an empty domain; the next synchronize renames it aside, beside the new
// file, before it writes the new one.
TEST_F(UserDefaultsTest, DamagedFileIsKeptAsideAndCountsAsEmpty) {
  const std::string tooDeep = std::string(1001, '[') + std::string(1001, ']');
  const std::string damagedCases[] = {"not json", "[1,2]", "\"text\"", "", "{\"a\":\"caf\xE9\"}",
                                      "{\"a\":" + tooDeep + "}", "{\"a\":1,}"};
  const std::string directory = container_.path() + "/Library/Preferences";
  for (const std::string& damaged : damagedCases) {
    std::filesystem::remove_all(directory);
    writeFile(damaged);
    auto defaults = open();
    EXPECT_EQ(defaults->objectForKey("key"), std::nullopt) << damaged;
    defaults->setObjectForKey(true, "key");
    ASSERT_TRUE(defaults->synchronize()) << damaged;
    EXPECT_EQ(open()->objectForKey("key"), boost::json::value(true)) << damaged;
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("com.quorin.tests.json.damaged-", 0) == 0) kept.push_back(entry.path().string());
    }
    ASSERT_EQ(kept.size(), 1u) << damaged;
    EXPECT_EQ(defaultFileSystem().readFile(kept[0]).value(), damaged);
  }
}

// A UTF-8 byte-order mark is skipped; nesting up to the limit is read.
TEST_F(UserDefaultsTest, ByteOrderMarkAndDeepNestingAreRead) {
  const std::string deep = std::string(999, '[') + std::string(999, ']');
  writeFile("\xEF\xBB\xBF{\"deviceUID\":\"A\",\"deep\":" + deep + "}");
  auto defaults = open();
  EXPECT_EQ(defaults->objectForKey("deviceUID"), boost::json::value("A"));
  ASSERT_TRUE(defaults->objectForKey("deep"));
}

// A failed write gives false and keeps the changes, which a later
// synchronize writes; the old file stays whole meanwhile.
TEST_F(UserDefaultsTest, FailedWriteIsReportedAndRetried) {
  testing::FaultInjectingFileSystem fs(defaultFileSystem());
  auto defaults = open(fs);
  defaults->setObjectForKey("old", "key");
  ASSERT_TRUE(defaults->synchronize());
  defaults->setObjectForKey("new", "key");
  fs.failNext(FsOp::Rename, ENOSPC);
  EXPECT_FALSE(defaults->synchronize());
  EXPECT_EQ(defaults->objectForKey("key"), boost::json::value("new"));
  EXPECT_EQ(open()->objectForKey("key"), boost::json::value("old"));
  EXPECT_TRUE(defaults->synchronize());
  EXPECT_EQ(open()->objectForKey("key"), boost::json::value("new"));
}

// A file that exists but cannot be read is never overwritten; once it can be
// read again, the next write merges into it.
TEST_F(UserDefaultsTest, UnreadableFileIsNotOverwritten) {
  writeFile(R"({"keep":"me"})");
  testing::FaultInjectingFileSystem fs(defaultFileSystem());
  fs.failAlways(FsOp::Open, EACCES, "com.quorin.tests.json");
  auto defaults = open(fs);
  EXPECT_EQ(defaults->objectForKey("keep"), std::nullopt);
  defaults->setObjectForKey("x", "other");
  EXPECT_FALSE(defaults->synchronize());
  EXPECT_FALSE(defaults->setValuesAndSynchronize({{"more", 1}}));
  EXPECT_EQ(fileContents(), std::string(R"({"keep":"me"})"));
  fs.clearFaults();
  ASSERT_TRUE(defaults->synchronize());
  EXPECT_EQ(boost::json::parse(*fileContents()), (boost::json::object{{"keep", "me"}, {"other", "x"}}));
}

// A file over the size limit (sparse, made with truncate(2): its size is all
// that counts) is not read: nothing of it is used, each write fails with the
// reason, the file keeps its size and its first bytes, and one error line
// says so however often it is read. A file of exactly the limit is read.
TEST_F(UserDefaultsTest, FileOverTheSizeLimitIsRefusedAndKept) {
  const std::string start = R"({"a":1})";
  for (uint64_t size : {kMaxPreferencesFileBytes + 1, uint64_t{1} << 30}) {
    SCOPED_TRACE(size);
    writeFile(start);
    ASSERT_EQ(::truncate(path().c_str(), static_cast<off_t>(size)), 0);
    std::vector<std::string> logged;
    testing::ScopedLogCapture capture([&logged](LogLevel, bool, std::string_view line) { logged.emplace_back(line); });
    const long peakBefore = testing::processStatusKiB("self", "VmHWM");

    auto defaults = open();
    EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
    EXPECT_FALSE(defaults->reload());
    defaults->setObjectForKey(2, "b");
    EXPECT_FALSE(defaults->synchronize());
    EXPECT_FALSE(defaults->setValuesAndSynchronize({{"c", 3}}));
    const std::string reason = defaults->lastFailure();
    EXPECT_NE(reason.find("The preferences file " + path() + " is not used and is kept as it is"), std::string::npos)
        << reason;
    EXPECT_NE(reason.find("larger than 4194304 bytes"), std::string::npos) << reason;
    EXPECT_EQ(logged, std::vector<std::string>{reason});
    // Generous: reading the file would take at least its size.
    EXPECT_LT(testing::processStatusKiB("self", "VmHWM") - peakBefore, 64 * 1024);

    struct stat info {};
    ASSERT_EQ(::stat(path().c_str(), &info), 0);
    EXPECT_EQ(static_cast<uint64_t>(info.st_size), size);
    std::string head(start.size(), '\0');
    std::ifstream(path(), std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, start);
  }
  std::string exact = start;
  exact.resize(kMaxPreferencesFileBytes, ' ');
  writeFile(exact);
  auto defaults = open();
  EXPECT_EQ(defaults->objectForKey("a"), boost::json::value(1));
  EXPECT_TRUE(defaults->lastFailure().empty());
}

// A write whose text would be over the size limit fails and writes nothing,
// so the file stays one that the next read takes; a smaller one then passes.
TEST_F(UserDefaultsTest, WriteOverTheSizeLimitFails) {
  writeFile(R"({"a":1})");
  auto defaults = open();
  EXPECT_FALSE(defaults->setValuesAndSynchronize({{"big", std::string(kMaxPreferencesFileBytes, 'x')}}));
  EXPECT_NE(defaults->lastFailure().find("more than the preferences file's limit of 4194304 bytes"),
            std::string::npos)
      << defaults->lastFailure();
  EXPECT_EQ(fileContents(), std::string(R"({"a":1})"));
  EXPECT_EQ(defaults->objectForKey("big"), std::nullopt);
  ASSERT_TRUE(defaults->setValuesAndSynchronize({{"small", "x"}}));
  EXPECT_TRUE(defaults->lastFailure().empty());
}

// Another writer's changes are merged, not overwritten: keys changed here
// keep this side's values, every other key takes the file's (a key the file
// lost goes), at each synchronize and reload.
TEST_F(UserDefaultsTest, SynchronizeMergesWithAnotherWriter) {
  writeFile(R"({"mine":1,"theirs":1,"dropped":1})");
  auto defaults = open();
  defaults->setObjectForKey(2, "mine");
  writeFile(R"({"mine":1,"theirs":2,"added":true})");
  ASSERT_TRUE(defaults->synchronize());
  const boost::json::object merged{{"mine", 2}, {"theirs", 2}, {"added", true}};
  EXPECT_EQ(boost::json::parse(*fileContents()), merged);
  EXPECT_EQ(defaults->dictionaryRepresentation(), merged);
  writeFile(R"({"mine":3})");
  EXPECT_TRUE(defaults->reload());
  EXPECT_EQ(defaults->dictionaryRepresentation(), (boost::json::object{{"mine", 3}}));
}

// setValuesAndSynchronize stores and removes (null) at once, merged with the
// file; when the write fails the domain is as before and nothing of the
// call is written later.
TEST_F(UserDefaultsTest, SetValuesIsAllOrNothing) {
  testing::FaultInjectingFileSystem fs(defaultFileSystem());
  writeFile(R"({"a":1,"b":2})");
  auto defaults = open(fs);
  ASSERT_TRUE(defaults->setValuesAndSynchronize({{"a", nullptr}, {"c", boost::json::array{3}}}));
  const boost::json::object written{{"b", 2}, {"c", boost::json::array{3}}};
  EXPECT_EQ(boost::json::parse(*fileContents()), written);
  fs.failNext(FsOp::Rename, ENOSPC);
  EXPECT_FALSE(defaults->setValuesAndSynchronize({{"b", nullptr}, {"d", 4}}));
  EXPECT_EQ(defaults->dictionaryRepresentation(), written);
  defaults->setObjectForKey(5, "e");
  ASSERT_TRUE(defaults->synchronize());
  EXPECT_EQ(boost::json::parse(*fileContents()), (boost::json::object{{"b", 2}, {"c", boost::json::array{3}}, {"e", 5}}));
}

// Writers on several threads lose none of each other's keys.
TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
  auto defaults = open();
  constexpr int kKeysPerThread = 200;
  auto writer = [&](const std::string& prefix) {
    for (int i = 0; i < kKeysPerThread; ++i) {
      defaults->setObjectForKey(i, prefix + std::to_string(i));
      if (i % 50 == 0) {
        EXPECT_TRUE(defaults->synchronize());
      }
    }
  };
  std::thread first(writer, "a");
  std::thread second(writer, "b");
  first.join();
  second.join();
  ASSERT_TRUE(defaults->synchronize());
  auto reopened = open();
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < kKeysPerThread; ++i) {
      EXPECT_EQ(reopened->objectForKey(prefix + std::to_string(i)), boost::json::value(i));
    }
  }
}

}  // namespace
}  // namespace quorin
