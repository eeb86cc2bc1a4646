#include "modules/settings/settings_module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "base/run_loop.h"
#include "platform/device/user_defaults.h"
#include "platform/files/file_system.h"
#include "platform/system/main_bundle.h"
#include "platform/system/search_paths.h"
#include "runtime/host_environment.h"
#include "testing/fault_injecting_file_system.h"
#include "testing/main_loop.h"
#include "testing/module_test_host.h"
#include "testing/script_test_support.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

using boost::json::object;
using boost::json::value;

constexpr const char* kBundleIdentifier = "com.quorin.settings-test";

class SettingsModuleTest : public ::testing::Test {
 protected:
  SettingsModuleTest() {
    std::filesystem::create_directories(folder_ / "Test.app");
    std::ofstream(folder_ / "Test.app/Info.json") << R"({"bundleIdentifier":")" << kBundleIdentifier << R"("})";
    bundle_ = openMainBundle(defaultFileSystem(), folder_ / "Test.app").value();
    paths_ = newContainerSearchPaths(container());
  }
  ~SettingsModuleTest() override {
    if (module_) module_->invalidate();
    module_.reset();
    testing::runMainLoopUntilIdle();  // the folder watch goes on the main thread
  }

  std::string container() const { return folder_ / "container"; }
  std::string path() const { return preferencesFilePath(container(), kBundleIdentifier); }

  // Opens the defaults and the module on them (a restart opens them again).
  ScriptModule& open(FileSystem& fs = defaultFileSystem()) {
    if (module_) module_->invalidate();
    module_.reset();
    defaults_ = newFileUserDefaults(fs, path());
    environment_ = std::make_unique<HostEnvironment>(HostEnvironment{
        *bundle_, *paths_, fs, inert_.environment().keychain, *defaults_, inert_.environment().deviceIdentifiers});
    module_ = newSettingsModule(ModuleContext{*environment_, launchOptions_});
    return *module_;
  }

  // Another writer of the file (another process, a person): replaces it by a rename.
  void writeFileAsAnotherWriter(const std::string& text) {
    ASSERT_TRUE(defaultFileSystem().createDirectories(std::filesystem::path(path()).parent_path().string(), 0700).ok());
    ASSERT_TRUE(defaultFileSystem().writeFileAtomically(path(), text, 0600).ok());
  }
  std::optional<value> fileContents() {
    auto text = defaultFileSystem().readFile(path());
    if (!text.ok() || !text.value()) return std::nullopt;
    return boost::json::parse(*text.value());
  }

  // Runs the main run loop until `done` (up to 10 s); answers from the module's own queue do not
// wake the loop, so it looks again every few milliseconds.
// An argument list holding one array. (Not a braced list around the array:
// clang reads that as a copy of the array itself.)
boost::json::array oneArgument(boost::json::array argument) {
  boost::json::array arguments;
  arguments.emplace_back(std::move(argument));
  return arguments;
}

bool pumpUntil(const std::function<bool()>& done) {
  for (int slice = 0; slice < 2000; ++slice) {
    if (testing::runMainLoopUntil(done, std::chrono::milliseconds(5))) return true;
  }
  return false;
}

// Calls an operation while the main run loop runs (watch goes through the main thread).
  ScriptReply call(const std::string& method, boost::json::array arguments) {
    uint64_t id = host_.callAsync(*module_, method, std::move(arguments), MethodKind::Promise);
    EXPECT_TRUE(pumpUntil([&] { return host_.replyCount(id) > 0; }));
    std::optional<ScriptReply> reply = host_.waitForReply(id, std::chrono::milliseconds(0));
    return reply ? *reply : ScriptReply{};
  }
  // The `changed` payloads so far.
  std::vector<value> changes() {
    std::vector<value> payloads;
    for (const auto& event : host_.events()) {
      EXPECT_EQ(event.module, "Settings");
      EXPECT_EQ(event.name, "changed");
      payloads.push_back(event.payload);
    }
    return payloads;
  }
  bool waitForChanges(size_t count) {
    return pumpUntil([&] { return host_.events().size() >= count; });
  }

  testing::TemporaryDirectory folder_;
  std::unique_ptr<MainBundle> bundle_;
  std::unique_ptr<SearchPaths> paths_;
  script::testing::BridgeTestEnvironment inert_;
  std::unique_ptr<UserDefaults> defaults_;
  std::unique_ptr<HostEnvironment> environment_;
  boost::json::value launchOptions_;
  std::unique_ptr<ScriptModule> module_;
  testing::ModuleTestHost host_;
};

// The constant is the whole file, the device identifier's entry included, as it is when first read.
TEST_F(SettingsModuleTest, ValuesAreTheWholeFile) {
  ScriptModule& module = open();
  EXPECT_EQ(module.constants(), (object{{"values", object{}}}));
  const object stored{{"deviceUID", "5B1F0E8A-3C2D-4E6F-8A9B-0C1D2E3F4A5B"}, {"theme", "dark"}, {"list", {1, nullptr}}};
  writeFileAsAnotherWriter(boost::json::serialize(stored));
  EXPECT_EQ(module.constants(), (object{{"values", stored}}));
}

