// The computer's identifier: the hardware address of the first physical
// network adapter, as "%02X-%02X-%02X-%02X-%02X-%02X", found once per process.
#pragma once

#include <cstdint>
#include <string>

namespace framework {

// False with an empty `id` when no adapter qualifies; a later call looks again.
bool get_device_id(std::string& id);
// Addresses of dial-up, loopback and virtual-machine adapters (six bytes).
bool is_virtual_adapter_mac(const uint8_t* mac);

namespace detail {
// Forgets the found identifier, so tests can select again.
void reset_device_id_cache();
}  // namespace detail

}  // namespace framework
