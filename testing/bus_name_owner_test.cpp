#include "testing/bus_name_owner.h"

#include <gtest/gtest.h>

namespace quorin::testing {
namespace {

// A mock's name is owned while it runs and free soon after it has stopped.
TEST(BusNameOwnerTest, OwnedWhileTheMockRuns) {
  QUORIN_REQUIRE_BUS(TestBus::kSession);
  const std::string name = "org.quorin.OwnerProbe";
  EXPECT_FALSE(busNameHasOwner(TestBus::kSession, name));
  Result<std::unique_ptr<DbusMock>> started =
      DbusMock::startObject(TestBus::kSession, name, "/org/quorin/Probe", "org.quorin.Probe");
  ASSERT_TRUE(started) << started.error().localizedDescription;
  std::unique_ptr<DbusMock> mock = std::move(started).value();
  EXPECT_TRUE(busNameHasOwner(TestBus::kSession, name));
  EXPECT_FALSE(busNameHasOwner(TestBus::kSystem, name)) << "the other bus is another namespace";
  mock.reset();
  EXPECT_TRUE(waitUntilBusNameIsFree(TestBus::kSession, name));
}

}  // namespace
}  // namespace quorin::testing
