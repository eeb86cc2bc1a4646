// Runs the built `quorin store` on fixture stores and checks what a user
// sees: standard output, standard error, exit status, and that nothing on
// disk changed.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <boost/json/parse.hpp>

#include "base/utf8.h"
#include "platform/files/container_lock.h"
#include "modules/key_value_store/kv_store_format.h"
#include "testing/child_process.h"
#include "testing/temporary_directory.h"

namespace quorin {
namespace {

using testing::slurp;

using ToolRun = testing::ChildRun;
using testing::filesUnder;

class StoreToolTest : public ::testing::Test {
 protected:
  StoreToolTest() {
    std::filesystem::create_directory(bundle());
    std::ofstream(bundle() + "/Info.json") << R"({"bundleIdentifier":"com.quorin.tools"})";
  }

  std::string bundle() const { return folder_ / "Tools.app"; }
  std::string container() const { return folder_ / "container"; }
  std::string primaryStore() const {
    return container() + "/Library/Application Support/com.quorin.tools/KeyValueStore_V1";
  }
  std::string legacyStore() const { return container() + "/Documents/KeyValueStore_V1"; }

  void writeStoreFile(const std::string& store, const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(store);
    std::ofstream(store + "/" + name, std::ios::binary) << bytes;
  }
  void writeManifest(const std::string& bytes) { writeStoreFile(primaryStore(), "manifest.json", bytes); }
  void writeValueFile(const std::string& key, const std::string& bytes) {
    writeStoreFile(primaryStore(), kvformat::valueFileName(key).value(), bytes);
  }

  // `quorin store ARGS... --main-bundle B --container C`; checks that the
  // run changed nothing under the test folder.
  ToolRun store(std::vector<std::string> arguments, bool locate = true) {
    arguments.insert(arguments.begin(), {testing::quorinExecutablePath(), "store"});
    if (locate) arguments.insert(arguments.end(), {"--main-bundle", bundle(), "--container", container()});
    std::map<std::string, std::string> before = filesUnder(container());
    ToolRun run = testing::runChild(arguments, folder_ / "out.txt", folder_ / "err.txt");
    EXPECT_EQ(filesUnder(container()), before) << "the tool changed the container";
    return run;
  }

  // The phone's build wrote this store: escaped slashes, \u escapes (a
  // surrogate pair among them), a long value in a file, one in UTF-16.
  void writePhoneStore() {
    writeManifest(R"({"a\/b":"x\/y","caf\u00e9":"\ud83d\ude00 \"q\" \\ \n","long":null,"wide":null})");
    writeValueFile("long", std::string(2000, 'z'));
    writeValueFile("wide", std::string("\xFF\xFE" "a\0b\0", 6));
  }

