#include "platform/program_info.h"

#include <filesystem>
#include <mutex>

namespace platform {

namespace {
std::mutex g_program_mutex;
std::string g_program_directory;
std::optional<product_version> g_product_version = product_version{};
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

std::optional<product_version> program_product_version() {
  std::lock_guard<std::mutex> g(g_program_mutex);
  return g_product_version;
}

void set_program_product_version(std::optional<product_version> version) {
  std::lock_guard<std::mutex> g(g_program_mutex);
  g_product_version = version;
}

}  // namespace platform
