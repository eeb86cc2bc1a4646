#pragma once

#include <string>
#include <vector>

#include "platform/system/desktop_notifier.h"

namespace quorin::testing {

// A desktop in memory: it shows at once what it is given (with the same
// trace record as the real service, and nothing for an empty notification)
// and lets a test click or close what it shows, as the user would. Tests
// only; main thread.
class FakeDesktopNotifier final : public DesktopNotifier {
 public:
  void show(const UNNotification& notification) override;
  void setHandlers(Handlers handlers) override { handlers_ = std::move(handlers); }

  // Every notification shown, in order, also those clicked or closed since.
  const std::vector<UNNotification>& shown() const { return shown_; }
  // The user clicks the shown notification `requestIdentifier`: the activated
  // handler runs (traced {"op":"notification.activated",…}) and the
  // notification is forgotten. Returns false, doing nothing, when none with
  // that identifier is on screen.
  bool click(const std::string& requestIdentifier);
  // The desktop closes it; returns false when none is on screen.
  bool close(const std::string& requestIdentifier);

 private:
  Handlers handlers_;
  std::vector<UNNotification> shown_;
  std::vector<UNNotification> onScreen_;
};

}  // namespace quorin::testing
