#include "modules/key_value_store/migration.h"

#include <cerrno>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.h"
#include "testing/fault_injecting_file_system.h"
#include "testing/log_capture.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr char kBundleIdentifier[] = "org.example.notes";
// A recent date in nanoseconds; the cases differ from it by single
// nanoseconds so that the comparison is seen to use the full precision.
constexpr int64_t kBaseTimeNs = 1'765'000'000'123'456'789;

constexpr char kCopyReason[] =
    "Failed to copy old storage directory to new storage directory location during migration";
constexpr char kRemoveOldReason[] = "Failed to remove old storage directory during migration";
constexpr char kRemoveNewReason[] = "Failed to remove new storage directory during migration";
constexpr char kCreateReason[] = "Failed to create storage directory during migration.";

// What the fixture puts at one of the four paths.
struct Fixture {
  enum Kind { Absent, WithoutManifest, WithManifest, RegularFile } kind = Absent;
  int64_t manifestOffsetNs = 0;  // added to kBaseTimeNs
};
constexpr Fixture absent{};
constexpr Fixture withoutManifest{Fixture::WithoutManifest};
constexpr Fixture regularFile{Fixture::RegularFile};
constexpr Fixture aged(int64_t offsetNs) { return {Fixture::WithManifest, offsetNs}; }

// What a test finds at a path: "" when nothing, "file" for a regular file,
// else the origin the fixture gave the store directory ("A", "B", "L", "P").
using Origin = std::string;

struct LogLine {
  LogLevel level;
  bool isSystemLog;
  std::string message;
};

class MigrationTest : public ::testing::Test {
 protected:
  MigrationTest()
      : capture_([this](LogLevel level, bool isSystemLog, std::string_view message) {
          logs_.push_back({level, isSystemLog, std::string(message)});
        }) {}

  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    resetContainer();
  }

  // Empties the container and the captured logs, for the next case of a table.
  void resetContainer() {
    const std::string container = temp_ / "container";
    if (Result<FileStatus> status = fs_->stat(container); status && status.value().exists) {
      ASSERT_TRUE(fs_->removeItem(container).ok());
    }
    ASSERT_TRUE(fs_->createDirectories(container).ok());
    documents_ = container + "/Documents";
    applicationSupport_ = container + "/Library/Application Support";
    ASSERT_TRUE(fs_->createDirectories(documents_).ok());
    dirs_ = storeDirectoriesFor(documents_, applicationSupport_, kBundleIdentifier);
    ages_.clear();
    logs_.clear();
  }

  // Builds a store directory at `path` as a store of `origin` would leave
  // it: a manifest, an inline value, a value file.
  void place(const std::string& path, const Origin& origin, Fixture fixture) {
    if (fixture.kind == Fixture::Absent) return;
    ASSERT_TRUE(fs_->createDirectories(std::string(path.substr(0, path.rfind('/')))).ok());
    if (fixture.kind == Fixture::RegularFile) {
      ASSERT_TRUE(fs_->writeFileAtomically(path, "not a directory").ok());
      return;
    }
    ASSERT_TRUE(fs_->createDirectories(path).ok());
    ASSERT_TRUE(fs_->writeFileAtomically(path + "/origin", origin).ok());
    ASSERT_TRUE(fs_->writeFileAtomically(path + "/" + kValueFileName, longValueOf(origin)).ok());
    if (fixture.kind == Fixture::WithManifest) {
      const std::string manifest = path + "/manifest.json";
      ASSERT_TRUE(fs_->writeFileAtomically(manifest, R"({"origin":")" + origin + R"(","long":null})").ok());
      const int64_t age = kBaseTimeNs + fixture.manifestOffsetNs;
      ASSERT_TRUE(fs_->setTimes(manifest, age, age).ok());
      ages_[origin] = age;
    }
  }

  void placeAll(Fixture a, Fixture b, Fixture legacy, Fixture primary) {
    place(dirs_.earlierA, "A", a);
    place(dirs_.earlierB, "B", b);
    place(dirs_.legacy, "L", legacy);
    place(dirs_.primary, "P", primary);
  }

  // The origin of what is at `path`; "corrupt" when a store directory is not
  // whole or its manifest's age is not the one its origin was given.
  Origin originAt(const std::string& path) {
    Result<FileStatus> status = fs_->stat(path);
    if (!status || !status.value().exists) return "";
    if (!status.value().isDirectory) return "file";
    Result<std::optional<std::string>> origin = fs_->readFile(path + "/origin");
    if (!origin || !origin.value()) return "corrupt";
    const std::string name = *origin.value();
    Result<std::optional<std::string>> value = fs_->readFile(path + "/" + kValueFileName);
    if (!value || value.value() != longValueOf(name)) return "corrupt";
    Result<FileStatus> manifest = fs_->stat(path + "/manifest.json");
    if (!manifest) return "corrupt";
    const bool expectsManifest = ages_.count(name) != 0;
    if (manifest.value().exists != expectsManifest) return "corrupt";
    if (expectsManifest && manifest.value().modificationTimeNs != ages_[name]) return "corrupt";
    return name;
  }

  // What is at the four paths: earlier A, earlier B, legacy, primary.
  std::vector<Origin> state() {
    return {originAt(dirs_.earlierA), originAt(dirs_.earlierB), originAt(dirs_.legacy),
            originAt(dirs_.primary)};
  }

  // Names of copies in progress left beside either destination.
  std::vector<std::string> temporaries() {
    std::vector<std::string> found;
    for (const std::string& parent : {documents_, dirs_.primaryParent}) {
      Result<std::vector<std::string>> names = fs_->readDirectory(parent);
      if (!names) continue;
      for (const std::string& name : names.value()) {
        if (name.find(".migrating-") != std::string::npos) found.push_back(parent + "/" + name);
      }
    }
    return found;
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    for (const LogLine& line : logs_) texts.push_back(line.message);
    return texts;
  }

  // Checks that exactly one line was logged, a warning "<reason>: <error>",
  // where the error is the one posixError() makes for `action` and `err`
  // about a path that starts with `pathPrefix` (the path named may hold a
  // random temporary name).
  void expectOneWarning(const std::string& reason, FileAction action, int err,
                        const std::string& pathPrefix) {
    ASSERT_EQ(logs_.size(), 1u) << ::testing::PrintToString(messages());
    EXPECT_EQ(logs_[0].level, LogLevel::Warning);
    EXPECT_FALSE(logs_[0].isSystemLog);
    std::smatch match;
    const std::string& message = logs_[0].message;
    ASSERT_TRUE(std::regex_search(message, match, std::regex("NSFilePath=([^,}]*)"))) << message;
    const std::string path = match[1];
    EXPECT_THAT(path, StartsWith(pathPrefix));
    EXPECT_EQ(message, reason + ": " + posixError(action, path, err).description());
  }

  static constexpr char kValueFileName[] = "0cc175b9c0f1b6a831c399e269772661";
  static std::string longValueOf(const std::string& origin) {
    return std::string(3000, origin.empty() ? '?' : origin[0]);
  }

  testing::TemporaryDirectory temp_;
  std::unique_ptr<FileSystem> fs_ = newPosixFileSystem();
  std::vector<LogLine> logs_;
  testing::ScopedLogCapture capture_;
  std::string documents_;
  std::string applicationSupport_;
  StoreDirectories dirs_;
  std::map<Origin, int64_t> ages_;
};