// set merges into the file as it is then (another writer's keys kept), removes a null member's
// key, and is on disk when it resolves: a restart reads it back.
TEST_F(SettingsModuleTest, SetMergesIntoTheFileDurably) {
  open();
  writeFileAsAnotherWriter(R"({"deviceUID":"A","other":1,"gone":true})");
  ScriptReply reply = call("set", {object{{"theme", "dark"}, {"gone", nullptr}, {"nested", object{{"x", 1.5}}}}});
  EXPECT_EQ(reply.kind, ScriptReply::Kind::Resolve);
  const object expected{{"deviceUID", "A"}, {"other", 1}, {"theme", "dark"}, {"nested", object{{"x", 1.5}}}};
  EXPECT_EQ(fileContents(), value(expected));
  EXPECT_EQ(open().constants(), (object{{"values", expected}}));
}

// Anything but an object, or a member named deviceUID, rejects and writes nothing.
TEST_F(SettingsModuleTest, BadArgumentsRejectAndWriteNothing) {
  const struct {
    boost::json::array arguments;
    const char* code;
  } cases[] = {
      {{}, "E_INVALID_ARGUMENT"},
      {{nullptr}, "E_INVALID_ARGUMENT"},
      {{"theme"}, "E_INVALID_ARGUMENT"},
      {boost::json::parse(R"([[{"a":1}]])").as_array(), "E_INVALID_ARGUMENT"},  // an array, not an object
      {{object{{"deviceUID", "B"}}}, "E_READ_ONLY"},
      {{object{{"a", 1}, {"deviceUID", nullptr}}}, "E_READ_ONLY"},
  };
  open();
  writeFileAsAnotherWriter(R"({"deviceUID":"A"})");
  for (const auto& c : cases) {
    ScriptReply reply = call("set", c.arguments);
    EXPECT_EQ(reply.kind, ScriptReply::Kind::Reject) << boost::json::serialize(c.arguments);
    EXPECT_EQ(reply.value.as_object().at("code"), c.code) << boost::json::serialize(c.arguments);
  }
  EXPECT_EQ(fileContents(), value(object{{"deviceUID", "A"}}));
  EXPECT_EQ(call("watch", {"a"}).kind, ScriptReply::Kind::Reject);
  EXPECT_EQ(call("watch", oneArgument(boost::json::array{"a", 1})).kind, ScriptReply::Kind::Reject);
}

// A failed write rejects, and its change is not written by a later set either.
TEST_F(SettingsModuleTest, FailedWriteRejectsAndIsNotKept) {
  testing::FaultInjectingFileSystem fs(defaultFileSystem());
  open(fs);
  fs.failNext(FsOp::Rename, ENOSPC);
  ScriptReply failed = call("set", {object{{"lost", 1}}});
  ASSERT_EQ(failed.kind, ScriptReply::Kind::Reject);
  EXPECT_EQ(failed.value.as_object().at("code"), "E_WRITE_FAILED");
  EXPECT_EQ(call("set", {object{{"kept", 2}}}).kind, ScriptReply::Kind::Resolve);
  EXPECT_EQ(fileContents(), value(object{{"kept", 2}}));
}

// A watched key's change by set is one event; unwatched keys and writes that leave the value as it
// was are none; a removal reports null; after unwatch nothing is reported.
TEST_F(SettingsModuleTest, WatchReportsChangesMadeBySet) {
  ScriptModule& module = open();
  host_.listen(module);
  ASSERT_EQ(call("set", {object{{"a", 1}}}).kind, ScriptReply::Kind::Resolve);
  ASSERT_EQ(call("watch", oneArgument(boost::json::array{"a", "b"})).kind, ScriptReply::Kind::Resolve);
  call("set", {object{{"a", 1}, {"c", 3}}});
  EXPECT_TRUE(changes().empty());
  call("set", {object{{"a", 2}, {"b", object{{"x", true}}}}});
  call("set", {object{{"a", nullptr}}});
  EXPECT_EQ(changes(), (std::vector<value>{object{{"key", "a"}, {"value", 2}},
                                           object{{"key", "b"}, {"value", object{{"x", true}}}},
                                           object{{"key", "a"}, {"value", nullptr}}}));
  host_.clearEvents();
  ASSERT_EQ(call("unwatch", {}).kind, ScriptReply::Kind::Resolve);
  call("set", {object{{"a", 5}}});
  EXPECT_TRUE(changes().empty());
}

// Another writer's replacement of the file reports the watched keys it changed; a rewrite that
// leaves them as they were reports nothing (the next real change is the next event).
TEST_F(SettingsModuleTest, WatchReportsAnotherWritersChanges) {
  ScriptModule& module = open();
  host_.listen(module);
  ASSERT_EQ(call("watch", oneArgument(boost::json::array{"a"})).kind, ScriptReply::Kind::Resolve);
  writeFileAsAnotherWriter(R"({"a":"first"})");
  ASSERT_TRUE(waitForChanges(1));
  writeFileAsAnotherWriter(R"({"a":"first","unwatched":1})");
  writeFileAsAnotherWriter(R"({"a":"first","unwatched":2})");
  // Quiet, so the rewrites above are seen apart from the change below.
  testing::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(200));
  writeFileAsAnotherWriter(R"({"a":"second"})");
  ASSERT_TRUE(waitForChanges(2));
  EXPECT_EQ(changes(), (std::vector<value>{object{{"key", "a"}, {"value", "first"}},
                                           object{{"key", "a"}, {"value", "second"}}}));
  EXPECT_EQ(module.constants(), (object{{"values", object{{"a", "second"}}}}));
}

