// The framework's assertion: broken invariants are not returned as errors but
// raised as a non-continuable structured exception that ends in the crash filter.
#pragma once

#include <cstdint>
#include <string>

namespace framework {

constexpr uint32_t ASSERT_EXCEPTION_CODE = 0xE0008001u;

// Builds "<expr> not true, detail: <detail> file: <file> line: <line>" and
// raises ASSERT_EXCEPTION_CODE with the text's address as the one parameter.
[[noreturn]] void raise_assert(const char* expression, const std::string& detail, const char* file, int32_t line);

// The text raise_assert builds, for tests and filters.
std::string assert_text(const char* expression, const std::string& detail, const char* file, int32_t line);

// Full path of the module (program or shared object) holding this code; "".
std::string module_path();
// The part of module_path() after its last separator; "" when there is none.
std::string module_file_name();
// module_path() without the file name, with its trailing separator.
std::string module_directory();

}  // namespace framework

// Check with the framework's usual detail and this source's name and line.
#define BRISKEN_ASSERT(cond, file, line)                                       \
  do {                                                                         \
    if (!(cond)) ::framework::raise_assert(#cond, "brisken_assert", file, line); \
  } while (0)
