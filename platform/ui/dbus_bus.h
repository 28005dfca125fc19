// The window layer's own D-Bus connections (the tray's items, the power-off
// request).
#pragma once

#include <gio/gio.h>

#include <string>

namespace ui::detail {

// A connection of the caller's own to the `type` bus, its address resolved
// afresh (so the one in force is used); null when there is none, with the
// reason in `*error` when given. The caller closes and releases it.
GDBusConnection* connect_own_bus(GBusType type, std::string* error = nullptr);

}  // namespace ui::detail
