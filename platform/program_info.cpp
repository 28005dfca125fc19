/*
 * Answers where the running program lives and which version and texts it states, drawing on
 * /proc/self/exe, two weak symbols and run-time overrides kept under one mutex. An override wins
 * for the folder and the product version, while program_file_version and file_version ignore it.
 * file_version reads the symbol from memory for the running program and from the ELF file for
 * another.
 */
#include "platform/program_info.h"

#include <filesystem>
#include <mutex>

#include "platform/elf_symbol.h"

// Weak: a program that states no version leaves it null. The reference from
// this shared runtime also makes the linker export the program's definition.
extern "C" __attribute__((weak)) const nimbo_program_version_hook nimbo_program_file_version_hook;
extern "C" __attribute__((weak)) const nimbo_program_texts_hook nimbo_program_texts_hook_value;

namespace platform {

namespace {
std::mutex g_program_mutex;
std::string g_program_directory;
// Tells "never set" from "set to nullopt", since g_product_version is empty in both cases.
bool g_version_set = false;
std::optional<product_version> g_product_version;
}  // namespace

std::string program_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string program_directory() {
  {
    std::lock_guard<std::mutex> g(g_program_mutex);
    if (!g_program_directory.empty()) return g_program_directory;
  }
  return std::filesystem::path(program_path()).parent_path().string();
}

void set_program_directory(std::string folder) {
  std::lock_guard<std::mutex> g(g_program_mutex);
  g_program_directory = std::move(folder);
}

bool program_file_version(product_version& out) {
  // Only the address is tested here: an undefined weak symbol resolves to null and must not be
  // read through.
  const nimbo_program_version_hook* hook = &nimbo_program_file_version_hook;
  if (!hook) return false;
  out.major = hook->words[0];
  out.minor = hook->words[1];
  out.build = hook->words[2];
  out.revision = hook->words[3];
  return true;
}

bool program_texts(program_version_texts& out) {
  const nimbo_program_texts_hook* hook = &nimbo_program_texts_hook_value;
  if (!hook) return false;
  out.company_name = hook->company_name ? hook->company_name : "";
  out.product_name = hook->product_name ? hook->product_name : "";
  return true;
}

bool file_version(const std::string& path, product_version& out) {
  if (path.empty()) return false;
  const std::string program = program_path();
  std::error_code ec;
  // Compares the files themselves, so a link to the program matches too. With the error_code a
  // missing path does not throw but goes on to the ELF reader.
  if (!program.empty() && std::filesystem::equivalent(path, program, ec) && !ec) return program_file_version(out);
  // Another program states its version in its file as the same symbol.
  nimbo_program_version_hook hook{};
  if (!read_elf_symbol(path, "nimbo_program_file_version_hook", &hook, sizeof hook)) return false;
  out.major = hook.words[0];
  out.minor = hook.words[1];
  out.build = hook.words[2];
  out.revision = hook.words[3];
  return true;
}

std::optional<product_version> program_product_version() {
  {
    std::lock_guard<std::mutex> g(g_program_mutex);
    if (g_version_set) return g_product_version;
  }
  product_version v;
  // When the program states no version, v keeps its zeros and the answer is 0.0.0.0.
  program_file_version(v);
  return v;
}

void set_program_product_version(std::optional<product_version> version) {
  std::lock_guard<std::mutex> g(g_program_mutex);
  // Set for nullopt too, so that the getter then reports nullopt instead of falling back to the
  // stated version.
  g_version_set = true;
  g_product_version = version;
}

void reset_program_product_version() {
  std::lock_guard<std::mutex> g(g_program_mutex);
  g_version_set = false;
  g_product_version.reset();
}

}  // namespace platform
