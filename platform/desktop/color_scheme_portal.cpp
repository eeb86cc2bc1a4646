/*
 * Implements the colour-scheme portal over a BusConnection to the session bus. Reads made before
 * the connection attempt ends are parked and replayed by connected(). Each read then sends ReadOne
 * and Read together, sharing one PendingRead whose settle() reports ReadOne's scheme as soon as it
 * arrives, else Read's once both have answered. watch() subscribes to SettingChanged, either at
 * once or from connected(), and settingChanged() turns matching signals into schemes.
 */
#include "platform/desktop/color_scheme_portal.h"

#include <gio/gio.h>

#include <utility>
#include <vector>

#include "platform/desktop/bus_connection.h"

namespace quorin {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";

// The setting's value, whatever number of variants wraps it (Read's answer
// is a variant inside a variant). Takes ownership of `value`.
ColorScheme colorSchemeOfValue(GVariant* value) {
  g_autoptr(GVariant) inner = unwrapVariant(value);
  // Only a uint32 equal to 1 is dark; null, a string such as "dark", or 0 or 2 all give Light.
  bool dark = inner != nullptr && g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(inner) == 1;
  return dark ? ColorScheme::Dark : ColorScheme::Light;
}

// One read: ReadOne and Read in flight together.
struct PendingRead {
  ColorSchemePortal::ReadCallback done;
  // One for each of the two calls; each answer, reply or error, takes one off.
  int answersLeft = 2;
  std::optional<ColorScheme> readOneAnswer;
  std::optional<ColorScheme> readAnswer;
  std::string whyNot;

  // Called with each answer; true when the read is over.
  bool settle() {
    // Once done has fired, later answers only count down.
    if (!done) return answersLeft == 0;
    if (readOneAnswer) {
      // ReadOne's scheme wins even while Read is still in flight; exchange clears done so it fires
      // once.
      std::exchange(done, nullptr)(readOneAnswer, "");
    } else if (answersLeft == 0) {
      // E.g. ReadOne errors and Read replies 0: Light with an empty reason; if both fail, the
      // first error's message is the reason.
      std::exchange(done, nullptr)(readAnswer, readAnswer ? "" : whyNot);
    }
    return answersLeft == 0;
  }
};

class DesktopColorSchemePortal final : public ColorSchemePortal {
 public:
  DesktopColorSchemePortal()
      : bus_(BusConnection::start(G_BUS_TYPE_SESSION, [this](GDBusConnection* connection, const std::string& whyNot) {
          connected(connection, whyNot);
        })) {}

  void read(ReadCallback done) override {
    // connected() calls read() again for each parked callback.
    if (!bus_->ready()) {
      waitingReads_.push_back(std::move(done));
      return;
    }
    if (bus_->connection() == nullptr) {
      done(std::nullopt, bus_->whyNot());
      return;
    }
    // Shared by both answer lambdas, so it lives until the later answer.
    auto pending = std::make_shared<PendingRead>();
    pending->done = std::move(done);
    call(pending, "ReadOne", &PendingRead::readOneAnswer);
    call(pending, "Read", &PendingRead::readAnswer);
  }

  void watch(std::function<void(ColorScheme)> changed) override {
    changed_ = std::move(changed);
    // Otherwise connected() subscribes.
    if (bus_->ready()) subscribe();
  }

 private:
  void connected(GDBusConnection* /*connection*/, const std::string& /*whyNot*/) {
    if (changed_) subscribe();
    // Each replayed read now sees a finished attempt and is not parked again.
    for (ReadCallback& done : std::exchange(waitingReads_, {})) read(std::move(done));
  }

  void subscribe() {
    // A nonzero subscription_ keeps watch() and connected() from subscribing twice.
    if (subscription_ != 0 || bus_->connection() == nullptr) return;
    subscription_ = bus_->subscribe(kPortalName, kSettingsInterface, "SettingChanged", kPortalPath,
                                    kAppearanceNamespace, [this](GVariant* parameters) { settingChanged(parameters); });
  }

  void settingChanged(GVariant* parameters) {
    // Anything but (ssv) is dropped.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const char* nameSpace = nullptr;
    const char* key = nullptr;
    GVariant* value = nullptr;
    // The &s strings are borrowed from parameters; value is a reference that colorSchemeOfValue
    // takes over.
    g_variant_get(parameters, "(&s&sv)", &nameSpace, &key, &value);
    // The arg0 filter checks only the namespace, so the key is checked here.
    const bool ours = g_strcmp0(nameSpace, kAppearanceNamespace) == 0 && g_strcmp0(key, kColorSchemeKey) == 0;
    // Converted even for other settings, which also releases value.
    ColorScheme scheme = colorSchemeOfValue(value);
    if (ours && changed_) changed_(scheme);
  }

  // Sends `method` (ReadOne or Read); its answer goes to `slot`.
  void call(const std::shared_ptr<PendingRead>& pending, const char* method,
            std::optional<ColorScheme> PendingRead::*slot) {
    bus_->call(kPortalName, kPortalPath, kSettingsInterface, method,
               g_variant_new("(ss)", kAppearanceNamespace, kColorSchemeKey), G_VARIANT_TYPE("(v)"),
               [pending, slot](GVariant* reply, GError* error) {
                 PendingRead& read = *pending;
                 // Counted down before settle() so the last answer sees zero.
                 --read.answersLeft;
                 if (reply != nullptr) {
                   // Child 0 of the (v) reply; colorSchemeOfValue unwraps Read's extra variant
                   // too.
                   read.*slot = colorSchemeOfValue(g_variant_get_child_value(reply, 0));
                 } else if (read.whyNot.empty()) {
                   // Only the first failure's message is kept.
                   read.whyNot = error->message;
                 }
                 read.settle();
               });
  }

  std::unique_ptr<BusConnection> bus_;
  std::vector<ReadCallback> waitingReads_;
  std::function<void(ColorScheme)> changed_;
  unsigned subscription_ = 0;
};

}  // namespace

std::unique_ptr<ColorSchemePortal> newDesktopColorSchemePortal() {
  return std::make_unique<DesktopColorSchemePortal>();
}

}  // namespace quorin
