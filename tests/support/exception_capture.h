// Turns a raised structured exception into a C++ exception for the test that
// provoked it, so assertion paths can be checked without ending the process.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/exception.h"

namespace nimbo_test {

struct raised_exception : std::runtime_error {
  raised_exception(uint32_t c, uint32_t f, std::string t) : std::runtime_error(t), code(c), flags(f), text(std::move(t)) {}
  uint32_t code;
  uint32_t flags;
  std::string text;  // the first parameter read as a NUL-terminated text
};

// Installs the throwing filter for its lifetime.
class exception_capture {
 public:
  exception_capture();
  exception_capture(const exception_capture&) = delete;
  exception_capture& operator=(const exception_capture&) = delete;
  ~exception_capture();

 private:
  platform::exception_filter previous_;
};

// A filter that prints the text to stderr (for death tests) and returns.
void print_exception_filter(const platform::exception_record& rec);

}  // namespace nimbo_test
