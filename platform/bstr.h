// BSTR: length-prefixed UTF-16 text allocated by the platform, freed by the
// receiver with SysFreeString.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

typedef char16_t* BSTR;

BSTR SysAllocString(const char16_t* s);
BSTR SysAllocStringLen(const char16_t* s, uint32_t length);
void SysFreeString(BSTR s);
uint32_t SysStringLen(BSTR s);

inline BSTR bstr_from(std::u16string_view s) {
  return SysAllocStringLen(s.data(), static_cast<uint32_t>(s.size()));
}
inline std::u16string bstr_text(BSTR s) { return s ? std::u16string(s, SysStringLen(s)) : std::u16string(); }
