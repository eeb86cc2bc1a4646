// Runs the built `quorin --watch` and saves its bundle as editors do:
// several writes at once, a rename over the file, a delete and a new file,
// a bundle that does not compile followed by a fixed one.

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>

#include "testing/child_process.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

size_t countOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// A bundle whose root component prints "started <version>".
std::string bundleText(const std::string& version) {
  return "Host.registerComponent('Quorin', function () { console.log('started " + version + "'); });\n";
}

// Printed on the main thread once the component has started, so it may come
// just after the component's own output: tests wait for it.
constexpr const char* kReloaded = "[quorin] reloaded\n";

class BundleWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directory(bundle());
    std::ofstream(bundle() + "/Info.json") << R"({"bundleIdentifier":"com.quorin.watch"})";
    save(bundleText("v1"));
    app_ = std::make_unique<testing::ChildProcess>(
        std::vector<std::string>{testing::quorinExecutablePath(), "--watch", "--main-bundle", bundle(), "--container",
                                 folder_ / "container", "--vendor-id", "none"},
        folder_ / "out.txt", folder_ / "err.txt");
    ASSERT_TRUE(waitForOut("started v1\n")) << app_->err();
  }

  void TearDown() override {
    if (!app_) return;
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->wait(), 0) << app_->err();
  }

  std::string bundle() const { return folder_ / "Watch.app"; }
  std::string bundleFile() const { return bundle() + "/main.jsbundle"; }
  // Rewrites the bundle in place.
  void save(const std::string& text) { std::ofstream(bundleFile(), std::ios::trunc) << text; }

  bool waitForOut(const std::string& line) {
    return testing::waitUntil([&] { return app_->out().find(line) != std::string::npos; });
  }
  bool waitForErr(const std::string& text, size_t count = 1) {
    return testing::waitUntil([&] { return countOf(app_->err(), text) >= count; });
  }

  testing::TemporaryDirectory folder_;
  std::unique_ptr<testing::ChildProcess> app_;
};

// Three writes at once are one save: one reload, of the last text. A later
// save reloads once more and nothing else came between.
TEST_F(BundleWatcherTest, SavesCloseTogetherAreOneReload) {
  save(bundleText("v2a"));
  save(bundleText("v2b"));
  save(bundleText("v2c"));
  ASSERT_TRUE(waitForOut("started v2c\n")) << app_->err();
  save(bundleText("v3"));
  ASSERT_TRUE(waitForOut("started v3\n")) << app_->err();
  EXPECT_EQ(countOf(app_->out(), "started v2"), 1u) << app_->out();
  ASSERT_TRUE(waitForErr(kReloaded, 2)) << app_->err();
  EXPECT_EQ(countOf(app_->err(), kReloaded), 2u) << app_->err();
}

// An editor's save by rename replaces the watched file: the folder's watch
// sees it, and sees the next one too.
TEST_F(BundleWatcherTest, SaveByRename) {
  for (const char* version : {"r1", "r2"}) {
    std::ofstream(bundle() + "/.main.jsbundle.swp") << bundleText(version);
    std::filesystem::rename(bundle() + "/.main.jsbundle.swp", bundleFile());
    ASSERT_TRUE(waitForOut(std::string("started ") + version + "\n")) << app_->err();
  }
  ASSERT_TRUE(waitForErr(kReloaded, 2)) << app_->err();
  EXPECT_EQ(countOf(app_->err(), kReloaded), 2u) << app_->err();
}

// A delete followed at once by a new file is one save. A delete that stays
// prints the error and the app runs on until the file comes back.
TEST_F(BundleWatcherTest, DeleteThenRecreate) {
  std::filesystem::remove(bundleFile());
  save(bundleText("d1"));
  ASSERT_TRUE(waitForOut("started d1\n")) << app_->err();
  ASSERT_TRUE(waitForErr(kReloaded, 1)) << app_->err();
  EXPECT_EQ(countOf(app_->err(), kReloaded), 1u) << app_->err();

  std::filesystem::remove(bundleFile());
  ASSERT_TRUE(waitForErr("left no main.jsbundle")) << app_->err();
  EXPECT_TRUE(app_->running());
  save(bundleText("d2"));
  ASSERT_TRUE(waitForOut("started d2\n")) << app_->err();
  ASSERT_TRUE(waitForErr(kReloaded, 2)) << app_->err();
  EXPECT_EQ(countOf(app_->err(), kReloaded), 2u) << app_->err();
}

// A bundle with a syntax error prints the script's error instead of a
// reload, and the app runs on; the fixed bundle reloads.
TEST_F(BundleWatcherTest, SyntaxErrorThenFixedBundle) {
  save("Host.registerComponent('Quorin', function () {\n");
  ASSERT_TRUE(waitForErr("quorin: the script failed:")) << app_->err();
  EXPECT_NE(app_->err().find("SyntaxError"), std::string::npos) << app_->err();
  EXPECT_TRUE(app_->running());
  EXPECT_EQ(countOf(app_->err(), kReloaded), 0u) << app_->err();
  save(bundleText("fixed"));
  ASSERT_TRUE(waitForOut("started fixed\n")) << app_->err();
  ASSERT_TRUE(waitForErr(kReloaded, 1)) << app_->err();
  EXPECT_EQ(countOf(app_->err(), kReloaded), 1u) << app_->err();
}

}  // namespace
}  // namespace quorin
