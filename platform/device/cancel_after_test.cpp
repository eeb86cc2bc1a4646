// The deadline guard: a blocking GIO call given its cancellable ends when the
// limit passes, and a guard that goes first cancels nothing.

#include "platform/device/cancel_after.h"

#include <gio/gunixinputstream.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

namespace quorin {
namespace {

using namespace std::chrono_literals;

// A read from a pipe that nobody writes to blocks until it is cancelled.
TEST(CancelAfterTest, EndsABlockedCallWhenTheLimitPasses) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  g_autoptr(GInputStream) stream = g_unix_input_stream_new(fds[0], TRUE);
  char byte = 0;
  g_autoptr(GError) error = nullptr;
  const auto started = std::chrono::steady_clock::now();
  gssize read = 0;
  bool expired = false;
  {
    CancelAfter deadline(50ms);
    read = g_input_stream_read(stream, &byte, 1, deadline.cancellable(), &error);
    expired = deadline.expired();
  }
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(read, -1);
  EXPECT_TRUE(g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) << (error ? error->message : "no error");
  EXPECT_TRUE(expired);
  EXPECT_GE(waited, 50ms);
  close(fds[1]);
}

// A call that ends in time is not cancelled, during the call or after it.
TEST(CancelAfterTest, AGuardThatGoesFirstCancelsNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  g_autoptr(GInputStream) stream = g_unix_input_stream_new(fds[0], TRUE);
  char byte = 0;
  g_autoptr(GError) error = nullptr;
  g_autoptr(GCancellable) kept = nullptr;
  {
    CancelAfter deadline(10s);
    kept = G_CANCELLABLE(g_object_ref(deadline.cancellable()));
    EXPECT_EQ(g_input_stream_read(stream, &byte, 1, deadline.cancellable(), &error), 1);
    EXPECT_FALSE(deadline.expired());
  }
  EXPECT_EQ(byte, 'x');
  EXPECT_FALSE(g_cancellable_is_cancelled(kept)) << "the guard's end is not a cancellation";
  close(fds[1]);
}

}  // namespace
}  // namespace quorin
