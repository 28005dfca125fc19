// UTF-8 <-> UTF-16 conversion. Invalid input is replaced with U+FFFD; embedded
// NULs are kept.
#pragma once

#include <string>
#include <string_view>

namespace platform {
std::u16string utf8_to_utf16(std::string_view s);
std::string utf16_to_utf8(std::u16string_view s);
}  // namespace platform
