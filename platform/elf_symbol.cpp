/*
 * Finds a named symbol in a 64-bit ELF file and copies its first bytes out of the section that
 * holds it. The ELF header leads to the section headers, these to each symbol table and its linked
 * string table, and the matching symbol to its section. Offsets and sizes come from the file
 * itself, so all reads after opening go through one check against the file size.
 */
#include "platform/elf_symbol.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

namespace platform {

namespace {

class fd_guard {
 public:
  explicit fd_guard(int fd) : fd_(fd) {}
  ~fd_guard() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Testing offset first keeps size - offset from wrapping, as offset + length could. Short reads
// are continued; an error or early end fails and may leave out partly filled.
bool read_at(int fd, uint64_t size, uint64_t offset, void* out, uint64_t length) {
  if (offset > size || length > size - offset) return false;
  auto* p = static_cast<char*>(out);
  while (length > 0) {
    const ssize_t n = ::pread(fd, p, length, static_cast<off_t>(offset));
    if (n <= 0) return false;
    p += n;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
  }
  return true;
}

// Symbol and string tables of a program are a few MiB at most.
constexpr uint64_t kTableLimit = 64ull * 1024 * 1024;

}  // namespace

bool read_elf_symbol(const std::string& path, const std::string& symbol, void* out, size_t size) {
  fd_guard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto file_size = static_cast<uint64_t>(st.st_size);
  Elf64_Ehdr eh{};
  if (!read_at(fd.get(), file_size, 0, &eh, sizeof eh)) return false;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return false;
  const unsigned char own_order = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
  if (eh.e_ident[EI_DATA] != own_order || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0) return false;
  std::vector<Elf64_Shdr> sections(eh.e_shnum);
  if (!read_at(fd.get(), file_size, eh.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) return false;

  for (const Elf64_Shdr& table : sections) {
    if (table.sh_type != SHT_DYNSYM && table.sh_type != SHT_SYMTAB) continue;
    if (table.sh_link >= sections.size() || table.sh_entsize != sizeof(Elf64_Sym)) continue;
    const Elf64_Shdr& strings = sections[table.sh_link];
    if (table.sh_size > kTableLimit || strings.sh_size > kTableLimit) continue;
    std::vector<Elf64_Sym> symbols(table.sh_size / sizeof(Elf64_Sym));
    // The extra zero byte ends a last name that lacks its own terminator, so the comparison below
    // cannot run past the vector.
    std::vector<char> names(strings.sh_size + 1, '\0');
    if (!read_at(fd.get(), file_size, table.sh_offset, symbols.data(), symbols.size() * sizeof(Elf64_Sym)) ||
        !read_at(fd.get(), file_size, strings.sh_offset, names.data(), strings.sh_size))
      continue;
    for (const Elf64_Sym& s : symbols) {
      if (s.st_name >= strings.sh_size || symbol != &names[s.st_name]) continue;
      // The first symbol of that name decides: if it is undefined or too small, later tables are
      // not tried.
      if (s.st_shndx == SHN_UNDEF || s.st_shndx >= sections.size() || s.st_size < size) return false;
      const Elf64_Shdr& holder = sections[s.st_shndx];
      // The distance from sh_addr is the place within the section: value 0x4010 in a section at
      // address 0x4000 and file offset 0x3000 is read at 0x3010. SHT_NOBITS sections occupy no
      // file bytes.
      if (holder.sh_type == SHT_NOBITS || s.st_value < holder.sh_addr ||
          s.st_value - holder.sh_addr > holder.sh_size || size > holder.sh_size - (s.st_value - holder.sh_addr))
        return false;
      return read_at(fd.get(), file_size, holder.sh_offset + (s.st_value - holder.sh_addr), out, size);
    }
  }
  return false;
}

}  // namespace platform
