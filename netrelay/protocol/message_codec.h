// The installation's key constant of the message cipher. Every peer that
// exchanges messages with this one uses the same value; it is supplied with
// the installation ("nimbo_install.ini", section [install]) as a decimal or
// 0x-prefixed 32-bit number, never written into code.
#pragma once

#include <cstdint>

namespace netrelay {

constexpr char INSTALL_RELAY_KEY_CONSTANT[] = "relay_key_constant";

// Read from the installation on first use and kept; throws io_exception when
// the value is missing or malformed.
uint32_t relay_key_constant();
// Forgets the kept value, so the next use reads the installation again.
void reload_relay_key_constant();

}  // namespace netrelay
