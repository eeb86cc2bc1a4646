#pragma once

#include <atomic>
#include <string_view>

namespace quorin {

class NotificationHub;

// The desktop's colour-scheme setting as the script sees it.
enum class ColorScheme { Light, Dark };
// The app's state as the script sees it: "background" while the session is
// locked.
enum class LifecycleState { Active, Background };

std::string_view colorSchemeName(ColorScheme scheme);        // "light" | "dark"
std::string_view lifecycleStateName(LifecycleState state);   // "active" | "background"

// Posted on the state's hub after the value changed.
inline constexpr std::string_view kColorSchemeDidChangeNotification = "QuorinColorSchemeDidChangeNotification";
inline constexpr std::string_view kLifecycleStateDidChangeNotification =
    "QuorinLifecycleStateDidChangeNotification";

// What the desktop says about the session the app runs in, kept for the
// script's modules: the colour scheme and the lock state. The desktop's
// watchers set the values (DesktopWatch, on the main thread); modules read
// them and observe the notifications above. Every method may be called from
// any thread. A set that leaves a value as it was posts nothing; an observer
// reads the value when it is called, so two quick changes may reach it as
// one.
class DesktopState {
 public:
  // Posts its notifications on `hub`, which outlives it.
  DesktopState(NotificationHub& hub, ColorScheme launchScheme) : hub_(hub), colorScheme_(launchScheme) {}
  DesktopState(const DesktopState&) = delete;
  DesktopState& operator=(const DesktopState&) = delete;

  ColorScheme colorScheme() const { return colorScheme_.load(); }
  LifecycleState lifecycleState() const { return lifecycleState_.load(); }
  // Where the changes are posted.
  NotificationHub& hub() const { return hub_; }

  void setColorScheme(ColorScheme scheme);
  void setLifecycleState(LifecycleState state);

 private:
  NotificationHub& hub_;
  std::atomic<ColorScheme> colorScheme_;
  std::atomic<LifecycleState> lifecycleState_{LifecycleState::Active};
};

}  // namespace quorin
