/*
 * Looks up the bus address, then opens a message-bus connection to it, blocking in both steps;
 * they share one GError, whose text is copied out before it is freed and only if no connection
 * came back.
 */
#include "platform/ui/dbus_bus.h"

namespace ui::detail {

GDBusConnection* connect_own_bus(GBusType type, std::string* error) {
  GError* failure = nullptr;
  GDBusConnection* bus = nullptr;
  if (gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &failure)) {
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &failure);
    g_free(address);
  }
  if (!bus && error) *error = failure ? failure->message : "?";
  if (failure) g_error_free(failure);
  return bus;
}

}  // namespace ui::detail
