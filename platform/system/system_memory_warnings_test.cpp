#include "platform/system/system_memory_warnings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/log.h"
#include "base/notification_hub.h"
#include "base/run_loop.h"
#include "modules/key_value_store/kv_store.h"
#include "testing/bus_name_owner.h"
#include "testing/dbus_mock.h"
#include "testing/kv_store_fixture.h"
#include "testing/log_capture.h"
#include "testing/main_loop.h"
#include "testing/system_test_support.h"

namespace quorin {
namespace {

using testing::DbusMock;
using testing::TestBus;

constexpr char kService[] = "org.freedesktop.LowMemoryMonitor";
constexpr char kPath[] = "/org/freedesktop/LowMemoryMonitor";

// Records the info lines logged while it lives.
class InfoLines {
 public:
  InfoLines()
      : capture_([this](LogLevel level, bool, std::string_view message) {
          if (level == LogLevel::Info) lines.emplace_back(message);
        }) {}
  std::vector<std::string> lines;

 private:
  testing::ScopedLogCapture capture_;
};

// Counts the memory-warning notifications posted while it lives.
class MemoryWarningCounter {
 public:
  explicit MemoryWarningCounter(NotificationHub& hub)
      : hub_(hub), id_(hub.addObserver(std::string(kMemoryWarningNotification), [this] { ++count; })) {}
  ~MemoryWarningCounter() { hub_.removeObserver(id_); }
  int count = 0;

 private:
  NotificationHub& hub_;
  NotificationHub::ObserverId id_;
};

// The low-memory monitor's warning, at any level, is posted as the memory
// warning on the main thread with its trace record, and the store's value
// cache is emptied; the service being there, nothing is logged.
TEST(SystemMemoryWarningsTest, ServiceWarningIsDelivered) {
  QUORIN_REQUIRE_BUS(TestBus::kSystem);
  Result<std::unique_ptr<DbusMock>> started = DbusMock::start(TestBus::kSystem, "low_memory_monitor", kService, "");
  ASSERT_TRUE(started) << started.error().localizedDescription;
  std::unique_ptr<DbusMock> service = std::move(started).value();
  std::string error;
  testing::TraceCapture trace;
  InfoLines infos;
  NotificationHub hub;
  MemoryWarningCounter warnings(hub);
  auto store = testing::newStoreVariantState(&hub);
  std::unique_ptr<SystemMemoryWarnings> listening = SystemMemoryWarnings::start(hub);

  // GIO's monitor reaches the service in the background: the first warning
  // is repeated until it is heard.
  for (int level : {50, 100, 255}) {
    store->valueCache().put("key", "cached", 6);
    const int before = warnings.count;
    bool heard = false;
    for (int attempt = 0; attempt < 100 && !heard; ++attempt) {
      g_autoptr(GVariant) reply = service->callMock(kPath, "EmitWarning", g_variant_new("(y)", level), &error);
      ASSERT_NE(reply, nullptr) << error;
      heard = testing::runMainLoopUntil([&] { return warnings.count > before; },
                                                       std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(heard) << "level " << level << ": " << error;
    EXPECT_EQ(store->valueCache().size(), 0u) << "level " << level;
  }
  EXPECT_GE(warnings.count, 3);
  std::vector<boost::json::object> records = trace.records();
  ASSERT_EQ(records.size(), static_cast<size_t>(warnings.count));
  for (const boost::json::object& record : records) {
    EXPECT_EQ(record, (boost::json::object{{"op", "memoryWarning"}, {"source", "system"}}));
  }
  EXPECT_TRUE(infos.lines.empty()) << infos.lines.front();
}

// With nothing owning the service's name, one info line says the warnings are not heard.
TEST(SystemMemoryWarningsTest, NoServiceLogsOnce) {
  QUORIN_REQUIRE_BUS(TestBus::kSystem);
  ASSERT_TRUE(testing::waitUntilBusNameIsFree(TestBus::kSystem, kService));
  InfoLines infos;
  NotificationHub hub;
  std::unique_ptr<SystemMemoryWarnings> listening = SystemMemoryWarnings::start(hub);
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return !infos.lines.empty(); }));
  ASSERT_EQ(infos.lines.size(), 1u);
  EXPECT_NE(infos.lines[0].find(kService), std::string::npos) << infos.lines[0];
}

}  // namespace
}  // namespace quorin
