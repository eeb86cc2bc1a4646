// System thread names made from queue labels, and the name the kernel shows.
#include "base/thread_name.h"

#include <gtest/gtest.h>

#include <thread>

#include "testing/thread_names.h"

namespace quorin {
namespace {

// Short labels stay whole; long ones lose leading dotted parts, then their end.
TEST(ThreadNameTest, NameFromLabel) {
  struct Case {
    const char* label;
    const char* name;
  } const kCases[] = {
      {"script", "script"},
      {"", ""},
      {"quorin.Linking", "quorin.Linking"},                // 14 bytes: fits
      {"exactly15bytes!", "exactly15bytes!"},
      {"quorin.KeyValueStoreQueue", "KeyValueStoreQu"},   // last part too long: cut
      {"com.quorin.DeviceFacts", "DeviceFacts"},
      {"quorin.PushNotifications", "PushNotificatio"},
      {"a.b.c.d.e.f.g.h.i", "b.c.d.e.f.g.h.i"},           // drops only what it must
      {"trailing.dot.label.", "dot.label."},
      {"nodotsinthislonglabel", "nodotsinthislon"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(systemThreadName(c.label), c.name) << c.label;
    EXPECT_LE(systemThreadName(c.label).size(), kMaxThreadNameLength);
  }
}

// The name set is the one the kernel reports for the thread (what top -H and
// a debugger show), read back both ways.
TEST(ThreadNameTest, KernelShowsTheName) {
  std::string viaPthread;
  std::string viaProc;
  std::thread([&] {
    nameCurrentThread("quorin.KeyValueStoreQueue");
    viaPthread = testing::currentThreadName();
    viaProc = testing::threadNameFromProc(testing::currentKernelThreadId());
  }).join();
  EXPECT_EQ(viaPthread, "KeyValueStoreQu");
  EXPECT_EQ(viaProc, "KeyValueStoreQu");
}

}  // namespace
}  // namespace quorin
