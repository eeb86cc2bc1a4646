/*
 * Exposes the user's locale only as constants, with no operations. constants() builds the facts
 * through gatherLocaleFacts, giving it a reader of process environment variables and the system
 * time zone lookup. It then reshapes the facts into one JSON object. invoke rejects every name,
 * because the method list is empty.
 */
#include "modules/locale/locale_module.h"

#include <cstdlib>

#include <boost/json/array.hpp>

#include "platform/desktop/locale_facts.h"
#include "runtime/script_error_codes.h"

namespace quorin {
namespace {

class LocaleModule final : public ScriptModule {
 public:
  LocaleModule() : queue_(newSerialQueue("com.quorin.Locale")) {}

  std::string_view name() const override { return "Locale"; }
  // No method specs, so the script is offered nothing to call; invoke still guards against any
  // name it is given.
  std::vector<MethodSpec> methods() const override { return {}; }

  // On the JavaScript thread, once per generation: a reload sees a changed
  // environment of the process (tests), nothing else changes it.
  boost::json::object constants() override {
    const LocaleFacts facts = gatherLocaleFacts(
        [](const char* name) -> std::optional<std::string> {
          const char* value = std::getenv(name);
          if (!value) return std::nullopt;
          return std::string(value);
        },
        systemTimeZoneName);
    boost::json::array languages;
    // Language tags are copied in the order the facts list them.
    for (const std::string& tag : facts.languages) languages.emplace_back(tag);
    return {{"identifier", facts.identifier},
            {"languages", std::move(languages)},
            {"timeZone", facts.timeZone},
            {"uses24HourClock", facts.uses24HourClock},
            {"usesMetricSystem", facts.usesMetricSystem},
            {"decimalSeparator", facts.decimalSeparator},
            {"groupingSeparator", facts.groupingSeparator}};
  }

  TaskQueue& methodQueue() override { return *queue_; }

  void invoke(std::string_view method, boost::json::array /*arguments*/, Responder responder) override {
    // Rejects with the unknown-method code for every name, since no operation exists.
    responder.reject(script_error_codes::kUnknownMethod, "Locale has no operation " + std::string(method));
  }

 private:
  std::unique_ptr<TaskQueue> queue_;
};

}  // namespace

// The context is not needed, because all data comes from the environment when constants() runs.
std::unique_ptr<ScriptModule> newLocaleModule(const ModuleContext& /*context*/) {
  return std::make_unique<LocaleModule>();
}

}  // namespace quorin
