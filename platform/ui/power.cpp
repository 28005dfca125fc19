#include "platform/ui/power.h"

#include <gio/gio.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "platform/ui/backend.h"

namespace ui {

namespace {

std::mutex& handler_mutex() {
  static std::mutex m;
  return m;
}
headless_power_off& handler() {
  static headless_power_off h;
  return h;
}

// Long enough for the login manager to ask for authorisation; it acts on
// the answer even when ours has stopped waiting.
constexpr int kCallTimeoutMs = 60000;

// A connection of our own to the system bus (resolved afresh each time, so
// the address in force is the one used), closed after the one call.
GDBusConnection* system_bus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!address) {
    std::fprintf(stderr, "power off: no system bus: %s\n", error ? error->message : "?");
    if (error) g_error_free(error);
    return nullptr;
  }
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!bus) {
    std::fprintf(stderr, "power off: system bus: %s\n", error ? error->message : "?");
    if (error) g_error_free(error);
  }
  return bus;
}

}  // namespace

void set_headless_power_off(headless_power_off h) {
  std::lock_guard<std::mutex> g(handler_mutex());
  handler() = std::move(h);
}

bool shutdown_windows() {
  if (std::string(backend_name()) != "gtk") {
    headless_power_off h;
    {
      std::lock_guard<std::mutex> g(handler_mutex());
      h = handler();
    }
    return h && h();
  }
  GDBusConnection* bus = system_bus();
  if (!bus) return false;
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(
      bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PowerOff",
      g_variant_new("(b)", TRUE), G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION,
      kCallTimeoutMs, nullptr, &error);
  if (answer) g_variant_unref(answer);
  if (error) {
    std::fprintf(stderr, "power off: %s\n", error->message);
    g_error_free(error);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return answer != nullptr;
}

}  // namespace ui
