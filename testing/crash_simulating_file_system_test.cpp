#include "testing/crash_simulating_file_system.h"

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/file_contents.h"
#include "testing/temporary_directory.h"

namespace quorin::testing {
namespace {

namespace fs = std::filesystem;

using testing::slurp;

std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class CrashSimulatingFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path().empty()); }

  // Creates `name`, writes `data`, and syncs the file and/or its directory.
  void writeRaw(const std::string& name, const std::string& data, bool syncFile, bool syncDirectory) {
    auto fd = crashy.open(dir / name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_TRUE(fd.ok());
    ASSERT_TRUE(crashy.write(fd.value(), data).ok());
    if (syncFile) {
      ASSERT_TRUE(crashy.fsync(fd.value()).ok());
    }
    ASSERT_TRUE(crashy.close(fd.value()).ok());
    if (syncDirectory) {
      syncDir();
    }
  }
  void syncDir() {
    auto fd = crashy.open(dir.path(), O_RDONLY | O_DIRECTORY, 0);
    ASSERT_TRUE(fd.ok());
    ASSERT_TRUE(crashy.fsync(fd.value()).ok());
    ASSERT_TRUE(crashy.close(fd.value()).ok());
  }

  TemporaryDirectory dir;
  std::unique_ptr<FileSystem> posix = newPosixFileSystem();
  CrashSimulatingFileSystem crashy{*posix};
};

// A file survives a crash only with both its data and its directory entry synced.
TEST_F(CrashSimulatingFileSystemTest, NewFilesNeedDataAndDirectorySync) {
  writeRaw("both", "kept", true, true);
  writeRaw("dataOnly", "entry lost", true, false);
  writeRaw("entryOnly", "data lost", false, false);
  syncDir();  // makes the entry of "entryOnly" (and "dataOnly") durable, not the data of "entryOnly"
  writeRaw("neither", "lost", false, false);
  ASSERT_TRUE(crashy.restoreDurableState().ok());
  EXPECT_EQ(entriesOf(dir.path()), (std::vector<std::string>{"both", "dataOnly", "entryOnly"}));
  EXPECT_EQ(slurp(dir / "both"), "kept");
  EXPECT_EQ(slurp(dir / "dataOnly"), "entry lost");
  EXPECT_EQ(slurp(dir / "entryOnly"), "");
}

// An atomic write is all or nothing: after the directory sync the new file; before it the old one.
TEST_F(CrashSimulatingFileSystemTest, RenameIsDurableOnlyAfterDirectorySync) {
  std::ofstream(dir / "target") << "old";  // found on disk: durable
  ASSERT_TRUE(crashy.writeFileAtomically(dir / "target", "new").ok());
  ASSERT_TRUE(crashy.restoreDurableState().ok());
  EXPECT_EQ(slurp(dir / "target"), "new");

  // A rename whose directory was not synced is undone, and the renamed file with it.
  writeRaw("temp", "newer", true, false);
  ASSERT_TRUE(crashy.rename(dir / "temp", dir / "target").ok());
  EXPECT_EQ(slurp(dir / "target"), "newer");
  ASSERT_TRUE(crashy.restoreDurableState().ok());
  EXPECT_EQ(slurp(dir / "target"), "new");
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"target"});
}

// A removal without a directory sync is undone; data rewritten in place but not synced is lost.
TEST_F(CrashSimulatingFileSystemTest, UnsyncedRemovalAndOverwriteAreUndone) {
  std::ofstream(dir / "a") << "alpha";
  std::ofstream(dir / "b") << "beta";
  ASSERT_TRUE(crashy.unlink(dir / "a").ok());
  writeRaw("b", "BETA", false, false);
  EXPECT_FALSE(fs::exists(dir / "a"));
  ASSERT_TRUE(crashy.restoreDurableState().ok());
  EXPECT_EQ(slurp(dir / "a"), "alpha");
  EXPECT_EQ(slurp(dir / "b"), "beta");
}

// After the power cut nothing reaches the disk; restoring turns it back on.
TEST_F(CrashSimulatingFileSystemTest, PowerCutFailsEveryLaterCall) {
  crashy.cutPowerAfter(1);
  auto fd = crashy.open(dir / "f", O_WRONLY | O_CREAT, 0644);
  ASSERT_TRUE(fd.ok());
  Status written = crashy.write(fd.value(), "lost");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().underlying->code, EIO);
  EXPECT_FALSE(crashy.close(fd.value()).ok());
  EXPECT_EQ(::fcntl(fd.value(), F_GETFD), -1);  // still released
  EXPECT_FALSE(crashy.makeDirectory(dir / "d", 0755).ok());
  EXPECT_FALSE(fs::exists(dir / "d"));
  ASSERT_TRUE(crashy.restoreDurableState().ok());
  EXPECT_TRUE(entriesOf(dir.path()).empty());
  EXPECT_TRUE(crashy.makeDirectory(dir / "d", 0755).ok());
}

// A directory made but not synced into its parent is lost with what is inside; createDirectories syncs it.
TEST_F(CrashSimulatingFileSystemTest, UnsyncedDirectoryIsLostWithItsEntries) {
  ASSERT_TRUE(crashy.createDirectories(dir / "made/below", 0755).ok());
  ASSERT_TRUE(crashy.writeFileAtomically(dir / "made/below/file", "kept").ok());
  ASSERT_TRUE(crashy.makeDirectory(dir / "loose", 0755).ok());
  ASSERT_TRUE(crashy.writeFileAtomically(dir / "loose/file", "synced inside").ok());
  ASSERT_TRUE(crashy.restoreDurableState().ok());
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"made"});
  EXPECT_EQ(slurp(dir / "made/below/file"), "kept");
}

}  // namespace
}  // namespace quorin::testing
