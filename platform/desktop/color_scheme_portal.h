#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop/desktop_state.h"

namespace quorin {

// The desktop's settings portal, as far as the colour scheme goes: the
// setting "color-scheme" of the namespace "org.freedesktop.appearance"
// (1 is dark; any other value, 0 "no preference" and 2 "light" among them,
// is light). Main thread only; every callback runs on the main run loop.
// Destroying the portal drops callbacks not yet called.
class ColorSchemePortal {
 public:
  ColorSchemePortal() = default;
  ColorSchemePortal(const ColorSchemePortal&) = delete;
  ColorSchemePortal& operator=(const ColorSchemePortal&) = delete;
  virtual ~ColorSchemePortal() = default;

  // Reads the setting once. `done` is called once: with the scheme, or with
  // nothing and the reason when no portal answers (no session bus, no
  // portal, no such setting).
  using ReadCallback = std::function<void(std::optional<ColorScheme> scheme, const std::string& whyNot)>;
  virtual void read(ReadCallback done) = 0;
  // From now on `changed` is called at each change of the setting the
  // portal announces (its value then, which may be the value before).
  virtual void watch(std::function<void(ColorScheme)> changed) = 0;
};

// The portal on the session bus: org.freedesktop.portal.Desktop at
// /org/freedesktop/portal/desktop, interface org.freedesktop.portal.Settings.
// A read sends ReadOne and Read together (a portal that has only Read
// answers ReadOne with an error), so that it costs one round trip either
// way, and takes ReadOne's answer where there is one. The connection is made
// asynchronously at creation; calls wait for it.
std::unique_ptr<ColorSchemePortal> newDesktopColorSchemePortal();

}  // namespace quorin
