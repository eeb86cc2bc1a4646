/*
 * Tests the container-based path layout: the directories a SearchPaths object reports, either
 * expanded or with "~" standing for the container, and the preference, keychain and temporary
 * paths derived from a container. It also tests how the default container is chosen from the
 * environment and how createContainer makes or tightens the container directory on disk. The
 * environment is passed in as a lookup function, so the default-container cases need no real
 * variables. The on-disk tests work inside a temporary directory.
 */
#include "platform/system/search_paths.h"

#include <gtest/gtest.h>

#include <cstdio>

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
  // Every expected expanded path below starts with this container text.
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
    // The second argument chooses expansion: true gives the full path, e.g. "/data/c" +
    // "/Library/Caches" = "/data/c/Library/Caches"; false gives "~/Library/Caches". Each directory
    // yields exactly one entry.
    EXPECT_EQ(paths->directories(c.directory, true), std::vector<std::string>{"/data/c" + c.relative});
    EXPECT_EQ(paths->directories(c.directory, false), std::vector<std::string>{"~" + c.relative});
  }
  EXPECT_EQ(paths->containerPath(), "/data/c");
  // The preferences file is named after the given identifier with ".json" appended, under
  // Library/Preferences of the container.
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
  // XDG_DATA_HOME wins when set and absolute, giving <XDG_DATA_HOME>/quorin/<id>. When it is
  // absent, empty or relative, HOME plus ".local/share/quorin/<id>" is used. With no HOME, or a
  // relative HOME, there is no default and the result is an error.
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/quorin/com.q"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/quorin/com.q"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/quorin/com.q"},
      {{{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/u"}}, "/home/u/.local/share/quorin/com.q"},
      {{}, std::nullopt},
      {{{"HOME", "relative"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The lambda stands in for the environment: a name absent from the case's map reads as unset
    // (nullopt), so an empty-string value and an unset variable are distinct cases.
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
      // Only the presence of "--container" in the error's description is checked, not the wording
      // around it.
      EXPECT_NE(path.error().localizedDescription.find("--container"), std::string::npos);
    }
  }
}

// A new container is made with mode 0700 (parents too); an existing one keeps its mode; a file there is refused.
TEST(SearchPathsTest, CreatesContainer) {
  testing::TemporaryDirectory folder;
  // Two missing parent levels, "a" and "b", must be made along with the container.
  std::string container = folder / "a/b/container";
  Result<std::optional<std::string>> created = createContainer(defaultFileSystem(), container);
  ASSERT_TRUE(created.ok());
  // The value is an optional warning; a freshly made container has none.
  EXPECT_FALSE(created.value()) << "no warning for a new container";
  struct stat status {};
  ASSERT_EQ(::stat(container.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  // Only the permission bits are compared; 0700 means owner-only read, write and search.
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  std::ofstream(folder / "file") << "x";
  // A regular file at the container path is an error rather than a warning, with the exact
  // description "not a directory".
  Result<std::optional<std::string>> onFile = createContainer(defaultFileSystem(), folder / "file");
  ASSERT_FALSE(onFile.ok());
  EXPECT_EQ(onFile.error().localizedDescription, "not a directory");
}

// An existing container open to group or others (directly or through a link) is made private with one warning; a private one is left alone.
TEST(SearchPathsTest, MakesExistingContainerPrivate) {
  testing::TemporaryDirectory folder;
  struct Case {
    unsigned mode;
    bool throughLink;
    bool warned;
  };
  // Modes 0777, 0750 and 0704 grant some group or other bit, so each is tightened and warned
  // about. Modes 0700 and 0500 grant none and keep their mode, so a directory the owner cannot
  // write is still left as it is. Only the 0704 case goes through a symlink.
  const Case cases[] = {{0777, false, true}, {0750, false, true}, {0704, true, true}, {0700, false, false}, {0500, false, false}};
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own directory, c0, c1 and so on, so earlier cases leave nothing behind
    // for later ones.
    std::string target = folder / ("c" + std::to_string(n++));
    std::filesystem::create_directory(target);
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    std::string container = target;
    if (c.throughLink) {
      container = target + ".link";
      std::filesystem::create_directory_symlink(target, container);
    }
    Result<std::optional<std::string>> created = createContainer(defaultFileSystem(), container);
    ASSERT_TRUE(created.ok()) << created.error().localizedDescription;
    EXPECT_EQ(created.value().has_value(), c.warned) << std::oct << c.mode;
    struct stat status {};
    // The mode is read from the target, so the link case checks that the directory the link points
    // to was changed.
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, c.warned ? 0700u : c.mode);
    if (c.warned) {
      char expected[64];
      // For 0750 the expected text contains "(mode 0750)", because %04o writes the old mode as
      // four octal digits.
      std::snprintf(expected, sizeof expected, "was open to other users (mode %04o); made private (0700)", c.mode);
      EXPECT_NE(created.value()->find(expected), std::string::npos) << *created.value();
    }
    ::chmod(target.c_str(), 0700);
  }
}

}  // namespace
}  // namespace quorin
