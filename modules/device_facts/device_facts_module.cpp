/*
 * Wraps DeviceIdentifierStore as the script module DeviceFacts: each constants() call runs a
 * lookup, and invoke() runs a re-synchronisation for the module's one promise operation. Every
 * call passes the same services triple taken from the environment at construction, and the store
 * objects are made and dropped inside each call, so the module holds no identifier between calls.
 */
#include "modules/device_facts/device_facts_module.h"

#include "modules/device_facts/device_identifier_store.h"
#include "runtime/host_environment.h"
#include "runtime/script_error_codes.h"

namespace quorin {
namespace {

constexpr std::string_view kModuleName = "DeviceFacts";
constexpr std::string_view kResyncMethod = "resyncDeviceIdentifier";

class DeviceFactsModule final : public ScriptModule {
 public:
  explicit DeviceFactsModule(const HostEnvironment& environment)
      : services_{environment.keychain, environment.userDefaults, environment.deviceIdentifiers},
        queue_(newSerialQueue("com.quorin.DeviceFacts")) {}

  std::string_view name() const override { return kModuleName; }

  std::vector<MethodSpec> methods() const override { return {{std::string(kResyncMethod), MethodKind::Promise}}; }

  // On the JavaScript thread: the lookup runs while the table is gathered.
  boost::json::object constants() override {
    return {{"deviceIdentifier", DeviceIdentifierStore::currentIdentifier(services_)}};
  }

  TaskQueue& methodQueue() override { return *queue_; }

  // On methodQueue().
  void invoke(std::string_view method, boost::json::array /*arguments*/, Responder responder) override {
    // The name must match exactly; any other name, whatever its case, falls through to the
    // rejection, so the promise is settled either way.
    if (method == kResyncMethod) {
      responder.resolve(boost::json::string(DeviceIdentifierStore::resyncIdentifier(services_)));
      return;
    }
    responder.reject(script_error_codes::kUnknownMethod, "DeviceFacts has no operation " + std::string(method));
  }

 private:
  // A triple of references copied from the environment at construction; the services themselves
  // are not owned.
  const DeviceIdentifierServices services_;
  std::unique_ptr<TaskQueue> queue_;
};

}  // namespace

std::unique_ptr<ScriptModule> newDeviceFactsModule(const ModuleContext& context) {
  return std::make_unique<DeviceFactsModule>(context.environment);
}

}  // namespace quorin
