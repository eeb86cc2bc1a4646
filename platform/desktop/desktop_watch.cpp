/*
 * Feeds a DesktopState from a colour-scheme portal and a login session: the portal's first read
 * and its changes set the scheme, lock changes set the lifecycle state, and missing services are
 * logged. awaitLaunchScheme runs the main loop until the first read answers or the limit passes.
 */
#include "platform/desktop/desktop_watch.h"

#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "base/log.h"
#include "base/run_loop.h"

namespace quorin {

DesktopWatch::DesktopWatch(DesktopState& state, std::unique_ptr<ColorSchemePortal> portal,
                           std::unique_ptr<LoginSession> session)
    : state_(state), portal_(std::move(portal)), session_(std::move(session)) {
  assertMainThread();
  if (portal_) {
    // Followed before the read, so that no change falls between the two.
    portal_->watch([this](ColorScheme scheme) { state_.setColorScheme(scheme); });
    portal_->read([this](std::optional<ColorScheme> scheme, const std::string& whyNot) {
      // Set whether or not a scheme came, so a failed read also ends awaitLaunchScheme.
      launchSchemeKnown_ = true;
      if (scheme) {
        state_.setColorScheme(*scheme);
      } else {
        logMessage(LogLevel::Info, "No colour-scheme setting from the desktop (" + whyNot + "): light");
      }
    });
  } else {
    // Without a portal the state's launch scheme stands and is known now.
    launchSchemeKnown_ = true;
  }
  if (session_) {
    session_->follow(
        [this](bool locked) { state_.setLifecycleState(locked ? LifecycleState::Background : LifecycleState::Active); },
        [](const std::string& whyNot) {
          logMessage(LogLevel::Info, "The session's lock is not followed (" + whyNot + "): the app stays active");
        });
  }
}

DesktopWatch::~DesktopWatch() = default;

bool DesktopWatch::awaitLaunchScheme(std::chrono::milliseconds limit) {
  return MainRunLoop::shared().runUntil([this] { return launchSchemeKnown_; }, limit);
}

std::unique_ptr<DesktopWatch> newDesktopWatch(DesktopState& state, bool schemeFixed) {
  // An unset XDG_SESSION_ID leaves the session to be found by this process's id.
  const char* sessionId = std::getenv("XDG_SESSION_ID");
  return std::make_unique<DesktopWatch>(
      state, schemeFixed ? nullptr : newDesktopColorSchemePortal(),
      newLogindSession(sessionId != nullptr ? std::optional<std::string>(sessionId) : std::nullopt, ::getpid()));
}

}  // namespace quorin
