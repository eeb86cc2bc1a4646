#include "platform/files/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/fault_injecting_file_system.h"
#include "testing/file_contents.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using testing::FaultInjectingFileSystem;
using testing::TemporaryDirectory;

using testing::slurp;

void put(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

// Every entry of a directory, so a test can see that nothing was left behind.
std::vector<std::string> entriesOf(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

int64_t posixCode(const SystemError& error) { return error.underlying ? error.underlying->code : 0; }

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
  TemporaryDirectory dir;
  std::unique_ptr<FileSystem> posix = newPosixFileSystem();
  FaultInjectingFileSystem faulty{*posix};
};

// A missing file is no text and no error; a present one comes back byte for byte.
TEST_F(FileSystemTest, ReadFileReturnsNothingForMissingAndBytesForPresent) {
  auto missing = posix->readFile(dir / "absent");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing.value().has_value());

  std::string data(200'000, 'x');
  data[7] = '\0';
  data.back() = '\xff';
  put(dir / "big", data);
  auto present = posix->readFile(dir / "big");
  ASSERT_TRUE(present.ok());
  ASSERT_TRUE(present.value().has_value());
  EXPECT_EQ(*present.value(), data);

  put(dir / "empty", "");
  auto empty = posix->readFile(dir / "empty");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), std::optional<std::string>(""));
}

// A path that cannot be read as a file gives a read error naming the path.
TEST_F(FileSystemTest, ReadFileOfDirectoryOrFailedReadIsAnError) {
  fs::create_directory(dir / "sub");
  auto ofDirectory = posix->readFile(dir / "sub");
  ASSERT_FALSE(ofDirectory.ok());
  EXPECT_EQ(ofDirectory.error().domain, kCocoaErrorDomain);
  EXPECT_EQ(posixCode(ofDirectory.error()), EISDIR);

  put(dir / "f", "text");
  faulty.failNext(FsOp::Read, EIO);
  auto failed = faulty.readFile(dir / "f");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, kCocoaFileReadUnknownError);
  EXPECT_EQ(failed.error().userInfo.at("NSFilePath").as_string(), dir / "f");
  EXPECT_EQ(faulty.callCount(FsOp::Close), 1);  // the descriptor was not leaked

  faulty.failNext(FsOp::Open, EACCES);
  auto denied = faulty.readFile(dir / "f");
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().code, kCocoaFileReadNoPermissionError);
}

// A write creates or replaces the file whole, with the asked mode, and leaves no temporary file.
TEST_F(FileSystemTest, WriteFileAtomicallyCreatesAndReplaces) {
  const std::string target = dir / "manifest.json";
  ASSERT_TRUE(posix->writeFileAtomically(target, "first", 0600).ok());
  EXPECT_EQ(slurp(target), "first");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(posix->writeFileAtomically(target, "second, longer").ok());
  EXPECT_EQ(slurp(target), "second, longer");
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"manifest.json"});
}

// Writing into a directory that does not exist is the no-such-file error.
TEST_F(FileSystemTest, WriteFileAtomicallyIntoMissingDirectoryFails) {
  Status failed = posix->writeFileAtomically(dir / "missing/file", "x");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, kCocoaFileNoSuchFileError);
  EXPECT_EQ(posixCode(failed.error()), ENOENT);
  EXPECT_TRUE(entriesOf(dir.path()).empty());
}

struct FailingStep {
  const char* name;
  FsOp op;
  int err;
  int64_t cocoaCode;
};

class WriteFileAtomicallyStepTest : public FileSystemTest,
                                    public ::testing::WithParamInterface<FailingStep> {};

// Each step before the replace fails cleanly: the error is reported, the target
// keeps its old content and no temporary file is left.
TEST_P(WriteFileAtomicallyStepTest, FailureLeavesTargetAndNoTemporaryFile) {
  const FailingStep& step = GetParam();
  const std::string target = dir / "value";
  put(target, "old");
  faulty.failNext(step.op, step.err);
  Status failed = faulty.writeFileAtomically(target, "new");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, step.cocoaCode);
  EXPECT_EQ(posixCode(failed.error()), step.err);
  EXPECT_EQ(failed.error().userInfo.at("NSFilePath").as_string(), target);
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"value"});
  EXPECT_EQ(faulty.pendingFaults(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, WriteFileAtomicallyStepTest,
    ::testing::Values(FailingStep{"Open", FsOp::Open, ENOSPC, kCocoaFileWriteOutOfSpaceError},
                      FailingStep{"Write", FsOp::Write, ENOSPC, kCocoaFileWriteOutOfSpaceError},
                      FailingStep{"Fsync", FsOp::Fsync, EIO, kCocoaFileWriteUnknownError},
                      FailingStep{"Close", FsOp::Close, EIO, kCocoaFileWriteUnknownError},
                      FailingStep{"Rename", FsOp::Rename, EACCES, kCocoaFileWriteNoPermissionError}),
    [](const auto& param) { return std::string(param.param.name); });

// A failed sync of the directory after the replace is reported: the new file is
// in place but may not survive a power cut.
TEST_F(FileSystemTest, WriteFileAtomicallyReportsFailedDirectorySync) {
  const std::string target = dir / "value";
  put(target, "old");
  faulty.failNext(FsOp::Fsync, EIO, 2);  // 1 = the temporary file, 2 = the directory
  Status failed = faulty.writeFileAtomically(target, "new");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(posixCode(failed.error()), EIO);
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"value"});
}