// The four directories sit where earlier builds left them and where the
// primary store looks.
TEST_F(MigrationTest, DirectoriesAreDerivedFromTheContainerPaths) {
  const StoreDirectories dirs =
      storeDirectoriesFor("/c/Documents", "/c/Library/Application Support", "org.example.notes");
  EXPECT_EQ(dirs.earlierA, "/c/Documents/ScriptStorage_V1");
  EXPECT_EQ(dirs.earlierB, "/c/Documents/KeyValueStore");
  EXPECT_EQ(dirs.legacy, "/c/Documents/KeyValueStore_V1");
  EXPECT_EQ(dirs.primaryParent, "/c/Library/Application Support/org.example.notes");
  EXPECT_EQ(dirs.primary, "/c/Library/Application Support/org.example.notes/KeyValueStore_V1");
}

struct LayoutCase {
  const char* name;
  Fixture a, b, legacy, primary;
  // What is found afterwards at earlier A, earlier B, legacy, primary.
  std::vector<Origin> expected;
};

// Every layout of directories ends in the expected state, with nothing
// logged and no temporary left; a second run changes nothing.
TEST_F(MigrationTest, LayoutsEndInTheExpectedState) {
  const LayoutCase cases[] = {
      {"only legacy: copied, legacy stays", absent, absent, aged(0), absent, {"", "", "L", "L"}},
      {"primary older than legacy is kept", absent, absent, aged(1), aged(0), {"", "", "L", "P"}},
      {"primary later than legacy is kept", absent, absent, aged(0), aged(1), {"", "", "L", "P"}},
      {"primary without manifest is kept", absent, absent, aged(0), withoutManifest, {"", "", "L", "P"}},
      {"A later than B by 1 ns: A wins", aged(1), aged(0), absent, absent, {"", "", "A", "A"}},
      {"B later than A by 1 ns: B wins", aged(0), aged(1), absent, absent, {"", "", "B", "B"}},
      {"A and B equal: B wins", aged(0), aged(0), absent, absent, {"", "", "B", "B"}},
      {"A without manifest loses to B", withoutManifest, aged(0), absent, absent, {"", "", "B", "B"}},
      {"B without manifest loses to A", aged(0), withoutManifest, absent, absent, {"", "", "A", "A"}},
      {"neither manifest: B wins", withoutManifest, withoutManifest, absent, absent, {"", "", "B", "B"}},
      {"only A moves to legacy", aged(0), absent, absent, absent, {"", "", "A", "A"}},
      {"only B moves to legacy", absent, aged(0), absent, absent, {"", "", "B", "B"}},
      {"survivor later than legacy replaces it", absent, aged(1), aged(0), absent, {"", "", "B", "B"}},
      {"survivor as old as legacy replaces it", absent, aged(0), aged(0), absent, {"", "", "B", "B"}},
      {"legacy later than survivor: survivor deleted", absent, aged(0), aged(1), absent, {"", "", "L", "L"}},
      {"legacy without manifest is replaced", aged(0), absent, withoutManifest, absent, {"", "", "A", "A"}},
      {"survivor without manifest is deleted", absent, withoutManifest, aged(0), absent, {"", "", "L", "L"}},
      {"legacy as a file is replaced", absent, aged(0), regularFile, absent, {"", "", "B", "B"}},
      {"A as a file does not count", regularFile, absent, aged(0), absent, {"file", "", "L", "L"}},
      {"B as a file does not count", aged(0), regularFile, absent, absent, {"", "file", "A", "A"}},
      {"primary as a file is kept", absent, absent, aged(0), regularFile, {"", "", "L", "file"}},
      {"all four: winner replaces legacy, primary kept", aged(3), aged(2), aged(1), aged(0),
       {"", "", "A", "P"}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    resetContainer();
    placeAll(c.a, c.b, c.legacy, c.primary);
    migrateStoreDirectories(dirs_, *fs_);
    EXPECT_EQ(state(), c.expected);
    EXPECT_THAT(messages(), IsEmpty());
    EXPECT_THAT(temporaries(), IsEmpty());
    migrateStoreDirectories(dirs_, *fs_);
    EXPECT_EQ(state(), c.expected);
    EXPECT_THAT(messages(), IsEmpty());
  }
}

// With no directory of any kind nothing is created and nothing is logged.
TEST_F(MigrationTest, NothingAnywhereDoesNothing) {
  migrateStoreDirectories(dirs_, *fs_);
  EXPECT_THAT(state(), ElementsAre("", "", "", ""));
  Result<std::vector<std::string>> documents = fs_->readDirectory(documents_);
  ASSERT_TRUE(documents);
  EXPECT_THAT(documents.value(), IsEmpty());
  Result<FileStatus> support = fs_->stat(applicationSupport_);
  ASSERT_TRUE(support);
  EXPECT_FALSE(support.value().exists);
  EXPECT_THAT(logs_, IsEmpty());
}

// The missing application-support directory, or only the bundle's directory
// under it, is created so that the copy can be made.
TEST_F(MigrationTest, MissingParentsOfThePrimaryAreCreated) {
  for (bool supportExists : {false, true}) {
    SCOPED_TRACE(supportExists ? "bundle directory missing" : "application support missing");
    resetContainer();
    if (supportExists) {
      ASSERT_TRUE(fs_->createDirectories(applicationSupport_).ok());
    }
    placeAll(absent, absent, aged(0), absent);
    migrateStoreDirectories(dirs_, *fs_);
    EXPECT_THAT(state(), ElementsAre("", "", "L", "L"));
    EXPECT_THAT(logs_, IsEmpty());
  }
}

// Once the primary directory exists it is never replaced by the legacy one
// at later runs, even when the legacy data becomes newer.
TEST_F(MigrationTest, LaterRunsNeverReplaceThePrimary) {
  placeAll(absent, absent, aged(0), absent);
  migrateStoreDirectories(dirs_, *fs_);
  ASSERT_THAT(state(), ElementsAre("", "", "L", "L"));
  ASSERT_TRUE(fs_->writeFileAtomically(dirs_.legacy + "/origin", "N").ok());
  ASSERT_TRUE(fs_->setTimes(dirs_.legacy + "/manifest.json", kBaseTimeNs + 1000, kBaseTimeNs + 1000).ok());
  migrateStoreDirectories(dirs_, *fs_);
  Result<std::optional<std::string>> primaryOrigin = fs_->readFile(dirs_.primary + "/origin");
  ASSERT_TRUE(primaryOrigin);
  EXPECT_EQ(primaryOrigin.value(), std::optional<std::string>("L"));
  EXPECT_THAT(logs_, IsEmpty());
}

// After the primary directory is deleted (as clearAll does) the next run
// copies the legacy directory in again.
TEST_F(MigrationTest, CopiesLegacyAgainAfterThePrimaryIsRemoved) {
  placeAll(absent, absent, aged(0), absent);
  migrateStoreDirectories(dirs_, *fs_);
  ASSERT_THAT(state(), ElementsAre("", "", "L", "L"));
  ASSERT_TRUE(fs_->removeItem(dirs_.primary).ok());
  ASSERT_THAT(state(), ElementsAre("", "", "L", ""));
  migrateStoreDirectories(dirs_, *fs_);
  EXPECT_THAT(state(), ElementsAre("", "", "L", "L"));
  EXPECT_THAT(logs_, IsEmpty());
}

// A copy that a crash cut short leaves a temporary; the next run removes it
// and makes the copy whole.
TEST_F(MigrationTest, LeftoverTemporaryOfAnInterruptedCopyIsRemoved) {
  placeAll(absent, absent, aged(0), absent);
  const std::string leftover = dirs_.primaryParent + "/.KeyValueStore_V1.migrating-0123456789abcdef";
  ASSERT_TRUE(fs_->createDirectories(leftover).ok());
  ASSERT_TRUE(fs_->writeFileAtomically(leftover + "/origin", "L").ok());
  migrateStoreDirectories(dirs_, *fs_);
  EXPECT_THAT(state(), ElementsAre("", "", "L", "L"));
  EXPECT_THAT(temporaries(), IsEmpty());
  EXPECT_THAT(logs_, IsEmpty());
}

// Paths that the fault cases aim at.
std::string primaryTemporary(const StoreDirectories& d) {
  return d.primaryParent + "/.KeyValueStore_V1.migrating-";
}
std::string legacyTemporary(const StoreDirectories& d) {
  return d.legacy.substr(0, d.legacy.rfind('/')) + "/.KeyValueStore_V1.migrating-";
}
std::string primaryItself(const StoreDirectories& d) { return d.primary; }
std::string insideEarlierB(const StoreDirectories& d) { return d.earlierB + "/"; }
std::string insideLegacy(const StoreDirectories& d) { return d.legacy + "/"; }
std::string applicationSupport(const StoreDirectories& d) {
  return d.primaryParent.substr(0, d.primaryParent.rfind('/'));
}

struct FaultCase {
  const char* name;
  Fixture a, b, legacy;
  // The fault: the `nth` call of `op` whose path contains `pathPart` fails.
  FsOp op;
  int err;
  std::string (*pathPart)(const StoreDirectories&);
  int nth;
  // The warning logged: its reason, the error's action, and the start of
  // the path it names (nullptr: `pathPart`).
  const char* reason;
  FileAction action;
  std::string (*errorPath)(const StoreDirectories&);
  // At earlier A, earlier B, legacy, primary after the faulty run, and after
  // a second run without faults.
  std::vector<Origin> afterFault;
  std::vector<Origin> afterRetry;
};

// Each failure is logged once with its exact warning, the migration goes on
// past it, a failed copy leaves neither a destination nor a temporary, and
// the next run without faults completes the migration.
TEST_F(MigrationTest, FailuresAreLoggedAndDoNotStopTheMigration) {
  const FaultCase cases[] = {
      {"copy to primary fails at its first file", absent, absent, aged(0),
       FsOp::Open, ENOSPC, primaryTemporary, 1, kCopyReason, FileAction::Copy, nullptr,
       {"", "", "L", ""}, {"", "", "L", "L"}},
      {"copy to primary fails half-way", absent, absent, aged(0),
       FsOp::Write, ENOSPC, primaryTemporary, 2, kCopyReason, FileAction::Copy, nullptr,
       {"", "", "L", ""}, {"", "", "L", "L"}},
      {"rename into primary fails", absent, absent, aged(0),
       FsOp::Rename, EIO, primaryTemporary, 1, kCopyReason, FileAction::Write, primaryItself,
       {"", "", "L", ""}, {"", "", "L", "L"}},
      {"copy to legacy fails half-way: source kept, nothing reaches primary", aged(0), absent, absent,
       FsOp::Write, ENOSPC, legacyTemporary, 2, kCopyReason, FileAction::Copy, nullptr,
       {"A", "", "", ""}, {"", "", "A", "A"}},
      {"removing the losing earlier directory fails", aged(1), aged(0), absent,
       FsOp::Unlink, EACCES, insideEarlierB, 1, kRemoveOldReason, FileAction::Remove, nullptr,
       {"", "B", "A", "A"}, {"", "", "A", "A"}},
      {"removing the source after its copy fails", absent, aged(0), absent,
       FsOp::Unlink, EACCES, insideEarlierB, 1, kRemoveOldReason, FileAction::Remove, nullptr,
       {"", "B", "B", "B"}, {"", "", "B", "B"}},
      {"removing a survivor older than legacy fails", absent, aged(0), aged(1),
       FsOp::Unlink, EACCES, insideEarlierB, 1, kRemoveOldReason, FileAction::Remove, nullptr,
       {"", "B", "L", "L"}, {"", "", "L", "L"}},
      {"removing the legacy directory to be replaced fails", absent, aged(1), aged(0),
       FsOp::Unlink, EACCES, insideLegacy, 1, kRemoveNewReason, FileAction::Remove, nullptr,
       {"", "B", "L", "L"}, {"", "", "B", "L"}},
      // The first call there is the copy's own, failing for want of a parent.
      {"creating the primary's parent fails", absent, absent, aged(0),
       FsOp::MakeDirectory, EACCES, applicationSupport, 2, kCreateReason,
       FileAction::CreateDirectory, nullptr, {"", "", "L", ""}, {"", "", "L", "L"}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    resetContainer();
    placeAll(c.a, c.b, c.legacy, absent);
    testing::FaultInjectingFileSystem faulty(*fs_);
    faulty.failNextOnPath(c.op, c.err, c.pathPart(dirs_), c.nth);
    migrateStoreDirectories(dirs_, faulty);
    EXPECT_EQ(faulty.pendingFaults(), 0);
    expectOneWarning(c.reason, c.action, c.err, (c.errorPath ? c.errorPath : c.pathPart)(dirs_));
    EXPECT_EQ(state(), c.afterFault);
    EXPECT_THAT(temporaries(), IsEmpty());
    logs_.clear();
    migrateStoreDirectories(dirs_, *fs_);
    EXPECT_EQ(state(), c.afterRetry);
    EXPECT_THAT(temporaries(), IsEmpty());
    EXPECT_THAT(logs_, IsEmpty());
  }
}

// The parent is created once: when the copy still finds no such file, it is
// reported as a failed copy instead of being tried again.
TEST_F(MigrationTest, CopyIsRetriedOnceAfterCreatingTheParent) {
  placeAll(absent, absent, aged(0), absent);
  testing::FaultInjectingFileSystem faulty(*fs_);
  const std::string temporaryPart = dirs_.primaryParent + "/.KeyValueStore_V1.migrating-";
  faulty.failAlways(FsOp::MakeDirectory, ENOENT, temporaryPart);
  migrateStoreDirectories(dirs_, faulty);
  EXPECT_EQ(faulty.callCount(FsOp::MakeDirectory, temporaryPart), 2);
  expectOneWarning(kCopyReason, FileAction::Copy, ENOENT, temporaryPart);
  EXPECT_THAT(state(), ElementsAre("", "", "L", ""));
}

// When the rename into the legacy location cannot be made durable, the
// source is kept, so that a power cut cannot lose both; the next run copies
// the source again.
TEST_F(MigrationTest, SourceIsKeptWhenTheRenameCannotBeSynced) {
  // The last sync under the documents directory is the one after the rename.
  placeAll(aged(0), absent, absent, absent);
  testing::FaultInjectingFileSystem counting(*fs_);
  migrateStoreDirectories(dirs_, counting);
  ASSERT_THAT(state(), ElementsAre("", "", "A", "A"));
  const int documentSyncs = counting.callCount(FsOp::Fsync, documents_);
  ASSERT_GT(documentSyncs, 0);

  resetContainer();
  placeAll(aged(0), absent, absent, absent);
  testing::FaultInjectingFileSystem faulty(*fs_);
  faulty.failNextOnPath(FsOp::Fsync, EIO, documents_, documentSyncs);
  migrateStoreDirectories(dirs_, faulty);
  expectOneWarning(kCopyReason, FileAction::Write, EIO, documents_);
  EXPECT_THAT(state(), ElementsAre("A", "", "A", "A"));
  logs_.clear();
  migrateStoreDirectories(dirs_, *fs_);
  EXPECT_THAT(state(), ElementsAre("", "", "A", "A"));
  EXPECT_THAT(logs_, IsEmpty());
}

}  // namespace
}  // namespace quorin
