// Powering the machine off at the user's request. The login manager decides
// (logind's PowerOff on the system bus, interactive: it may ask for
// authorisation, or refuse a user who may not).
//
// On the headless back end a test's handler answers instead (false without
// one); nothing reaches the system. Under GTK the system bus is the one
// GIO finds (DBUS_SYSTEM_BUS_ADDRESS when set), which is how tests put a
// login manager of their own in place.
//
// UI thread only.
#pragma once

#include <functional>

namespace ui {

// True when the login manager accepted the request.
bool shutdown_windows();

using headless_power_off = std::function<bool()>;
void set_headless_power_off(headless_power_off handler);

}  // namespace ui
