// Reading a constant that a program file states as a named symbol, without
// running or loading the program: the file's ELF symbol tables are searched
// for the name and the bytes are read from the section that holds it.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

// False when the file is no 64-bit ELF file of this machine's byte order,
// lacks the symbol, or the symbol is smaller than `size` or holds no bytes in
// the file.
bool read_elf_symbol(const std::string& path, const std::string& symbol, void* out, size_t size);

}  // namespace platform
