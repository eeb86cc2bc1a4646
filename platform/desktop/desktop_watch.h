#pragma once

#include <chrono>
#include <memory>

#include "platform/desktop/color_scheme_portal.h"
#include "platform/desktop/desktop_state.h"
#include "platform/desktop/login_session.h"

namespace quorin {

// Keeps a DesktopState up to date from the desktop: the colour scheme from
// the settings portal (unless the launch fixed it) and the lock state from
// the login session. Where a service is missing its value stays as it is
// (light, active) and one info line says why. Main thread only.
class DesktopWatch {
 public:
  // `portal` is null when the colour scheme is fixed (--appearance): the
  // state's scheme is then never changed. Both services start at once; the
  // portal is read (for the launch) and followed.
  DesktopWatch(DesktopState& state, std::unique_ptr<ColorSchemePortal> portal,
               std::unique_ptr<LoginSession> session);
  ~DesktopWatch();
  DesktopWatch(const DesktopWatch&) = delete;
  DesktopWatch& operator=(const DesktopWatch&) = delete;

  // True once the portal's first answer (or its absence) is known, and
  // always with a fixed scheme.
  bool launchSchemeKnown() const { return launchSchemeKnown_; }
  // Dispatches the main context's sources until launchSchemeKnown() or
  // `limit` has passed: the launch needs the scheme for the root view's
  // background. Returns launchSchemeKnown(). An answer that comes later is
  // taken as a change.
  bool awaitLaunchScheme(std::chrono::milliseconds limit);

 private:
  DesktopState& state_;
  std::unique_ptr<ColorSchemePortal> portal_;
  std::unique_ptr<LoginSession> session_;
  bool launchSchemeKnown_ = false;
};

// The watch of the running app: the portal on the session bus and logind's
// session of XDG_SESSION_ID (else of this process) on the system bus.
std::unique_ptr<DesktopWatch> newDesktopWatch(DesktopState& state, bool schemeFixed);

}  // namespace quorin
