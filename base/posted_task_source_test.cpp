// The posted-task source on a context of the test's own: how much one
// dispatch runs, the hold, and taking the queue unrun.
#include "base/posted_task_source.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace quorin {
namespace {

class PostedTaskSourceTest : public ::testing::Test {
 protected:
  ~PostedTaskSourceTest() override { g_main_context_unref(context_); }
  GMainContext* context_ = g_main_context_new();
};

struct BatchCase {
  const char* name;
  PostedTaskSource::Batch batch;
  // After one iteration: tasks run of the three queued (the first posts a fourth).
  size_t ranInFirstIteration;
};

void PrintTo(const BatchCase& batch, std::ostream* out) { *out << batch.name; }

class PostedTaskSourceBatchTest : public PostedTaskSourceTest, public ::testing::WithParamInterface<BatchCase> {};

// One runs a task per dispatch; Queued runs what was queued when the
// dispatch began, and what those tasks post waits for the next one.
TEST_P(PostedTaskSourceBatchTest, OneIterationRunsItsBatchInOrder) {
  std::vector<int> ran;
  {
    PostedTaskSource tasks(context_, "test tasks", GetParam().batch, [](Task task) { task(); });
    tasks.post([&] {
      ran.push_back(1);
      tasks.post([&] { ran.push_back(4); });
    });
    tasks.post([&] { ran.push_back(2); });
    tasks.post([&] { ran.push_back(3); });
    ASSERT_TRUE(g_main_context_iteration(context_, FALSE));
    EXPECT_EQ(ran.size(), GetParam().ranInFirstIteration);
    while (!tasks.empty()) g_main_context_iteration(context_, FALSE);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  }
  // Nothing left ready once the source is gone.
  EXPECT_FALSE(g_main_context_iteration(context_, FALSE));
}

INSTANTIATE_TEST_SUITE_P(Batches, PostedTaskSourceBatchTest,
                         ::testing::Values(BatchCase{"One", PostedTaskSource::Batch::One, 1},
                                           BatchCase{"Queued", PostedTaskSource::Batch::Queued, 3}),
                         [](const ::testing::TestParamInfo<BatchCase>& param) { return param.param.name; });

// While held, a dispatch runs nothing and the tasks wait; released, they run.
TEST_F(PostedTaskSourceTest, HeldRunsNothingUntilReleased) {
  bool held = true;
  int ran = 0;
  PostedTaskSource tasks(
      context_, "test tasks", PostedTaskSource::Batch::One, [](Task task) { task(); }, [&] { return held; });
  tasks.post([&] { ++ran; });
  for (int i = 0; i < 3; ++i) g_main_context_iteration(context_, FALSE);
  EXPECT_EQ(ran, 0);
  EXPECT_FALSE(tasks.empty());
  held = false;
  g_main_context_iteration(context_, FALSE);
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(tasks.empty());
}

// takeAll hands the queue over unrun and leaves the source idle; a later
// post makes it ready again.
TEST_F(PostedTaskSourceTest, TakeAllLeavesNothingToRun) {
  std::vector<std::string> ran;
  PostedTaskSource tasks(context_, "test tasks", PostedTaskSource::Batch::One, [](Task task) { task(); });
  tasks.post([&] { ran.push_back("taken"); });
  tasks.post([&] { ran.push_back("taken"); });
  EXPECT_EQ(tasks.takeAll().size(), 2u);
  EXPECT_TRUE(tasks.empty());
  EXPECT_FALSE(g_main_context_iteration(context_, FALSE));
  tasks.post([&] { ran.push_back("later"); });
  EXPECT_TRUE(g_main_context_iteration(context_, FALSE));
  EXPECT_EQ(ran, (std::vector<std::string>{"later"}));
}

}  // namespace
}  // namespace quorin
