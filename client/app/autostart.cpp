/*
 * Turns starting at sign-in on or off through a registry value and a desktop entry; SetAutoStart
 * changes both and IsAutoStartEnabled needs both.
 */
#include "client/app/autostart.h"

#include "platform/program_info.h"
#include "platform/registry.h"
#include "platform/shortcut.h"

namespace client {

// Returns no result: if the registry write fails, the entry is not created, and the outcome can be
// read back through IsAutoStartEnabled.
void SetAutoStart(bool on) {
  using platform::registry_hive;
  if (on) {
    const std::string program = platform::program_path();
    // The value first: a failed entry then still shows as off.
    if (platform::reg_set_string(registry_hive::current_user, AUTOSTART_RUN_KEY, AUTOSTART_VALUE, program) == 0)
      platform::create_autostart_entry(AUTOSTART_VALUE, program);
    return;
  }
  platform::remove_autostart_entry(AUTOSTART_VALUE);
  platform::reg_delete_value(registry_hive::current_user, AUTOSTART_RUN_KEY, AUTOSTART_VALUE);
}

bool IsAutoStartEnabled() {
  return platform::reg_get_string(platform::registry_hive::current_user, AUTOSTART_RUN_KEY, AUTOSTART_VALUE)
             .has_value() &&
         platform::autostart_entry_exists(AUTOSTART_VALUE);
}

}  // namespace client