// A damaged preferences file is kept aside by the first set, which then writes its own entries.
TEST_F(SettingsModuleTest, DamagedFileIsKeptAsideBySet) {
  writeFileAsAnotherWriter("{not json");
  ScriptModule& module = open();
  EXPECT_EQ(module.constants(), (object{{"values", object{}}}));
  ASSERT_EQ(call("set", {object{{"a", 1}}}).kind, ScriptReply::Kind::Resolve);
  EXPECT_EQ(fileContents(), value(object{{"a", 1}}));
  int kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(path()).parent_path())) {
    if (entry.path().filename().string().find(".damaged-") == std::string::npos) continue;
    ++kept;
    EXPECT_EQ(defaultFileSystem().readFile(entry.path().string()).value(), std::string("{not json"));
  }
  EXPECT_EQ(kept, 1);
}

// A preferences file over the size limit (1 GiB, sparse) is refused by every
// reader, promptly: values is empty, set rejects with the reason and leaves
// the file as it is, watch is in force, and another writer's replacement by
// such a file reports nothing while the module keeps answering; a file of a
// usable size reports its change again.
TEST_F(SettingsModuleTest, FileOverTheSizeLimitIsRefusedByEveryReader) {
  const off_t huge = off_t{1} << 30;
  writeFileAsAnotherWriter(R"({"a":1})");
  ASSERT_EQ(::truncate(path().c_str(), huge), 0);
  auto sizeOfFile = [this] {
    struct stat info {};
    return ::stat(path().c_str(), &info) == 0 ? info.st_size : off_t{-1};
  };

  ScriptModule& module = open();
  host_.listen(module);
  EXPECT_EQ(module.constants(), (object{{"values", object{}}}));
  ScriptReply refused = call("set", {object{{"b", 2}}});
  ASSERT_EQ(refused.kind, ScriptReply::Kind::Reject);
  EXPECT_EQ(refused.value.as_object().at("code"), "E_WRITE_FAILED");
  const std::string message(refused.value.as_object().at("message").as_string());
  EXPECT_NE(message.find("is not used and is kept as it is"), std::string::npos) << message;
  EXPECT_NE(message.find("larger than 4194304 bytes"), std::string::npos) << message;
  EXPECT_EQ(sizeOfFile(), huge);
  ASSERT_EQ(call("watch", oneArgument(boost::json::array{"a"})).kind, ScriptReply::Kind::Resolve);

  // Another writer puts a usable file, then a huge one again: the first is a
  // change, the second is not read (the value stays as reported).
  writeFileAsAnotherWriter(R"({"a":"small"})");
  ASSERT_TRUE(waitForChanges(1));
  const std::string replacement = path() + ".new";
  {
    std::ofstream(replacement) << R"({"a":"hidden"})";
  }
  ASSERT_EQ(::truncate(replacement.c_str(), huge), 0);
  std::filesystem::rename(replacement, path());
  testing::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(call("set", {object{{"b", 2}}}).kind, ScriptReply::Kind::Reject);
  EXPECT_EQ(sizeOfFile(), huge);
  writeFileAsAnotherWriter(R"({"a":"last"})");
  ASSERT_TRUE(waitForChanges(2));
  EXPECT_EQ(changes(), (std::vector<value>{object{{"key", "a"}, {"value", "small"}},
                                           object{{"key", "a"}, {"value", "last"}}}));
}

// A writer that rewrites the file in place without pause never lets it
// settle: nothing is reported, and unwatch (the
// folder watch's end on the main thread) and the module's end are not held
// up by it.
TEST_F(SettingsModuleTest, WatchEndsWhileAnotherWriterNeverPauses) {
  writeFileAsAnotherWriter(R"({"a":1})");
  ScriptModule& module = open();
  host_.listen(module);
  ASSERT_EQ(call("watch", oneArgument(boost::json::array{"a"})).kind, ScriptReply::Kind::Resolve);
  ASSERT_EQ(call("set", {object{{"b", 2}}}).kind, ScriptReply::Kind::Resolve);
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    const int fd = ::open(path().c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string text = R"({"a":1})";
    while (writing.load()) ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ::close(fd);
  });
  EXPECT_EQ(call("unwatch", {}).kind, ScriptReply::Kind::Resolve);
  ASSERT_EQ(call("watch", oneArgument(boost::json::array{"a"})).kind, ScriptReply::Kind::Resolve);
  module_->invalidate();
  testing::runMainLoopUntilIdle();
  writing = false;
  writer.join();
  EXPECT_TRUE(changes().empty());
}

}  // namespace
}  // namespace quorin
