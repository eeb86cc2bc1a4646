#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/color_scheme_portal.h"
#include "platform/desktop/login_session.h"

namespace quorin::testing {

// A settings portal the test answers by hand. Main thread, as the real one.
class FakeColorSchemePortal final : public ColorSchemePortal {
 public:
  void read(ReadCallback done) override { reads_.push_back(std::move(done)); }
  void watch(std::function<void(ColorScheme)> changed) override { changed_ = std::move(changed); }

  // Reads asked for and not answered yet.
  size_t pendingReads() const { return reads_.size(); }
  // Answers the oldest pending read: a scheme, or none (no portal).
  void answerRead(std::optional<ColorScheme> scheme) {
    ReadCallback done = std::move(reads_.front());
    reads_.erase(reads_.begin());
    done(scheme, scheme ? "" : "no portal in this test");
  }
  // The portal's SettingChanged; nothing when nobody watches.
  void announce(ColorScheme scheme) {
    if (changed_) changed_(scheme);
  }

 private:
  std::vector<ReadCallback> reads_;
  std::function<void(ColorScheme)> changed_;
};

// A login session the test locks and unlocks by hand.
class FakeLoginSession final : public LoginSession {
 public:
  void follow(std::function<void(bool)> locked, std::function<void(const std::string&)> unavailable) override {
    ++follows_;
    locked_ = std::move(locked);
    unavailable_ = std::move(unavailable);
  }

  int follows() const { return follows_; }
  void setLocked(bool locked) {
    if (locked_) locked_(locked);
  }
  // There is no session to follow: calls nothing after this.
  void becomeUnavailable(const std::string& whyNot) {
    locked_ = nullptr;
    if (unavailable_) std::exchange(unavailable_, nullptr)(whyNot);
  }

 private:
  int follows_ = 0;
  std::function<void(bool)> locked_;
  std::function<void(const std::string&)> unavailable_;
};

}  // namespace quorin::testing
