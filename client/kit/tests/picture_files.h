// Pictures and resources the kit's tests make for themselves: PNG files and
// bytes drawn pixel by pixel, a GIF of coloured frames, and resources
// registered at run time (as the program's embedded ones are).
#pragma once

#include <cairo.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/dc.h"
#include "platform/ui/resources.h"

namespace kit_test {

// Opaque 0xRRGGBB per pixel.
using pixel_fn = std::function<uint32_t(int x, int y)>;

inline std::vector<uint8_t> png_bytes(int w, int h, const pixel_fn& colour) {
  ui::bitmap b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.set_pixel(x, y, 0xFF000000u | colour(x, y));
  std::vector<uint8_t> out;
  cairo_surface_write_to_png_stream(
      b.surface(),
      [](void* closure, const unsigned char* data, unsigned int length) {
        auto* v = static_cast<std::vector<uint8_t>*>(closure);
        v->insert(v->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  return out;
}

inline void write_png(const std::filesystem::path& path, int w, int h, const pixel_fn& colour) {
  std::filesystem::create_directories(path.parent_path());
  ui::bitmap b(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b.set_pixel(x, y, 0xFF000000u | colour(x, y));
  b.write_png(path.string());
}

// A GIF of 1x1 frames: red, green, blue, white, by palette index.
inline std::vector<uint8_t> gif_of(const std::vector<int>& indices) {
  std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x81, 0, 0,
                            255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  for (int i : indices) {
    // Three-bit LZW codes: clear (4), the index, end (5).
    auto code = static_cast<uint16_t>(4 | (i << 3) | (5 << 6));
    std::vector<uint8_t> frame = {0x21, 0xF9, 4, 0, 10, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0,
                                  2, 2, static_cast<uint8_t>(code & 0xFF), static_cast<uint8_t>(code >> 8), 0};
    g.insert(g.end(), frame.begin(), frame.end());
  }
  g.push_back(0x3B);
  return g;
}

// Registers a resource whose bytes live as long as the process.
inline void add_resource(const std::string& type, const std::string& name, std::vector<uint8_t> bytes) {
  struct kept {
    std::string type, name;
    std::vector<uint8_t> bytes;
  };
  static std::deque<kept> store;
  auto& k = store.emplace_back(kept{type, name, std::move(bytes)});
  ui::resource_entry e{k.type.c_str(), k.name.c_str(), k.bytes.data(), k.bytes.size()};
  ui::register_resources(std::span<const ui::resource_entry>(&e, 1));
}

// Premultiplied 0xAARRGGBB of an opaque colour.
constexpr uint32_t opaque(uint32_t rgb) { return 0xFF000000u | rgb; }

}  // namespace kit_test
