/*
 * Tests openMainBundle, and the bundle it returns, against a real temporary folder through the
 * default file system. The fixture writes Info.json into that folder; each test then opens the
 * bundle and checks its identifier, path, info members, display name or resource URLs, or else the
 * one-line error for a bad folder. Table-driven cases rewrite the same Info.json between opens, so
 * each open reads the file as it is at that moment.
 */
#include "platform/system/main_bundle.h"

#include "base/file_url.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/files/file_system.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

class MainBundleTest : public ::testing::Test {
 protected:
  // The temporary stream truncates Info.json and is closed at the end of the statement, so the
  // text is on disk before open() reads it.
  void writeInfo(const std::string& text) { std::ofstream(folder_ / "Info.json") << text; }

  // Every open goes through the default file system, so the checks run against the real disk.
  Result<std::unique_ptr<MainBundle>> open() { return openMainBundle(defaultFileSystem(), folder_.path()); }

  testing::TemporaryDirectory folder_;
};

// Info.json's members are read; the identifier and the folder path are kept.
TEST_F(MainBundleTest, ReadsInfoDictionary) {
  writeInfo(R"({"bundleIdentifier":"com.example.app","SocialAppID":"42","KeyValueStoreExcludedFromBackup":false})");
  Result<std::unique_ptr<MainBundle>> bundle = open();
  ASSERT_TRUE(bundle.ok()) << bundle.error().localizedDescription;
  EXPECT_EQ(bundle.value()->bundleIdentifier(), "com.example.app");
  // The expected path is normalised the same way, so the comparison holds even when the temporary
  // path contains redundant parts.
  EXPECT_EQ(bundle.value()->bundlePath(), std::filesystem::path(folder_.path()).lexically_normal().string());
  // Members keep their JSON types: the text "42" stays text and false stays a boolean.
  EXPECT_EQ(bundle.value()->objectForInfoDictionaryKey("SocialAppID"), boost::json::value("42"));
  EXPECT_EQ(bundle.value()->objectForInfoDictionaryKey("KeyValueStoreExcludedFromBackup"), boost::json::value(false));
  // An absent key gives an empty optional, not a JSON null.
  EXPECT_FALSE(bundle.value()->objectForInfoDictionaryKey("absent"));
}

// The display name is Info.json's non-empty displayName text, else the bundle identifier.
TEST_F(MainBundleTest, DisplayName) {
  struct Case {
    const char* info;
    const char* expected;
  };
  // A non-empty text name is used; an absent name, an empty text, a number and null each fall back
  // to the identifier.
  const Case cases[] = {
      {R"({"bundleIdentifier":"com.example.app","displayName":"Notes & Co"})", "Notes & Co"},
      {R"({"bundleIdentifier":"com.example.app"})", "com.example.app"},
      {R"({"bundleIdentifier":"com.example.app","displayName":""})", "com.example.app"},
      {R"({"bundleIdentifier":"com.example.app","displayName":7})", "com.example.app"},
      {R"({"bundleIdentifier":"com.example.app","displayName":null})", "com.example.app"},
  };
  for (const Case& c : cases) {
    writeInfo(c.info);
    Result<std::unique_ptr<MainBundle>> bundle = open();
    // The assertion stops the test at the first case that fails to open, before bundleDisplayName
    // could be called on nothing.
    ASSERT_TRUE(bundle.ok()) << bundle.error().localizedDescription;
    EXPECT_EQ(bundleDisplayName(*bundle.value()), c.expected) << c.info;
  }
}