  testing::TemporaryDirectory folder_;
};

// A store that does not exist is empty for list and dump, a clear message
// for get, and no problem for check; no directory is created.
TEST_F(StoreToolTest, MissingStoreIsEmptyAndNothingIsCreated) {
  ToolRun list = store({"list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "");
  ToolRun dump = store({"dump"});
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out, "{}\n");
  ToolRun get = store({"get", "k"});
  EXPECT_EQ(get.status, 1);
  EXPECT_EQ(get.out, "");
  EXPECT_NE(get.err.find("no key \"k\""), std::string::npos) << get.err;
  EXPECT_NE(get.err.find("does not exist"), std::string::npos) << get.err;
  ToolRun check = store({"check"});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_FALSE(std::filesystem::exists(container()));
}

// The phone's store: list gives every key, get decodes the escapes and reads
// the file value, dump leaves the UTF-16 value out with a message, check
// names the UTF-16 file's key and nothing else.
TEST_F(StoreToolTest, StoreWrittenByThePhone) {
  writePhoneStore();
  ToolRun list = store({"list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "a/b\ncaf\xC3\xA9\nlong\nwide\n");

  ToolRun get = store({"get", "long", "a/b", "caf\xC3\xA9"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, std::string(2000, 'z') + "\nx/y\n\xF0\x9F\x98\x80 \"q\" \\ \n\n");

  ToolRun dump = store({"dump"});
  EXPECT_EQ(dump.status, 1);
  boost::json::value parsed = boost::json::parse(dump.out);
  EXPECT_EQ(parsed, (boost::json::object{{"a/b", "x/y"},
                                         {"caf\xC3\xA9", "\xF0\x9F\x98\x80 \"q\" \\ \n"},
                                         {"long", std::string(2000, 'z')}}));
  EXPECT_NE(dump.err.find("\"wide\""), std::string::npos) << dump.err;

  ToolRun check = store({"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, "key \"wide\": value file " + kvformat::valueFileName("wide").value() +
                           " is not UTF-8 but UTF-16 (NSStringEncoding 10)\n");
}

// Lone surrogates, which the phone's writer escapes without a partner: the
// store reads them, but a key or value holding one is not valid UTF-16, so
// check reports each, naming the key; dump writes them back as the same
// escapes (the output stays UTF-8, JSON's own form for them); list and get
// print valid UTF-8, each lone surrogate as U+FFFD, and get takes the key's
// bytes (the generalized UTF-8 form) as its argument. A UTF-16 value file
// holding one is refused for its encoding, as any UTF-16 file.
TEST_F(StoreToolTest, LoneSurrogatesWrittenByThePhone) {
  const std::string leadKey = "k\xED\xA0\x80";    // "k\ud800"
  const std::string trailKey = "f\xED\xB0\x80";   // "f\udc00"
  writeManifest(R"({"k\ud800":"v\udfff","pair":"\ud83d\ude00","f\udc00":null})");
  writeValueFile(trailKey, std::string(1500, 'z'));
  const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
  ToolRun check = store({"check"});
  EXPECT_EQ(check.status, 1) << check.out;
  EXPECT_EQ(check.out,
            "key \"k\\ud800\": the key is not valid UTF-16 (a lone surrogate)\n"
            "key \"k\\ud800\": the value is not valid UTF-16 (a lone surrogate)\n"
            "key \"f\\udc00\": the key is not valid UTF-16 (a lone surrogate)\n");

  ToolRun dump = store({"dump"});
  EXPECT_EQ(dump.status, 0) << dump.err;
  EXPECT_EQ(dump.out, R"({"k\ud800":"v\udfff","pair":")" "\xF0\x9F\x98\x80" R"(","f\udc00":")" +
                          std::string(1500, 'z') + "\"}\n");
  EXPECT_TRUE(isValidUtf8(dump.out));

  ToolRun list = store({"list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "k" + replacement + "\npair\nf" + replacement + "\n");
  EXPECT_TRUE(isValidUtf8(list.out));
  ToolRun get = store({"get", leadKey, trailKey, "pair"});
  EXPECT_EQ(get.status, 0) << get.err;
  EXPECT_EQ(get.out, "v" + replacement + "\n" + std::string(1500, 'z') + "\n\xF0\x9F\x98\x80\n");
  EXPECT_TRUE(isValidUtf8(get.out));
  // A key missing is named by its escape.
  ToolRun missing = store({"get", "m\xED\xA0\x81"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no key \"m\\ud801\""), std::string::npos) << missing.err;
  EXPECT_TRUE(isValidUtf8(missing.err));
  // So is an argument that is not UTF-8 at all, by U+FFFD.
  missing = store({"get", "x\xFFy"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("no key \"x" + replacement + "y\""), std::string::npos) << missing.err;
  EXPECT_TRUE(isValidUtf8(missing.err));

  writeManifest(R"({"k\ud800":"v","wide":null,"f\udc00":null})");
  writeValueFile("wide", std::string("\xFF\xFE" "a\0\x00\xD8", 6));  // "a\ud800" in UTF-16LE
  dump = store({"dump"});
  EXPECT_EQ(dump.status, 1);
  EXPECT_EQ(dump.out, R"({"k\ud800":"v","f\udc00":")" + std::string(1500, 'z') + "\"}\n");
  check = store({"check"});
  EXPECT_EQ(check.out, "key \"k\\ud800\": the key is not valid UTF-16 (a lone surrogate)\n"
                       "key \"wide\": value file " + kvformat::valueFileName("wide").value() +
                           " is not UTF-8 but UTF-16 (NSStringEncoding 10)\n"
                       "key \"f\\udc00\": the key is not valid UTF-16 (a lone surrogate)\n");
}

// check lists every problem with the key or file it concerns.
TEST_F(StoreToolTest, CheckNamesEachProblem) {
  writeManifest(R"({"ok":"v","n":1,"gone":null,"bad":null,"inline":"short"})");
  writeValueFile("bad", "\xC3\x28");
  writeValueFile("inline", "an old file value");  // an inline key's leftover
  writeValueFile("orphan", "nobody's");
  writeStoreFile(primaryStore(), ".manifest.json.tmp-4242-7", "{");
  writeStoreFile(primaryStore(), "notes.txt", "");
  ToolRun check = store({"check"});
  EXPECT_EQ(check.status, 1);
  std::vector<std::string> expected = {
      "key \"n\": the manifest holds a number, neither text nor null",
      "key \"gone\": value file " + kvformat::valueFileName("gone").value() + " is missing",
      "key \"bad\": value file " + kvformat::valueFileName("bad").value() + " is not valid UTF-8",
      "file \"" + kvformat::valueFileName("inline").value() + "\": a value file that no key uses",
      "file \"" + kvformat::valueFileName("orphan").value() + "\": a value file that no key uses",
      "file \".manifest.json.tmp-4242-7\": left over from an interrupted write",
      "file \"notes.txt\": not part of the store",
  };
  for (const std::string& line : expected) EXPECT_NE(check.out.find(line), std::string::npos) << line << "\n" << check.out;
  EXPECT_EQ(std::count(check.out.begin(), check.out.end(), '\n'), static_cast<long>(expected.size())) << check.out;
}

// A truncated manifest: check reports the parser's message; the readers
// refuse with it rather than show an empty store.
TEST_F(StoreToolTest, TruncatedManifest) {
  writeManifest(R"({"a":"b","c":"d)");
  ToolRun check = store({"check"});
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out.rfind("manifest.json: does not parse: ", 0), 0u) << check.out;
  EXPECT_NE(check.out.find("around character"), std::string::npos) << check.out;
  for (const char* command : {"list", "dump"}) {
    ToolRun run = store({command});
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(run.out, "") << command;
    EXPECT_NE(run.err.find("manifest.json: does not parse"), std::string::npos) << run.err;
  }
}

// get prints the values in the order given; a key not stored prints nothing
// on stdout, a message on stderr, and the status is 1, the others printed.
TEST_F(StoreToolTest, GetInOrderAndMissingKeys) {
  writeManifest(R"({"one":"1","two":"2","file":null})");
  writeValueFile("file", std::string(1500, 'f'));
  ToolRun run = store({"get", "two", "nope", "file", "one"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "2\n" + std::string(1500, 'f') + "\n1\n");
  EXPECT_NE(run.err.find("no key \"nope\""), std::string::npos) << run.err;
}

// dump is valid JSON whatever the keys and values hold (quotes, backslashes,
// control characters, slashes, text that is itself JSON, never parsed).
TEST_F(StoreToolTest, DumpEscapesAsJsonRequires) {
  writeManifest(R"({"q\"uote\\back\/slash\u0001\t":"{\"json\":[1,2]}","line\nbreak":"\u001f\r"})");
  ToolRun dump = store({"dump"});
  EXPECT_EQ(dump.status, 0) << dump.err;
  boost::json::value parsed = boost::json::parse(dump.out);
  EXPECT_EQ(parsed, (boost::json::object{{"q\"uote\\back/slash\x01\t", "{\"json\":[1,2]}"},
                                         {"line\nbreak", "\x1f\r"}}));
}

// --legacy reads Documents/KeyValueStore_V1; options stand before or after
// the command's arguments, in either form.
TEST_F(StoreToolTest, LegacyStoreAndOptionPlacement) {
  writeManifest(R"({"k":"primary"})");
  writeStoreFile(legacyStore(), "manifest.json", R"({"k":"legacy"})");
  EXPECT_EQ(store({"get", "k"}).out, "primary\n");
  EXPECT_EQ(store({"--legacy", "get", "k"}).out, "legacy\n");
  ToolRun after = store({"get", "k", "--container=" + container(), "--legacy", "--main-bundle", bundle()}, false);
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, "legacy\n");
  writeStoreFile(legacyStore(), "manifest.json", R"({"-dash":"d"})");
  EXPECT_EQ(store({"--legacy", "--main-bundle", bundle(), "--container", container(), "get", "--", "-dash"}, false).out,
            "d\n");
}

// Bad invocations exit 2 with one line; --help prints the usage.
TEST_F(StoreToolTest, BadArgumentsAndHelp) {
  const std::vector<std::vector<std::string>> bad = {
      {}, {"drop"}, {"list", "extra"}, {"get"}, {"list", "--unknown"}, {"list", "--legacy=yes"},
      {"list", "--container"},
  };
  for (const auto& arguments : bad) {
    ToolRun run = store(arguments, false);
    EXPECT_EQ(run.status, 2) << (arguments.empty() ? "" : arguments[0]);
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  ToolRun noBundle = store({"list", "--main-bundle", folder_ / "nowhere"}, false);
  EXPECT_EQ(noBundle.status, 2);
  ToolRun help = store({"--help"}, false);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: quorin store list|get|dump|check", 0), 0u) << help.out;
}

// While a run holds the container's lock, list reads with one warning line
// and check refuses with status 2.
TEST_F(StoreToolTest, AppRunningOnTheContainer) {
  writeManifest(R"({"k":"v"})");
  std::unique_ptr<FileSystem> fs = newPosixFileSystem();
  Result<ContainerLockAttempt> held = lockContainer(*fs, container(), LockMode::Exclusive);
  ASSERT_TRUE(held.ok());
  ASSERT_NE(held.value().lock, nullptr);
  ToolRun list = store({"list"});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "k\n");
  EXPECT_EQ(std::count(list.err.begin(), list.err.end(), '\n'), 1) << list.err;
  EXPECT_NE(list.err.find("an app runs on the container"), std::string::npos) << list.err;
  ToolRun check = store({"check"});
  EXPECT_EQ(check.status, 2) << check.err;
  held.value().lock.reset();
  ToolRun after = store({"check"});
  EXPECT_EQ(after.status, 0) << after.out << after.err;
}

}  // namespace
}  // namespace quorin
