// Facts about the running program: its file, its folder (the install folder)
// and its product version. Programs here carry no version resource, so a
// program declares its compiled-in version at start; tests may also move the
// program folder to a temp install folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

struct product_version {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t build = 0;
  uint16_t revision = 0;
};

// Full path of the running program's file (/proc/self/exe); "" when unknown.
std::string program_path();
// The folder set with set_program_directory, else the folder of program_path();
// no trailing separator.
std::string program_directory();
// "" restores the program's own folder.
void set_program_directory(std::string folder);

// The version the program declared; 0.0.0.0 when it declared none, nullopt
// when it declared that its version cannot be read.
std::optional<product_version> program_product_version();
void set_program_product_version(std::optional<product_version> version);

}  // namespace platform
