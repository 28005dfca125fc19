#include "platform/file_version.h"

#include <filesystem>
#include <system_error>

// Weak: a program that states no version leaves it null. The reference from
// this shared runtime also makes the linker export the program's definition.
extern "C" __attribute__((weak)) const nimbo_program_version_hook nimbo_program_file_version_hook;

namespace platform {

bool program_file_version(file_version_words& out) {
  const nimbo_program_version_hook* hook = &nimbo_program_file_version_hook;
  if (!hook) return false;
  out.major = hook->words[0];
  out.minor = hook->words[1];
  out.build = hook->words[2];
  out.revision = hook->words[3];
  return true;
}

std::string program_file_path() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

bool file_version(const std::string& path, file_version_words& out) {
  const std::string program = program_file_path();
  if (program.empty() || path.empty()) return false;
  std::error_code ec;
  if (!std::filesystem::equivalent(path, program, ec) || ec) return false;
  return program_file_version(out);
}

}  // namespace platform
