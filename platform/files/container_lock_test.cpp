#include "platform/files/container_lock.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/file_contents.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using testing::slurp;
using testing::TemporaryDirectory;

class ContainerLockTest : public ::testing::Test {
 protected:
  std::string lockFile() const { return container / std::string(kContainerLockFileName); }
  ContainerLockAttempt attempt(LockMode mode) {
    Result<ContainerLockAttempt> result = lockContainer(*posix, container.path(), mode);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().description());
    return result.ok() ? std::move(result).value() : ContainerLockAttempt{};
  }

  TemporaryDirectory container;
  std::unique_ptr<FileSystem> posix = newPosixFileSystem();
};

// A run's lock excludes every other lock and names its holder; once released the container is free.
TEST_F(ContainerLockTest, ExclusiveLockExcludesOthersAndNamesItsHolder) {
  ContainerLockAttempt first = attempt(LockMode::Exclusive);
  ASSERT_TRUE(first.lock);
  EXPECT_EQ(slurp(lockFile()), std::to_string(::getpid()) + "\n");
  for (LockMode mode : {LockMode::Exclusive, LockMode::Shared}) {
    ContainerLockAttempt second = attempt(mode);
    EXPECT_FALSE(second.lock);
    EXPECT_EQ(second.holder, ::getpid());
  }
  first.lock.reset();
  EXPECT_TRUE(attempt(LockMode::Exclusive).lock);
}

// Readers share the container with each other but keep a run out; without a lock file nothing is made.
TEST_F(ContainerLockTest, SharedLocksCoexistAndExcludeARun) {
  ContainerLockAttempt noFile = attempt(LockMode::Shared);
  EXPECT_TRUE(noFile.lock);
  EXPECT_FALSE(fs::exists(lockFile()));

  std::ofstream(lockFile()) << "1\n";
  ContainerLockAttempt a = attempt(LockMode::Shared);
  ContainerLockAttempt b = attempt(LockMode::Shared);
  EXPECT_TRUE(a.lock);
  EXPECT_TRUE(b.lock);
  ContainerLockAttempt run = attempt(LockMode::Exclusive);
  EXPECT_FALSE(run.lock);
  EXPECT_EQ(slurp(lockFile()), "1\n");  // a refused run writes nothing
}

// The holder's text is untrusted: only a plain, bounded, positive number is a process id.
TEST(ContainerLockHolderTest, OnlyAPlainNumberIsAProcessId) {
  struct Case {
    std::string text;
    std::optional<int64_t> holder;
  } cases[] = {
      {"123\n", 123},         {"4194304", 4194304},       {"", std::nullopt},    {"\n", std::nullopt},
      {"0\n", std::nullopt},  {"-5\n", std::nullopt},     {"12 \n", std::nullopt}, {"4194305", std::nullopt},
      {"1\n\n", std::nullopt}, {"99999999999999999999", std::nullopt}, {"\xd9\xa3", std::nullopt},
      {std::string("7\0", 2), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseLockHolder(c.text), c.holder) << c.text;
}

// A second run told "another process" when the file does not name one, even a long text.
TEST_F(ContainerLockTest, UnreadableHolderIsAnotherProcess) {
  ContainerLockAttempt first = attempt(LockMode::Exclusive);
  ASSERT_TRUE(first.lock);
  std::ofstream(lockFile(), std::ios::trunc) << std::string(100'000, '7');
  ContainerLockAttempt second = attempt(LockMode::Exclusive);
  EXPECT_FALSE(second.lock);
  EXPECT_EQ(second.holder, std::nullopt);
  EXPECT_EQ(containerInUseMessage("/c", second.holder), "the container /c is in use by another process");
  EXPECT_EQ(containerInUseMessage("/c", 42), "the container /c is in use by process 42");
}

// A lock file that is a link, a FIFO or a directory is an error; nothing is made at a link's target.
TEST_F(ContainerLockTest, LockFileThatIsNoRegularFileIsRefused) {
  TemporaryDirectory outside;
  fs::create_symlink(outside / "target", lockFile());
  EXPECT_FALSE(lockContainer(*posix, container.path(), LockMode::Exclusive).ok());
  EXPECT_FALSE(lockContainer(*posix, container.path(), LockMode::Shared).ok());
  EXPECT_FALSE(fs::exists(outside / "target"));

  fs::remove(lockFile());
  ASSERT_EQ(::mkfifo(lockFile().c_str(), 0600), 0);
  EXPECT_FALSE(lockContainer(*posix, container.path(), LockMode::Exclusive).ok());
  fs::remove(lockFile());
  fs::create_directory(lockFile());
  EXPECT_FALSE(lockContainer(*posix, container.path(), LockMode::Exclusive).ok());
}

}  // namespace
}  // namespace quorin
