#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

namespace quorin {

// The login manager's view of the session the app runs in, as far as its
// lock goes. Main thread only; every callback runs on the main run loop.
// Destroying it drops callbacks not yet called.
class LoginSession {
 public:
  LoginSession() = default;
  LoginSession(const LoginSession&) = delete;
  LoginSession& operator=(const LoginSession&) = delete;
  virtual ~LoginSession() = default;

  // Finds the session and follows its lock: `locked` is called with the
  // state read at the start and again at each change the manager announces.
  // When there is no session to follow (no system bus, no login manager, no
  // session of this process) `unavailable` is called once with the reason,
  // and nothing after it. Called once.
  virtual void follow(std::function<void(bool locked)> locked,
                      std::function<void(const std::string& whyNot)> unavailable) = 0;
};

// logind on the system bus (org.freedesktop.login1): the session is
// `sessionId`'s (Manager.GetSession; the launch's XDG_SESSION_ID) when there
// is one, else the session of the process `pid` (Manager.GetSessionByPID);
// its lock is the session's LockedHint property, followed through
// PropertiesChanged (subscribed before the first read, so no change falls
// between the two).
std::unique_ptr<LoginSession> newLogindSession(std::optional<std::string> sessionId, pid_t pid);

}  // namespace quorin
