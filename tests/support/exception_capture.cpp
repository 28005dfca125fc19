/*
 * A raised record becomes a thrown C++ exception while the capturing object lives, or a line on
 * stderr with the printing filter; both read the first parameter as the address of a text.
 */
#include "tests/support/exception_capture.h"

#include <cstdio>

namespace nimbo_test {

namespace {
std::string first_text(const platform::exception_record& rec) {
  return rec.parameters.empty() ? std::string() : std::string(reinterpret_cast<const char*>(rec.parameters[0]));
}
void throwing_filter(const platform::exception_record& rec) {
  throw raised_exception(rec.code, rec.flags, first_text(rec));
}
}  // namespace

// Each capture puts back the filter it found, so nested captures must end in reverse order.
exception_capture::exception_capture() : previous_(platform::set_exception_filter(&throwing_filter)) {}
exception_capture::~exception_capture() { platform::set_exception_filter(previous_); }

void print_exception_filter(const platform::exception_record& rec) {
  std::fprintf(stderr, "raised 0x%08X: %s\n", rec.code, first_text(rec).c_str());
  std::fflush(stderr);
}

}  // namespace nimbo_test
