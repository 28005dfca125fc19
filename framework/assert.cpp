/*
 * Formats a failed check into text and raises it as an exception, and splits the path of the
 * module this code lives in.
 */
#include "framework/assert.h"

#include "platform/exception.h"
#include "platform/module.h"

namespace framework {

std::string assert_text(const char* expression, const std::string& detail, const char* file, int32_t line) {
  std::string text = expression ? expression : "";
  text += " not true, detail: ";
  text += detail;
  text += " file: ";
  text += file ? file : "";
  text += " line: ";
  text += std::to_string(line);
  return text;
}

void raise_assert(const char* expression, const std::string& detail, const char* file, int32_t line) {
  // The text must outlive the dispatch; the thread never comes back here.
  static thread_local std::string text;
  text = assert_text(expression, detail, file, line);
  // Only the address travels with the exception; the per-thread buffer keeps threads that fail
  // together from overwriting each other's text.
  uintptr_t param = reinterpret_cast<uintptr_t>(text.c_str());
  platform::raise_exception(ASSERT_EXCEPTION_CODE, platform::EXCEPTION_NONCONTINUABLE, 1, &param);
}

// The function's own address is the lookup key, so inside a shared object the answer is that
// object, not the program.
std::string module_path() { return platform::module_path_of(reinterpret_cast<const void*>(&module_path)); }

std::string module_file_name() {
  std::string p = module_path();
  size_t pos = p.find_last_of('/');
  if (p.empty() || pos == std::string::npos) return {};
  return p.substr(pos + 1);
}

// "/opt/app/tool" gives "/opt/app/" here and "tool" from module_file_name; a path without a slash
// gives "" from both.
std::string module_directory() {
  std::string p = module_path();
  size_t pos = p.find_last_of('/');
  if (pos == std::string::npos) return {};
  return p.substr(0, pos + 1);
}

}  // namespace framework
