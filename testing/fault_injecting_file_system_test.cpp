#include "testing/fault_injecting_file_system.h"

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/temporary_directory.h"

namespace quorin::testing {
namespace {

namespace fs = std::filesystem;

class FaultInjectingFileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    std::ofstream(dir / "a") << "alpha";
    std::ofstream(dir / "b") << "beta";
  }
  int64_t errnoOf(const SystemError& error) { return error.underlying ? error.underlying->code : 0; }

  TemporaryDirectory dir;
  std::unique_ptr<FileSystem> posix = newPosixFileSystem();
  FaultInjectingFileSystem faulty{*posix};
};

// With no fault armed every primitive reaches the real file system.
TEST_F(FaultInjectingFileSystemTest, ForwardsWhenNoFaultIsArmed) {
  ASSERT_TRUE(faulty.writeFileAtomically(dir / "c", "gamma").ok());
  auto read = posix->readFile(dir / "c");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), std::optional<std::string>("gamma"));
  ASSERT_TRUE(faulty.copyItem(dir / "c", dir / "d").ok());
  ASSERT_TRUE(faulty.removeItem(dir / "c").ok());
  EXPECT_FALSE(fs::exists(dir / "c"));
  EXPECT_TRUE(fs::exists(dir / "d"));
  ASSERT_TRUE(faulty.createDirectories(dir / "x/y").ok());
  EXPECT_TRUE(fs::is_directory(dir / "x/y"));
}

// The nth call fails, the calls before and after it pass, and the failed call does nothing.
TEST_F(FaultInjectingFileSystemTest, FailsOnlyTheNthCall) {
  faulty.failNext(FsOp::Unlink, EBUSY, 2);
  EXPECT_TRUE(faulty.unlink(dir / "a").ok());
  Status second = faulty.unlink(dir / "b");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(errnoOf(second.error()), EBUSY);
  EXPECT_EQ(second.error().userInfo.at("NSFilePath").as_string(), dir / "b");
  EXPECT_TRUE(fs::exists(dir / "b"));  // never reached the disk
  EXPECT_TRUE(faulty.unlink(dir / "b").ok());
  EXPECT_EQ(faulty.callCount(FsOp::Unlink), 3);
  EXPECT_EQ(faulty.pendingFaults(), 0);
}

// A path-matched fault counts and fails only calls on matching paths,
// including calls on a descriptor opened at such a path.
TEST_F(FaultInjectingFileSystemTest, PathMatchedFaultIgnoresOtherPaths) {
  faulty.failNextOnPath(FsOp::Read, EIO, "/b");
  auto a = faulty.readFile(dir / "a");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a.value(), std::optional<std::string>("alpha"));
  auto b = faulty.readFile(dir / "b");
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(errnoOf(b.error()), EIO);
  EXPECT_GE(faulty.callCount(FsOp::Read, "/b"), 1);
  EXPECT_EQ(faulty.callCount(FsOp::Open, "/b"), 1);
}

// A persistent fault fails every matching call until cleared.
TEST_F(FaultInjectingFileSystemTest, PersistentFaultLastsUntilCleared) {
  faulty.failAlways(FsOp::Unlink, EPERM, "/a");
  for (int i = 0; i < 3; ++i) {
    Status failed = faulty.unlink(dir / "a");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(errnoOf(failed.error()), EPERM);
  }
  EXPECT_TRUE(faulty.unlink(dir / "b").ok());  // other paths pass
  EXPECT_TRUE(fs::exists(dir / "a"));
  faulty.clearFaults();
  EXPECT_TRUE(faulty.unlink(dir / "a").ok());
  EXPECT_FALSE(fs::exists(dir / "a"));
  EXPECT_EQ(faulty.callCount(FsOp::Unlink), 5);
  EXPECT_EQ(faulty.callCount(FsOp::Unlink, "/a"), 4);
  faulty.resetCounts();
  EXPECT_EQ(faulty.callCount(FsOp::Unlink), 0);
}

// A failing close still releases the descriptor; an open that creates fails as a write.
TEST_F(FaultInjectingFileSystemTest, CloseAndCreatingOpenFailures) {
  auto fd = faulty.open(dir / "a", O_RDONLY, 0);
  ASSERT_TRUE(fd.ok());
  faulty.failNext(FsOp::Close, EIO);
  EXPECT_FALSE(faulty.close(fd.value()).ok());
  EXPECT_EQ(::fcntl(fd.value(), F_GETFD), -1);  // released

  faulty.failNext(FsOp::Open, EACCES);
  auto created = faulty.open(dir / "new", O_WRONLY | O_CREAT, 0644);
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error().code, kCocoaFileWriteNoPermissionError);
  EXPECT_FALSE(fs::exists(dir / "new"));
}

}  // namespace
}  // namespace quorin::testing
