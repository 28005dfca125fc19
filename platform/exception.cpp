/*
 * Keeps one filter in an atomic slot, so it can be swapped while another thread raises; raising
 * hands it a record, then aborts if it returns.
 */
#include "platform/exception.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
std::atomic<exception_filter> g_filter{nullptr};
}

exception_filter set_exception_filter(exception_filter filter) { return g_filter.exchange(filter); }
exception_filter current_exception_filter() { return g_filter.load(); }

void raise_exception(uint32_t code, uint32_t flags, uint32_t parameter_count, const uintptr_t* parameters) {
  exception_record rec;
  rec.code = code;
  rec.flags = flags;
  if (parameters) rec.parameters.assign(parameters, parameters + parameter_count);
  // The return address lies in the caller, so the record points to the raising code.
  rec.address = __builtin_return_address(0);
  if (exception_filter f = g_filter.load()) f(rec);
  std::fprintf(stderr, "unhandled exception 0x%08X\n", code);
  std::abort();
}

}  // namespace platform
