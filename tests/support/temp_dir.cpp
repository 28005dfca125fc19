/*
 * Creates a uniquely named folder that lives as long as its object, and moves whole files as raw
 * bytes.
 */
#include "tests/support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace nimbo_test {

temp_dir::temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "nimbo_test_XXXXXX").string();
  // mkdtemp fills in the X characters in place, so it needs the string's own writable buffer.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

temp_dir::~temp_dir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace nimbo_test