// A bad app folder is refused with a one-line reason, never a crash.
TEST_F(MainBundleTest, RefusesBadInfoDictionaries) {
  struct Case {
    std::optional<std::string> info;  // nothing: no Info.json
    std::string message;
  };
  // Messages are matched as substrings, so the path that some of them contain does not matter. The
  // NUL case checks that the identifier is shown JSON-escaped, and the case made only of spaces is
  // one byte over the cap, so the read fails before any parsing.
  const Case cases[] = {
      {std::nullopt, "Info.json: missing in "},
      {"{\"bundleIdentifier\":", "Info.json: not valid JSON"},
      {"[\"com.example.app\"]", "Info.json: not a JSON object"},
      {"{}", "Info.json: bundleIdentifier is missing"},
      {"{\"bundleIdentifier\":null}", "Info.json: bundleIdentifier is missing"},
      {"{\"bundleIdentifier\":3}", "Info.json: bundleIdentifier is not a text"},
      {"{\"bundleIdentifier\":\"\"}", "cannot name a folder"},
      {"{\"bundleIdentifier\":\"..\"}", "cannot name a folder"},
      {"{\"bundleIdentifier\":\"../../etc\"}", "cannot name a folder"},
      {std::string("{\"bundleIdentifier\":\"a\\u0000b\"}"), "bundleIdentifier \"a\\u0000b\" cannot name a folder"},
      {std::string(kMaxInfoDictionaryBytes + 1, ' '), "larger than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    // Removing the file first lets the no-Info.json case start from an absent file; remove does
    // nothing when there is no file.
    std::filesystem::remove(folder_ / "Info.json");
    if (c.info) writeInfo(*c.info);
    Result<std::unique_ptr<MainBundle>> bundle = open();
    ASSERT_FALSE(bundle.ok()) << c.info.value_or("(none)");
    EXPECT_NE(bundle.error().localizedDescription.find(c.message), std::string::npos)
        << bundle.error().localizedDescription;
    // Every refusal must fit on one line, whatever its cause.
    EXPECT_EQ(bundle.error().localizedDescription.find('\n'), std::string::npos);
  }
}

// A byte-order mark before the object is accepted; a directory or a FIFO as Info.json is refused without blocking.
TEST_F(MainBundleTest, InfoDictionaryFileKinds) {
  // The bytes before the object are skipped by openMainBundle, so parsing starts at the brace.
  writeInfo("\xEF\xBB\xBF{\"bundleIdentifier\":\"com.example.bom\"}");
  Result<std::unique_ptr<MainBundle>> bom = open();
  ASSERT_TRUE(bom.ok()) << bom.error().localizedDescription;
  EXPECT_EQ(bom.value()->bundleIdentifier(), "com.example.bom");

  std::filesystem::remove(folder_ / "Info.json");
  // A directory named Info.json has to fail in the read, not later in parsing.
  std::filesystem::create_directory(folder_ / "Info.json");
  Result<std::unique_ptr<MainBundle>> directory = open();
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().localizedDescription,
            "Info.json: cannot be read: The file \u201cInfo.json\u201d couldn\u2019t be opened because it is not a regular file.");

  std::filesystem::remove(folder_ / "Info.json");
  // Opening a FIFO that has no writer for reading would block, so this case shows the read is
  // refused before any such open.
  ASSERT_EQ(::mkfifo((folder_ / "Info.json").c_str(), 0600), 0);
  Result<std::unique_ptr<MainBundle>> fifo = open();
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().localizedDescription,
            "Info.json: cannot be read: The file \u201cInfo.json\u201d couldn\u2019t be opened because it is not a regular file.");
}

// A missing folder and a file in place of the folder are refused.
TEST_F(MainBundleTest, RefusesMissingFolder) {
  Result<std::unique_ptr<MainBundle>> missing = openMainBundle(defaultFileSystem(), folder_ / "nowhere");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().localizedDescription.find("no such app folder"), std::string::npos);
  // A regular file in the folder's place is reported as "not a folder".
  std::ofstream(folder_ / "file") << "x";
  Result<std::unique_ptr<MainBundle>> file = openMainBundle(defaultFileSystem(), folder_ / "file");
  ASSERT_FALSE(file.ok());
  EXPECT_NE(file.error().localizedDescription.find("not a folder"), std::string::npos);
}

// A resource is found only as a file at the top level, each time afresh, and only as a file URL.
TEST_F(MainBundleTest, ResourceURLs) {
  writeInfo(R"({"bundleIdentifier":"com.example.app"})");
  Result<std::unique_ptr<MainBundle>> opened = open();
  ASSERT_TRUE(opened.ok());
  const MainBundle& bundle = *opened.value();
  // Before the file exists the lookup finds nothing.
  EXPECT_FALSE(bundle.urlForResource("main", "jsbundle"));

  std::ofstream(folder_ / "main.jsbundle") << "1;";
  std::optional<std::string> url = bundle.urlForResource("main", "jsbundle");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->rfind("file:///", 0), 0u) << *url;
  // Converting the URL back has to give exactly the bundle path joined with the file name.
  EXPECT_EQ(pathFromFileUrl(*url), bundle.bundlePath() + "/main.jsbundle");

  std::filesystem::remove(folder_ / "main.jsbundle");
  // After the file is removed the lookup fails again, which shows the answer is not cached.
  EXPECT_FALSE(bundle.urlForResource("main", "jsbundle")) << "no cached answer";
  std::filesystem::create_directory(folder_ / "main.jsbundle");
  // A directory with the resource's name still gets a URL, the same one a file there would have.
  EXPECT_EQ(bundle.urlForResource("main", "jsbundle"), fileUrlFromPath(bundle.bundlePath() + "/main.jsbundle"))
      << "a folder has a URL: the bundle's reader says it is not a file";

  std::filesystem::create_directory(folder_ / "sub");
  std::ofstream(folder_ / "sub/main.jsbundle") << "1;";
  // A name containing a slash is refused even though the nested file exists.
  EXPECT_FALSE(bundle.urlForResource("sub/main", "jsbundle")) << "top level only";
}

}  // namespace
}  // namespace quorin
