#include "platform/desktop/desktop_watch.h"

#include <gtest/gtest.h>

#include "base/notification_hub.h"
#include "base/run_loop.h"
#include "testing/desktop_fakes.h"

namespace quorin {
namespace {

using testing::FakeColorSchemePortal;
using testing::FakeLoginSession;

// Counts the posts of one notification while it lives.
class NotificationCounter {
 public:
  NotificationCounter(NotificationHub& hub, std::string_view name)
      : hub_(hub), id_(hub.addObserver(std::string(name), [this] { ++count; })) {}
  ~NotificationCounter() { hub_.removeObserver(id_); }
  int count = 0;

 private:
  NotificationHub& hub_;
  NotificationHub::ObserverId id_;
};

struct Watched {
  NotificationHub hub;
  DesktopState state{hub, ColorScheme::Light};
  FakeColorSchemePortal* portal = nullptr;
  FakeLoginSession* session = nullptr;
  std::unique_ptr<DesktopWatch> watch;

  explicit Watched(bool fixed, ColorScheme launch = ColorScheme::Light) : state(hub, launch) {
    auto fakePortal = fixed ? nullptr : std::make_unique<FakeColorSchemePortal>();
    auto fakeSession = std::make_unique<FakeLoginSession>();
    portal = fakePortal.get();
    session = fakeSession.get();
    watch = std::make_unique<DesktopWatch>(state, std::move(fakePortal), std::move(fakeSession));
  }
};

// The portal's first answer decides the launch scheme: dark, light, or light when there is no portal.
TEST(DesktopWatchTest, PortalAnswerDecidesTheLaunchScheme) {
  const struct {
    std::optional<ColorScheme> answer;
    ColorScheme expected;
  } cases[] = {{ColorScheme::Dark, ColorScheme::Dark}, {ColorScheme::Light, ColorScheme::Light},
               {std::nullopt, ColorScheme::Light}};
  for (const auto& c : cases) {
    Watched watched(false);
    EXPECT_FALSE(watched.watch->launchSchemeKnown());
    ASSERT_EQ(watched.portal->pendingReads(), 1u);
    watched.portal->answerRead(c.answer);
    EXPECT_TRUE(watched.watch->launchSchemeKnown());
    EXPECT_TRUE(watched.watch->awaitLaunchScheme(std::chrono::milliseconds(0)));
    EXPECT_EQ(watched.state.colorScheme(), c.expected) << colorSchemeName(c.expected);
  }
}

// A fixed scheme (--appearance) asks no portal and is known at once.
TEST(DesktopWatchTest, FixedSchemeIsKnownAtOnce) {
  Watched watched(true, ColorScheme::Dark);
  EXPECT_TRUE(watched.watch->launchSchemeKnown());
  EXPECT_EQ(watched.state.colorScheme(), ColorScheme::Dark);
}

// A portal that does not answer in time leaves the launch light; its late answer and later
// announcements are changes, each posted once, and an announcement of the same value posts nothing.
TEST(DesktopWatchTest, LateAnswerAndAnnouncementsAreChanges) {
  Watched watched(false);
  NotificationCounter changes(watched.hub, kColorSchemeDidChangeNotification);
  EXPECT_FALSE(watched.watch->awaitLaunchScheme(std::chrono::milliseconds(20)));
  EXPECT_EQ(watched.state.colorScheme(), ColorScheme::Light);
  watched.portal->answerRead(ColorScheme::Dark);
  EXPECT_EQ(watched.state.colorScheme(), ColorScheme::Dark);
  watched.portal->announce(ColorScheme::Dark);
  EXPECT_EQ(changes.count, 1);
  watched.portal->announce(ColorScheme::Light);
  EXPECT_EQ(watched.state.colorScheme(), ColorScheme::Light);
  EXPECT_EQ(changes.count, 2);
}

// The awaited answer may come through the main context (as a bus answer does).
TEST(DesktopWatchTest, AwaitDispatchesTheMainContext) {
  Watched watched(false);
  MainRunLoop::shared().post([&watched] { watched.portal->answerRead(ColorScheme::Dark); });
  EXPECT_TRUE(watched.watch->awaitLaunchScheme(std::chrono::seconds(5)));
  EXPECT_EQ(watched.state.colorScheme(), ColorScheme::Dark);
}

// Locked is background, unlocked active; a repeated value posts nothing.
TEST(DesktopWatchTest, SessionLockIsTheLifecycleState) {
  Watched watched(true);
  NotificationCounter changes(watched.hub, kLifecycleStateDidChangeNotification);
  EXPECT_EQ(watched.session->follows(), 1);
  EXPECT_EQ(watched.state.lifecycleState(), LifecycleState::Active);
  watched.session->setLocked(false);
  EXPECT_EQ(changes.count, 0);
  watched.session->setLocked(true);
  EXPECT_EQ(watched.state.lifecycleState(), LifecycleState::Background);
  watched.session->setLocked(true);
  EXPECT_EQ(changes.count, 1);
  watched.session->setLocked(false);
  EXPECT_EQ(watched.state.lifecycleState(), LifecycleState::Active);
  EXPECT_EQ(changes.count, 2);
}

}  // namespace
}  // namespace quorin
