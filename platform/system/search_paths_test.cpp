#include "platform/system/search_paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/files/file_system.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

// Each directory is laid out as on the phone; "~" stands for the container unless expanded.
TEST(SearchPathsTest, ContainerLayout) {
  std::unique_ptr<SearchPaths> paths = newContainerSearchPaths("/data/c");
  struct Case {
    SearchPathDirectory directory;
    std::string relative;
  };
  const Case cases[] = {
      {SearchPathDirectory::Documents, "/Documents"},
      {SearchPathDirectory::ApplicationSupport, "/Library/Application Support"},
      {SearchPathDirectory::Caches, "/Library/Caches"},
      {SearchPathDirectory::Library, "/Library"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paths->directories(c.directory, true), std::vector<std::string>{"/data/c" + c.relative});
    EXPECT_EQ(paths->directories(c.directory, false), std::vector<std::string>{"~" + c.relative});
  }
  EXPECT_EQ(paths->containerPath(), "/data/c");
  EXPECT_EQ(preferencesFilePath("/data/c", "com.q"), "/data/c/Library/Preferences/com.q.json");
  EXPECT_EQ(keychainFilePath("/data/c"), "/data/c/Library/Keychains/keychain.json");
  EXPECT_EQ(temporaryDirectoryPath("/data/c"), "/data/c/tmp");
}

// The default container follows XDG_DATA_HOME, else HOME; a relative XDG_DATA_HOME is ignored.
TEST(SearchPathsTest, DefaultContainer) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::optional<std::string> expected;  // nothing: an error
  };
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/quorin/com.q"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/quorin/com.q"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/quorin/com.q"},
      {{{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/u"}}, "/home/u/.local/share/quorin/com.q"},
      {{}, std::nullopt},
      {{{"HOME", "relative"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    Result<std::string> path = defaultContainerPath("com.q", [&](const char* name) -> std::optional<std::string> {
      auto it = c.environment.find(name);
      if (it == c.environment.end()) return std::nullopt;
      return it->second;
    });
    if (c.expected) {
      ASSERT_TRUE(path.ok());
      EXPECT_EQ(path.value(), *c.expected);
    } else {
      ASSERT_FALSE(path.ok());
      EXPECT_NE(path.error().localizedDescription.find("--container"), std::string::npos);
    }
  }
}

// A new container is made with mode 0700 (parents too); an existing one keeps its mode; a file there is refused.
TEST(SearchPathsTest, CreatesContainer) {
  testing::TemporaryDirectory folder;
  std::string container = folder / "a/b/container";
  ASSERT_TRUE(createContainer(defaultFileSystem(), container).ok());
  struct stat status {};
  ASSERT_EQ(::stat(container.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  ::chmod(container.c_str(), 0750);
  EXPECT_TRUE(createContainer(defaultFileSystem(), container).ok());
  ASSERT_EQ(::stat(container.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0750u) << "an existing container is used as it is";

  std::ofstream(folder / "file") << "x";
  EXPECT_FALSE(createContainer(defaultFileSystem(), folder / "file").ok());
}

}  // namespace
}  // namespace quorin
