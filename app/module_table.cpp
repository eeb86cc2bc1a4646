#include "app/module_table.h"

#include "app/link_router.h"
#include "app/push_notification_module.h"
#include "identity/device_facts_module.h"
#include "storage/kv_store_module.h"
#include "system_info/desktop_value_module.h"
#include "system_info/locale_module.h"
#include "system_info/settings_module.h"
#include "ui/ui_manager_module.h"

namespace quorin {

std::vector<ModuleFactory> hostModuleTable() {
  return {
      newPrimaryKeyValueStoreModule,  // "KeyValueStore"
      newLegacyKeyValueStoreModule,   // "LegacyKeyValueStore"
      newDeviceFactsModule,           // "DeviceFacts"
      newPushNotificationModule,      // "PushNotifications"
      newLinkRouter,                  // "Linking"
      newLocaleModule,                // "Locale"
      newSettingsModule,              // "Settings"
      newLifecycleModule,             // "Lifecycle"
      newColorSchemeModule,           // "ColorScheme"
      ui::newUIManagerModule,         // "UIManager"
  };
}

}  // namespace quorin
