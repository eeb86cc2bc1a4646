// Every reader of stored or given data against the files a hostile or
// unlucky container holds: a link out of the container, a linked directory
// inside it, a FIFO, a device, a directory where a file belongs. Each must
// fail promptly with its usual read error and hand over nothing from outside.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "platform/device/keychain.h"
#include "platform/device/user_defaults.h"
#include "platform/files/file_system.h"
#include "platform/system/main_bundle.h"
#include "shell/command_line.h"
#include "modules/key_value_store/kv_store.h"
#include "modules/key_value_store/kv_store_format.h"
#include "testing/caller_thread_queue.h"
#include "testing/kv_store_fixture.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;

constexpr std::string_view kSecret = "secret";
const std::string kStoreDirectory = "Library/Application Support/app.id/KeyValueStore_V1";

void put(const std::string& path, std::string_view data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// One reader: where its file is, a valid content for it that carries the
// secret, and what it hands on from the file ("" when the read failed).
struct Reader {
  const char* name;
  bool insideContainer;  // else the path is given (app folder, launch file): links there are followed
  std::string path;      // relative to the container, or to a folder outside it
  std::string content;
  std::function<void(const std::string& container)> prepare;
  std::function<std::string(FileSystem& fs, const std::string& container, const std::string& file)> read;
};

std::string storeValue(FileSystem& fs, const std::string& container) {
  StoreOptions options;
  options.variant = StoreVariant::Primary;
  options.directory = container + "/" + kStoreDirectory;
  // Driven from this thread, which stands for the store's queue.
  ScriptKeyValueStore store(std::move(options), fs,
                            std::make_shared<StoreVariantState>(std::make_unique<testing::CallerThreadQueue>()));
  // [errors, [[key, value]]]; a store that cannot read its files answers
  // with its read-failure records instead.
  boost::json::array reply = store.getMany(boost::json::array{"k"});
  const boost::json::array* pairs = reply.size() > 1 ? reply.at(1).if_array() : nullptr;
  if (pairs == nullptr || pairs->empty() || !pairs->at(0).is_array()) return std::string();
  const boost::json::value& value = pairs->at(0).as_array().at(1);
  return value.is_string() ? std::string(value.as_string()) : std::string();
}

const std::vector<Reader>& readers() {
  static const std::vector<Reader> all = {
      {"StoreValueFile", true, kStoreDirectory + "/" + kvformat::valueFileName("k").value(),
       std::string(kSecret) + std::string(2000, '.'),
       [](const std::string& container) { put(container + "/" + kStoreDirectory + "/manifest.json", R"({"k":null})"); },
       [](FileSystem& fs, const std::string& container, const std::string&) { return storeValue(fs, container); }},
      {"StoreManifest", true, kStoreDirectory + "/manifest.json", R"({"k":"secret"})", nullptr,
       [](FileSystem& fs, const std::string& container, const std::string&) { return storeValue(fs, container); }},
      {"Keychain", true, "Library/Keychains/keychain.json",
       R"({"items":[{"class":"genp","svce":"s","acct":"a","pdmn":"ak","v_Data":"c2VjcmV0"}]})", nullptr,
       [](FileSystem& fs, const std::string&, const std::string& file) {
         KeychainAttributes query;
         query.set(kSecClass, std::string(kSecClassGenericPassword));
         query.set(kSecReturnData, true);
         KeychainAttributes found;
         if (newFileKeychain(fs, file)->copyMatching(query, &found) != kSecSuccess) return std::string();
         auto bytes = found.bytes(kSecValueData);
         return bytes ? textFromKeychainBytes(*bytes) : std::string();
       }},
      {"Preferences", true, "Library/Preferences/app.id.json", R"({"key":"secret"})", nullptr,
       [](FileSystem& fs, const std::string&, const std::string& file) {
         auto value = newFileUserDefaults(fs, file)->objectForKey("key");
         return value && value->is_string() ? std::string(value->as_string()) : std::string();
       }},
      {"InfoJson", false, "App.app/Info.json", R"({"bundleIdentifier":"secret"})", nullptr,
       [](FileSystem& fs, const std::string&, const std::string& file) {
         auto bundle = openMainBundle(fs, fs::path(file).parent_path().string());
         return bundle.ok() ? bundle.value()->bundleIdentifier() : std::string();
       }},
      {"LaunchFile", false, "launch.json", R"({"secret":1})", nullptr,
       [](FileSystem& fs, const std::string&, const std::string& file) {
         CommandLineOptions options;
         options.launchNotificationFile = file;
         auto launch = launchOptionsFromCommandLine(options, fs);
         return launch.ok() ? boost::json::serialize(launch.value()) : std::string();
       }},
  };
  return all;
}

enum class Hostile { None, LinkOutside, LinkedDirectory, Fifo, Device, Directory };

struct HostileCase {
  const char* name;
  Hostile kind;
  bool insideOnly;  // outside the container links are followed by design
};

const HostileCase kCases[] = {
    {"RegularFile", Hostile::None, false},         {"LinkToFileOutside", Hostile::LinkOutside, true},
    {"LinkedDirectoryInside", Hostile::LinkedDirectory, true}, {"Fifo", Hostile::Fifo, false},
    {"DevZero", Hostile::Device, false},          {"Directory", Hostile::Directory, false},
};

class HostileFilesTest : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {
 protected:
  const Reader& reader() const { return readers()[std::get<0>(GetParam())]; }
  const HostileCase& hostile() const { return kCases[std::get<1>(GetParam())]; }

  TemporaryDirectory container;
  TemporaryDirectory outside;
};

TEST_P(HostileFilesTest, ReaderFailsPromptlyAndHandsOverNothingFromOutside) {
  const Reader& r = reader();
  const HostileCase& c = hostile();
  if (c.insideOnly && !r.insideContainer) GTEST_SKIP() << "links outside the container are followed";
  if (r.prepare) r.prepare(container.path());
  std::string file = r.insideContainer ? container / r.path : outside / r.path;
  fs::create_directories(fs::path(file).parent_path());
  switch (c.kind) {
    case Hostile::None:
      put(file, r.content);
      break;
    case Hostile::LinkOutside:
      put(outside / "target", r.content);
      fs::create_symlink(outside / "target", file);
      break;
    case Hostile::LinkedDirectory: {
      // The file's folder is a link to a folder outside that holds a good file.
      const fs::path folder = fs::path(file).parent_path();
      for (const auto& entry : fs::directory_iterator(folder)) fs::rename(entry.path(), outside / entry.path().filename().string());
      fs::remove(folder);
      fs::create_symlink(outside.path(), folder);
      put(outside / fs::path(file).filename().string(), r.content);
      break;
    }
    case Hostile::Fifo:
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
      break;
    case Hostile::Device:
      if (r.insideContainer) {
        fs::create_symlink("/dev/zero", file);
      } else {
        file = "/dev/zero";
      }
      break;
    case Hostile::Directory:
      fs::create_directory(file);
      break;
  }

  Result<std::unique_ptr<FileSystem>> confined = newConfinedPosixFileSystem(container.path());
  ASSERT_TRUE(confined.ok());
  FileSystem& containerFs = *confined.value();
  std::future<std::string> read = std::async(std::launch::async, [&] { return r.read(containerFs, container.path(), file); });
  if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Blocked on the FIFO: a writer lets the reader go, and the test fails.
    if (c.kind == Hostile::Fifo) std::ofstream(file) << r.content;
    read.wait();
    FAIL() << r.name << " blocked on " << c.name;
  }
  const std::string delivered = read.get();
  if (c.kind == Hostile::None) {
    EXPECT_NE(delivered.find(kSecret), std::string::npos) << r.name << " does not read a good file";
  } else {
    EXPECT_EQ(delivered.find(kSecret), std::string::npos) << r.name << " read through " << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryReader, HostileFilesTest,
                         ::testing::Combine(::testing::Range<size_t>(0, 6), ::testing::Range<size_t>(0, 6)),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, size_t>>& param) {
                           return std::string(readers()[std::get<0>(param.param)].name) + "_" +
                                  kCases[std::get<1>(param.param)].name;
                         });

