/*
 * Builds the factory list from which the runtime makes each native module for the script. Plain
 * factory functions are listed as they are. The two store modules are wrapped in lambdas that
 * capture the store states by reference. The UI manager is wrapped so that its overloaded name
 * resolves to the version taking a context.
 */
#include "app/module_table.h"

#include "modules/linking/link_router.h"
#include "modules/push_notification/push_notification_module.h"
#include "modules/device_facts/device_facts_module.h"
#include "modules/key_value_store/kv_store_module.h"
#include "modules/desktop_value/desktop_value_module.h"
#include "modules/locale/locale_module.h"
#include "modules/settings/settings_module.h"
#include "ui/ui_manager_module.h"

namespace quorin {

std::vector<ModuleFactory> hostModuleTable(StoreVariantStates& stores) {
  // Both key-value store factories capture the same `stores` object, so the two modules work on
  // shared variant states.
  return {
      // "KeyValueStore", "LegacyKeyValueStore"
      [&stores](const ModuleContext& context) { return newPrimaryKeyValueStoreModule(context, stores); },
      [&stores](const ModuleContext& context) { return newLegacyKeyValueStoreModule(context, stores); },
      newDeviceFactsModule,           // "DeviceFacts"
      newPushNotificationModule,      // "PushNotifications"
      newLinkRouter,                  // "Linking"
      newLocaleModule,                // "Locale"
      newSettingsModule,              // "Settings"
      newLifecycleModule,             // "Lifecycle"
      newColorSchemeModule,           // "ColorScheme"
      // "UIManager" (the name is overloaded: the context's one)
      [](const ModuleContext& context) { return ui::newUIManagerModule(context); },
  };
}

}  // namespace quorin