// Parents are created as needed; an existing directory is success; a file in the way is not.
TEST_F(FileSystemTest, CreateDirectoriesMakesParentsAndAcceptsExisting) {
  const std::string deep = dir / "a/b/c/";
  ASSERT_TRUE(posix->createDirectories(deep).ok());
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(posix->createDirectories(deep).ok());

  put(dir / "file", "x");
  Status blocked = posix->createDirectories(dir / "file/sub");
  ASSERT_FALSE(blocked.ok());
  Status onFile = posix->createDirectories(dir / "file");
  ASSERT_FALSE(onFile.ok());
  EXPECT_EQ(onFile.error().code, kCocoaFileWriteFileExistsError);

  faulty.failNext(FsOp::MakeDirectory, EROFS);
  Status readOnly = faulty.createDirectories(dir / "x/y");
  ASSERT_FALSE(readOnly.ok());
  EXPECT_EQ(readOnly.error().code, kCocoaFileWriteVolumeReadOnlyError);
  EXPECT_FALSE(fs::exists(dir / "x"));
}

// A symbolic link to a directory serves as that directory, as a parent or as the
// target itself; a link to a file or a dangling one does not.
TEST_F(FileSystemTest, CreateDirectoriesGoesThroughLinksToDirectories) {
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "container");
  ASSERT_TRUE(posix->createDirectories(dir / "container/Library/Application Support/app").ok());
  EXPECT_TRUE(fs::is_directory(dir / "real/Library/Application Support/app"));
  EXPECT_TRUE(posix->createDirectories(dir / "container").ok());

  put(dir / "file", "x");
  fs::create_symlink(dir / "file", dir / "toFile");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const char* blocked : {"toFile", "toFile/sub", "dangling/sub"}) {
    Status failed = posix->createDirectories(dir / blocked);
    ASSERT_FALSE(failed.ok()) << blocked;
  }
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// A whole tree goes; a missing item is the no-such-file error (Cocoa 4 over ENOENT).
TEST_F(FileSystemTest, RemoveItemRemovesTreeAndReportsMissing) {
  fs::create_directories(dir / "store/sub/deeper");
  put(dir / "store/manifest.json", "{}");
  put(dir / "store/sub/deeper/v", "v");
  ASSERT_TRUE(posix->removeItem(dir / "store").ok());
  EXPECT_FALSE(fs::exists(dir / "store"));

  Status missing = posix->removeItem(dir / "store");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, kCocoaFileNoSuchFileError);
  EXPECT_EQ(posixCode(missing.error()), ENOENT);
  EXPECT_NE(missing.error().description().find("NSUnderlyingError=Error Domain=NSPOSIXErrorDomain Code=2"),
            std::string::npos);

  put(dir / "single", "x");
  ASSERT_TRUE(posix->removeItem(dir / "single").ok());
  EXPECT_FALSE(fs::exists(dir / "single"));
}

// A failed unlink inside the tree stops the removal and is reported.
TEST_F(FileSystemTest, RemoveItemReportsFailureInsideTree) {
  fs::create_directories(dir / "store");
  put(dir / "store/v", "v");
  faulty.failNext(FsOp::Unlink, EACCES);
  Status failed = faulty.removeItem(dir / "store");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, kCocoaFileWriteNoPermissionError);
  EXPECT_TRUE(fs::exists(dir / "store/v"));
}