// Writers never write through a link: a store folder that is a link gets no write outside the
// container, and a keychain lock file that is a link makes no file at its target.
TEST(HostileWritesTest, WritersDoNotFollowLinksInsideTheContainer) {
  TemporaryDirectory container;
  TemporaryDirectory outside;
  Result<std::unique_ptr<FileSystem>> confined = newConfinedPosixFileSystem(container.path());
  ASSERT_TRUE(confined.ok());

  const fs::path storeFolder = container / kStoreDirectory;
  fs::create_directories(storeFolder.parent_path());
  fs::create_symlink(outside.path(), storeFolder);
  StoreOptions options;
  options.variant = StoreVariant::Primary;
  options.directory = storeFolder.string();
  ScriptKeyValueStore store(std::move(options), *confined.value(),
                            std::make_shared<StoreVariantState>(std::make_unique<testing::CallerThreadQueue>()));
  boost::json::array reply = store.setMany(testing::oneEntry("k", std::string(2000, 'v')));
  EXPECT_FALSE(reply.at(0).is_null()) << boost::json::serialize(reply);
  EXPECT_TRUE(fs::is_empty(outside.path()));

  fs::create_directories(container / "Library/Keychains");
  fs::create_symlink(outside / "made", container / "Library/Keychains/keychain.json.lock");
  KeychainAttributes item;
  item.set(kSecClass, std::string(kSecClassGenericPassword));
  item.set(kSecValueData, keychainBytesFromText("v"));
  EXPECT_NE(newFileKeychain(*confined.value(), container / "Library/Keychains/keychain.json")->add(item), kSecSuccess);
  EXPECT_FALSE(fs::exists(outside / "made"));
  EXPECT_FALSE(fs::exists(container / "Library/Keychains/keychain.json"));
}

}  // namespace
}  // namespace quorin
