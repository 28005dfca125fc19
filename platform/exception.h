// Structured exceptions: a raised exception goes to the process-wide filter
// (the client's crash filter, once installed) and then ends the process.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

constexpr uint32_t EXCEPTION_NONCONTINUABLE = 0x1;

struct exception_record {
  uint32_t code = 0;
  uint32_t flags = 0;
  std::vector<uintptr_t> parameters;
  const void* address = nullptr;
};

using exception_filter = void (*)(const exception_record&);

// Installs the process-wide filter and returns the one it replaces. Process
// wide means across every loaded module: the slot lives in the shared platform
// runtime, not in each module.
exception_filter set_exception_filter(exception_filter filter);
exception_filter current_exception_filter();

// Calls the filter (if any) with the record, then aborts. A filter that wants
// to survive (tests) must leave by throwing or longjmp-free means of its own.
[[noreturn]] void raise_exception(uint32_t code, uint32_t flags, uint32_t parameter_count,
                                  const uintptr_t* parameters);

}  // namespace platform
