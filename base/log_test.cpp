#include "base/log.h"
#include "testing/log_capture.h"

#include <string>
#include <vector>

#include <glog/logging.h>
#include <gtest/gtest.h>

namespace quorin {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initializeLogging("log_test");
    savedVerbosity = FLAGS_v;
  }
  void TearDown() override { FLAGS_v = savedVerbosity; }
  int savedVerbosity = 0;
};

// Each level reaches glog's stderr output with its severity letter.
TEST_F(LogTest, LevelsMapToGlogSeverities) {
  const std::pair<LogLevel, char> table[] = {
      {LogLevel::Error, 'E'}, {LogLevel::Warning, 'W'}, {LogLevel::Info, 'I'}};
  for (const auto& [level, letter] : table) {
    CaptureStderr();
    logMessage(level, "message at a level");
    std::string out = GetCapturedStderr();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0], letter) << out;
    EXPECT_NE(out.find("] message at a level"), std::string::npos) << out;
  }
}

// The lowest level is written only with verbose logging, as INFO with a prefix.
TEST_F(LogTest, TraceNeedsVerboseLogging) {
  FLAGS_v = 0;
  CaptureStderr();
  logMessage(LogLevel::Trace, "quiet detail");
  EXPECT_EQ(GetCapturedStderr(), "");

  FLAGS_v = 1;
  CaptureStderr();
  logMessage(LogLevel::Trace, "loud detail");
  std::string out = GetCapturedStderr();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0], 'I');
  EXPECT_NE(out.find("] [trace] loud detail"), std::string::npos) << out;
}

// A system-log line is one line on stderr with the process name first.
TEST_F(LogTest, SystemLogIsOneLineWithProcessName) {
  CaptureStderr();
  systemLog("could not do a thing");
  EXPECT_EQ(GetCapturedStderr(), std::string(program_invocation_short_name) + ": could not do a thing\n");
}

// While a capture lives every line goes to its sink (and nowhere else); afterwards output resumes.
TEST_F(LogTest, CaptureTakesEveryLine) {
  std::vector<std::tuple<LogLevel, bool, std::string>> seen;
  CaptureStderr();
  {
    testing::ScopedLogCapture capture([&](LogLevel level, bool isSystemLog, std::string_view message) {
      seen.emplace_back(level, isSystemLog, std::string(message));
    });
    logMessage(LogLevel::Warning, "w");
    logMessage(LogLevel::Trace, "t");
    systemLog("s");
  }
  EXPECT_EQ(GetCapturedStderr(), "");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_tuple(LogLevel::Warning, false, std::string("w")));
  EXPECT_EQ(seen[1], std::make_tuple(LogLevel::Trace, false, std::string("t")));
  EXPECT_EQ(seen[2], std::make_tuple(LogLevel::Info, true, std::string("s")));

  CaptureStderr();
  logMessage(LogLevel::Error, "after");
  EXPECT_NE(GetCapturedStderr().find("] after"), std::string::npos);
}

}  // namespace
}  // namespace quorin
