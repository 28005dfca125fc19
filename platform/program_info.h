// Facts about the running program: its file, its folder (the install folder)
// and its version. Programs here carry no version resource: a program that has
// a version states it at compile time with NIMBO_PROGRAM_FILE_VERSION, and
// every module of the process reads it here. Tests may override the folder
// and the version at run time. Other programs' stated versions are read from
// their files (the updater compares the installed client's).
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

// The version the program stated at compile time; false (out untouched) when
// it stated none.
bool program_file_version(product_version& out);
// The fixed version of a program file: the one the program states with
// NIMBO_PROGRAM_FILE_VERSION, read from its file without running it. False,
// out untouched, for a file that states none.
bool file_version(const std::string& path, product_version& out);

// The product version reported for the program: the one set at run time, else
// the stated one, else 0.0.0.0; nullopt when it was set as unreadable.
std::optional<product_version> program_product_version();
void set_program_product_version(std::optional<product_version> version);
// Forgets a run-time setting.
void reset_program_product_version();

// The texts a version block carries beside the version, as the program states
// them with NIMBO_PROGRAM_VERSION_TEXTS (UTF-8). False, out untouched, for a
// program that states none.
struct program_version_texts {
  std::string company_name;
  std::string product_name;
};
bool program_texts(program_version_texts& out);

}  // namespace platform

// The hook itself: defined by the main program, found by the platform runtime.
extern "C" {
struct nimbo_program_version_hook {
  uint16_t words[4];  // major, minor, build, revision
};
struct nimbo_program_texts_hook {
  const char* company_name;
  const char* product_name;
};
}

// Put once in the main program's sources (at namespace scope).
#define NIMBO_PROGRAM_FILE_VERSION(major, minor, build, revision)                                 \
  extern "C" __attribute__((visibility("default"), used)) const nimbo_program_version_hook        \
      nimbo_program_file_version_hook = {{(major), (minor), (build), (revision)}}

// Put once in the main program's sources beside the version.
#define NIMBO_PROGRAM_VERSION_TEXTS(company, product)                                               \
  extern "C" __attribute__((visibility("default"), used)) const nimbo_program_texts_hook           \
      nimbo_program_texts_hook_value = {(company), (product)}
