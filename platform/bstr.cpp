/*
 * Allocates strings as one block: a 4-byte length in bytes, the UTF-16 text, then a terminating
 * zero. Callers hold a pointer to the text, so SysFreeString and SysStringLen step back 4 bytes to
 * reach the block's start. For "ab" the prefix holds 4 and the length read back is 2.
 */
#include "platform/bstr.h"

#include <cstdlib>
#include <cstring>

BSTR SysAllocStringLen(const char16_t* s, uint32_t length) {
  auto* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + (static_cast<size_t>(length) + 1) * sizeof(char16_t)));
  if (!block) return nullptr;
  uint32_t bytes = length * static_cast<uint32_t>(sizeof(char16_t));
  std::memcpy(block, &bytes, sizeof bytes);
  auto* text = reinterpret_cast<char16_t*>(block + sizeof(uint32_t));
  if (s) std::memcpy(text, s, length * sizeof(char16_t));
  else std::memset(text, 0, length * sizeof(char16_t));
  // The terminator is not counted in the prefix, and text with zeros inside keeps its full length.
  text[length] = 0;
  return text;
}

BSTR SysAllocString(const char16_t* s) {
  if (!s) return nullptr;
  return SysAllocStringLen(s, static_cast<uint32_t>(std::char_traits<char16_t>::length(s)));
}

void SysFreeString(BSTR s) {
  if (s) std::free(reinterpret_cast<char*>(s) - sizeof(uint32_t));
}

uint32_t SysStringLen(BSTR s) {
  if (!s) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<char*>(s) - sizeof(uint32_t), sizeof bytes);
  return bytes / static_cast<uint32_t>(sizeof(char16_t));
}
