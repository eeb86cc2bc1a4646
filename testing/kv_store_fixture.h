#pragma once

// The fixture of the key-value store's tests: a store in a fresh directory
// over a fault-injecting file system, with a variant state of its own whose
// queue is the test's thread, and the log captured.

#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "base/log.h"
#include "base/mutex.h"
#include "modules/key_value_store/kv_store.h"
#include "modules/key_value_store/kv_store_format.h"
#include "modules/key_value_store/kv_store_module.h"
#include "testing/caller_thread_queue.h"
#include "testing/fault_injecting_file_system.h"
#include "testing/file_contents.h"
#include "testing/log_capture.h"
#include "testing/temporary_directory.h"

namespace quorin::testing {

inline boost::json::array list(std::string_view text) { return boost::json::parse(text).as_array(); }

// The argument list of a call with one [key, value] entry. (Not a braced
// list around one array: clang reads that as a copy of the inner array.)
inline boost::json::array oneEntry(std::string_view key, std::string_view value) {
  boost::json::array entries;
  entries.emplace_back(boost::json::array{key, value});
  return entries;
}

inline void put(const std::string& path, std::string_view data) {
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A variant state of its own (a serial queue with its own thread, a cache,
// flags), as a second process would have: tests take one each so that they
// share no cache or flag.
// The memory warnings posted on `memoryWarnings` (when given) empty its cache.
inline std::shared_ptr<StoreVariantState> newStoreVariantState(NotificationHub* memoryWarnings = nullptr) {
  return std::make_shared<StoreVariantState>(newSerialQueue(std::string(kStoreQueueLabel)), memoryWarnings);
}

// Runs `queue` to its end: every task posted before has run, so every store
// call posted before has been answered (and is no longer counted as queued).
inline void settleQueue(TaskQueue& queue) {
  std::promise<void> drained;
  queue.post([&drained] { drained.set_value(); });
  drained.get_future().wait();
}

struct LogLine {
  LogLevel level;
  bool isSystemLog;
  std::string message;
};

// A store in a fresh directory, over a fault-injecting file system, with a
// variant state of its own and the log captured.
class KvStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(root.path().empty()); }

  std::unique_ptr<ScriptKeyValueStore> makeStore(StoreVariant variant = StoreVariant::Legacy,
                                                 bool excludedFromBackup = true) {
    StoreOptions options;
    options.variant = variant;
    options.directory = directory;
    options.excludedFromBackup = excludedFromBackup;
    return std::make_unique<ScriptKeyValueStore>(std::move(options), faulty, state);
  }

  // A legacy store over `fs` with a variant state of its own, as a process
  // that starts afresh has.
  static std::unique_ptr<ScriptKeyValueStore> freshStore(FileSystem& fs, const std::string& storeDirectory) {
    StoreOptions options;
    options.variant = StoreVariant::Legacy;
    options.directory = storeDirectory;
    return std::make_unique<ScriptKeyValueStore>(
        std::move(options), fs, std::make_shared<StoreVariantState>(std::make_unique<CallerThreadQueue>()));
  }

  std::string manifestPath() const { return directory + "/manifest.json"; }
  std::string valuePath(std::string_view key) const { return directory + "/" + kvformat::valueFileName(key).value(); }
  boost::json::object manifestOnDisk() const { return boost::json::parse(slurp(manifestPath())).as_object(); }
  int manifestWrites() const { return faulty.callCount(FsOp::Rename, "/manifest.json"); }

  std::vector<LogLine> logs() {
    MutexLock lock(logMutex);
    return logLines;
  }
  bool logged(LogLevel level, std::string_view prefix) {
    for (const LogLine& line : logs()) {
      if (!line.isSystemLog && line.level == level && line.message.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // [errors...] of a setMany-style reply, or an empty list when it was null.
  static boost::json::array errorsOf(const boost::json::array& reply) {
    return reply.at(0).is_null() ? boost::json::array() : reply.at(0).as_array();
  }
  // The value getMany gives for one key, as JSON (a string or null).
  boost::json::value get(ScriptKeyValueStore& store, std::string_view key) {
    boost::json::array reply = store.getMany(boost::json::array{boost::json::string(key)});
    return reply.at(1).as_array().at(0).as_array().at(1);
  }

  TemporaryDirectory root;
  std::string directory = root / "Library/Application Support/app.id/KeyValueStore_V1";
  std::unique_ptr<FileSystem> posix = newPosixFileSystem();
  FaultInjectingFileSystem faulty{*posix};
  // The process's notifications as the store sees them (the memory warning).
  NotificationHub hub;
  std::shared_ptr<StoreVariantState> state =
      std::make_shared<StoreVariantState>(std::make_unique<CallerThreadQueue>(), &hub);
  Mutex logMutex;
  std::vector<LogLine> logLines GUARDED_BY(logMutex);
  ScopedLogCapture capture{[this](LogLevel level, bool isSystemLog, std::string_view message) {
    MutexLock lock(logMutex);
    logLines.push_back({level, isSystemLog, std::string(message)});
  }};
};

// True when the record's "message" begins with `prefix`.
inline bool startsWith(const boost::json::value& record, std::string_view prefix) {
  return record.at("message").as_string().subview().substr(0, prefix.size()) == prefix;
}

inline std::string repeat(std::string_view unit, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += unit;
  return text;
}

}  // namespace quorin::testing
