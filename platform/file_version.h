// The file version of the running program. Programs here carry no version
// resource: a program that has a version states it at compile time with
// NIMBO_PROGRAM_FILE_VERSION, and every module of the process reads it here.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct file_version_words {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t build = 0;
  uint16_t revision = 0;
};

// The version the main program states; false (out untouched) when it states none.
bool program_file_version(file_version_words& out);

// Full path of the running program (/proc/self/exe); "" when unknown.
std::string program_file_path();

// The fixed version of a file: only the running program has one here.
// False, out untouched, for any other file or when the program states none.
bool file_version(const std::string& path, file_version_words& out);

}  // namespace platform

// The hook itself: defined by the main program, found by the platform runtime.
extern "C" {
struct nimbo_program_version_hook {
  uint16_t words[4];  // major, minor, build, revision
};
}

// Put once in the main program's sources (at namespace scope).
#define NIMBO_PROGRAM_FILE_VERSION(major, minor, build, revision)                                 \
  extern "C" __attribute__((visibility("default"), used)) const nimbo_program_version_hook        \
      nimbo_program_file_version_hook = {{(major), (minor), (build), (revision)}}
