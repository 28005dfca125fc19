#include "platform/ui/power.h"

#include <gio/gio.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "platform/ui/backend.h"
#include "platform/ui/dbus_bus.h"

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
  // A connection of our own, closed after the one call.
  std::string why;
  GDBusConnection* bus = detail::connect_own_bus(G_BUS_TYPE_SYSTEM, &why);
  if (!bus) {
    std::fprintf(stderr, "power off: system bus: %s\n", why.c_str());
    return false;
  }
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
