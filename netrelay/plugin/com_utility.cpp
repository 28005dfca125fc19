/*
 * Converts strings and ids for COM calls and describes where an interface's code was loaded from,
 * for diagnostics.
 */
#include "netrelay/plugin/com_utility.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/guid.h"

namespace netrelay {

tagSTRING tagSTRING_from_string(const std::string& s) { return tagSTRING(s); }

std::string describe_interface(const void* object, unsigned slot) {
  char text[260];
  Dl_info info{};
  void* function = nullptr;
  if (object) {
    // The object's first word is taken as the address of its table of virtual functions; slot is
    // not checked, so it must lie within that table.
    void* const* table = *static_cast<void* const* const*>(object);
    function = table[slot];
  }
  if (function && dladdr(function, &info) && info.dli_fname && info.dli_fbase) {
    const char* name = std::strrchr(info.dli_fname, '/');
    name = name ? name + 1 : info.dli_fname;
    const auto base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    // The offset is relative to the load address: a function 0x1234 bytes in ends the text with
    // "[1234]".
    std::snprintf(text, sizeof text, "%s:0x%08lX[%lX]", name, static_cast<unsigned long>(base),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(function) - base));
  } else {
    std::snprintf(text, sizeof text, "Bad IUnknown:0x%08lX",
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(object)));
  }
  return text;
}

std::string guid_text(REFGUID id) { return platform::guid_to_string(id); }

}  // namespace netrelay
