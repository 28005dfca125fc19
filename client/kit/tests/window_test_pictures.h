// Pictures and texts the window-base and scroll-bar tests register for
// themselves: strips of solid cells whose colours tell which cell was drawn.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/resources.h"

namespace kit_test {

// A picture of `cols` x `rows` cells of cw x ch pixels, cell (c, r) opaque
// in colour(c, r).
inline std::vector<uint8_t> cell_png(int cols, int rows, int cw, int ch,
                                     const std::function<ui::COLORREF(int, int)>& colour) {
  ui::memory_dc d(cols * cw, rows * ch);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) d.fill_rect(ui::make_rect(c * cw, r * ch, cw, ch), colour(c, r));
  auto path = std::filesystem::temp_directory_path() / ("kit_cells_" + std::to_string(::getpid()) + ".png");
  d.bitmap().write_png(path.string());
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return bytes;
}

// Registers resources whose bytes live as long as the process.
inline void register_resource(const char* type, const std::string& name, std::vector<uint8_t> bytes) {
  static std::deque<std::vector<uint8_t>> data;
  static std::deque<std::string> names;
  static std::deque<ui::resource_entry> entries;
  data.push_back(std::move(bytes));
  names.push_back(name);
  entries.push_back(ui::resource_entry{type, names.back().c_str(), data.back().data(), data.back().size()});
  ui::register_resources(std::span<const ui::resource_entry>(&entries.back(), 1));
}

inline void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
}

// 0x00RRGGBB of a COLORREF, as bitmap::pixel answers without its alpha.
inline uint32_t rgb(ui::COLORREF c) {
  return (static_cast<uint32_t>(ui::GetRValue(c)) << 16) | (static_cast<uint32_t>(ui::GetGValue(c)) << 8) |
         static_cast<uint32_t>(ui::GetBValue(c));
}
inline uint32_t opaque(ui::COLORREF c) { return 0xFF000000u | rgb(c); }

}  // namespace kit_test
