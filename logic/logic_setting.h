// The logic's reads of the host's settings, straight through the frame
// client's settings object. Each getter answers the default when no value
// can be read. Stands in until the framework's settings client is linked.
#pragma once

#include <cstdint>
#include <string>

namespace logic {

// The low 32 bits of the stored 64-bit value.
int32_t setting_int(const std::string& key, const std::string& section, int32_t def);
// True only for a stored 1.
bool setting_bool(const std::string& key, const std::string& section, bool def);

}  // namespace logic
