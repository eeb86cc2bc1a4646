/*
 * Names the two enums for the script and stores changes to the state, posting a notification only
 * when a stored value actually changes.
 */
#include "platform/desktop/desktop_state.h"

#include "base/notification_hub.h"

namespace quorin {

std::string_view colorSchemeName(ColorScheme scheme) { return scheme == ColorScheme::Dark ? "dark" : "light"; }

std::string_view lifecycleStateName(LifecycleState state) {
  return state == LifecycleState::Background ? "background" : "active";
}

void DesktopState::setColorScheme(ColorScheme scheme) {
  // exchange returns the previous value atomically, so two threads setting the same value post
  // once.
  if (colorScheme_.exchange(scheme) != scheme) hub_.post(kColorSchemeDidChangeNotification);
}

void DesktopState::setLifecycleState(LifecycleState state) {
  if (lifecycleState_.exchange(state) != state) {
    hub_.post(kLifecycleStateDidChangeNotification);
  }
}

}  // namespace quorin
