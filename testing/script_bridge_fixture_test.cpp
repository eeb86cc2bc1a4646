// The bridge fixture's own guarantees, which the bridge's tests rely on.
#include "testing/script_bridge_fixture.h"

#include <gtest/gtest.h>

#include <chrono>

namespace quorin::script::testing {
namespace {

// Reports that do not come by the deadline end the test with a failure; the
// caller never gets fewer than it asked for (a test reads the last one or
// indexes them, which would read past the end of a short result).
TEST_F(ScriptBridgeTest, MissingReportsAreAFailureNotAShortResult) {
  start("");
  EXPECT_THROW(gProbe.waitFor(1, std::chrono::milliseconds(50)), ReportsMissing);

  bridge_.reset();
  start("report('only one');");
  EXPECT_EQ(gProbe.waitFor(1).size(), 1u);
  try {
    gProbe.waitFor(2, std::chrono::milliseconds(100));
    ADD_FAILURE() << "waitFor returned with one report of two";
  } catch (const ReportsMissing& missing) {
    EXPECT_STREQ(missing.what(), "the script sent 1 of 2 reports within 100 ms");
  }
}

}  // namespace
}  // namespace quorin::script::testing