// A tree is copied with its contents and modification times.
TEST_F(FileSystemTest, CopyItemCopiesTreeWithTimes) {
  fs::create_directories(dir / "from/sub");
  put(dir / "from/manifest.json", "{\"a\":null}");
  put(dir / "from/sub/v", std::string(100'000, 'v'));
  const int64_t when = 1'600'000'000'123'456'789;
  ASSERT_TRUE(posix->setTimes(dir / "from/manifest.json", when, when).ok());
  ASSERT_TRUE(posix->setTimes(dir / "from", when + 5, when + 5).ok());

  ASSERT_TRUE(posix->copyItem(dir / "from", dir / "to").ok());
  EXPECT_EQ(slurp(dir / "to/manifest.json"), "{\"a\":null}");
  EXPECT_EQ(slurp(dir / "to/sub/v"), std::string(100'000, 'v'));
  auto copied = posix->stat(dir / "to/manifest.json");
  ASSERT_TRUE(copied.ok());
  EXPECT_EQ(copied.value().modificationTimeNs, when);
  auto copiedDir = posix->stat(dir / "to");
  ASSERT_TRUE(copiedDir.ok());
  EXPECT_TRUE(copiedDir.value().isDirectory);
  EXPECT_EQ(copiedDir.value().modificationTimeNs, when + 5);
  EXPECT_EQ(slurp(dir / "from/sub/v"), std::string(100'000, 'v'));  // source untouched
}

struct CopyRefusal {
  const char* name;
  const char* from;
  const char* to;
  int64_t cocoaCode;
  int err;
};

class CopyItemRefusalTest : public FileSystemTest, public ::testing::WithParamInterface<CopyRefusal> {};

// Missing source, existing target and missing parent of the target are refused.
TEST_P(CopyItemRefusalTest, Refuses) {
  fs::create_directories(dir / "src");
  put(dir / "src/f", "x");
  fs::create_directories(dir / "existing");
  Status failed = posix->copyItem(dir / GetParam().from, dir / GetParam().to);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().code, GetParam().cocoaCode);
  EXPECT_EQ(posixCode(failed.error()), GetParam().err);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyItemRefusalTest,
    ::testing::Values(CopyRefusal{"MissingSource", "nothing", "to", kCocoaFileNoSuchFileError, ENOENT},
                      CopyRefusal{"ExistingTarget", "src", "existing", kCocoaFileWriteFileExistsError, EEXIST},
                      CopyRefusal{"MissingParent", "src", "no/parent/to", kCocoaFileNoSuchFileError, ENOENT}),
    [](const auto& param) { return std::string(param.param.name); });

// stat tells a missing path, a directory and a file apart, without following links.
TEST_F(FileSystemTest, StatDescribesWhatIsThere) {
  put(dir / "f", "12345");
  fs::create_directory(dir / "d");
  fs::create_symlink(dir / "d", dir / "link");
  auto missing = posix->stat(dir / "nope");
  auto file = posix->stat(dir / "f");
  auto directory = posix->stat(dir / "d");
  auto link = posix->stat(dir / "link");
  ASSERT_TRUE(missing.ok() && file.ok() && directory.ok() && link.ok());
  EXPECT_FALSE(missing.value().exists);
  EXPECT_TRUE(file.value().exists);
  EXPECT_FALSE(file.value().isDirectory);
  EXPECT_EQ(file.value().size, 5u);
  EXPECT_TRUE(directory.value().isDirectory);
  EXPECT_TRUE(link.value().exists);
  EXPECT_FALSE(link.value().isDirectory);
}

struct ErrorMapping {
  FileAction action;
  int err;
  int64_t code;
};

// errno maps to the file manager's Cocoa codes, per action.
TEST(PosixErrorTest, MapsErrnoToCocoaCodes) {
  const ErrorMapping table[] = {
      {FileAction::Read, ENOENT, kCocoaFileReadNoSuchFileError},
      {FileAction::Remove, ENOENT, kCocoaFileNoSuchFileError},
      {FileAction::Copy, ENOENT, kCocoaFileNoSuchFileError},
      {FileAction::CreateDirectory, ENOENT, kCocoaFileNoSuchFileError},
      {FileAction::Attributes, ENOENT, kCocoaFileNoSuchFileError},
      {FileAction::Read, EACCES, kCocoaFileReadNoPermissionError},
      {FileAction::Write, EACCES, kCocoaFileWriteNoPermissionError},
      {FileAction::Write, ENOSPC, kCocoaFileWriteOutOfSpaceError},
      {FileAction::Write, EEXIST, kCocoaFileWriteFileExistsError},
      {FileAction::Write, EROFS, kCocoaFileWriteVolumeReadOnlyError},
      {FileAction::Read, EIO, kCocoaFileReadUnknownError},
      {FileAction::Write, EIO, kCocoaFileWriteUnknownError},
  };
  for (const ErrorMapping& row : table) {
    SystemError error = posixError(row.action, "/x/y", row.err);
    EXPECT_EQ(error.domain, kCocoaErrorDomain);
    EXPECT_EQ(error.code, row.code) << "errno " << row.err;
    ASSERT_TRUE(error.underlying);
    EXPECT_EQ(error.underlying->domain, kPosixErrorDomain);
    EXPECT_EQ(error.underlying->code, row.err);
  }
}

// The text form lists domain, code, description, user info and the underlying error.
TEST(PosixErrorTest, DescriptionHasThePlatformForm) {
  SystemError error = posixError(FileAction::Remove, "/c/Documents/KeyValueStore_V1", ENOENT);
  EXPECT_EQ(error.description(),
            "Error Domain=NSCocoaErrorDomain Code=4 \"\u201cKeyValueStore_V1\u201d couldn\u2019t be removed "
            "because it doesn\u2019t exist.\" UserInfo={NSFilePath=/c/Documents/KeyValueStore_V1, "
            "NSUnderlyingError=Error Domain=NSPOSIXErrorDomain Code=2 \"No such file or directory\"}");

  SystemError bare;
  bare.domain = "D";
  bare.code = -3;
  EXPECT_EQ(bare.description(), "Error Domain=D Code=-3 \"(null)\"");
  bare.userInfo["n"] = 5;
  EXPECT_EQ(bare.description(), "Error Domain=D Code=-3 \"(null)\" UserInfo={n=5}");
}

}  // namespace
}  // namespace quorin
