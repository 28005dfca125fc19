// Strips and maps of solid cells for the window-base and scroll-bar tests:
// the colour a test finds on screen tells which cell was drawn.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "client/kit/tests/picture_files.h"
#include "platform/ui/types.h"

namespace kit_cells {

// 0xRRGGBB of a COLORREF, as bitmap::pixel answers below its alpha.
inline uint32_t rgb(ui::COLORREF c) {
  return (static_cast<uint32_t>(ui::GetRValue(c)) << 16) | (static_cast<uint32_t>(ui::GetGValue(c)) << 8) |
         static_cast<uint32_t>(ui::GetBValue(c));
}

// PNG bytes of `cols` x `rows` cells of cw x ch pixels, cell (c, r) in colour(c, r).
inline std::vector<uint8_t> png(int cols, int rows, int cw, int ch, const std::function<ui::COLORREF(int, int)>& colour) {
  return kit_test::png_bytes(cols * cw, rows * ch, [&](int x, int y) { return rgb(colour(x / cw, y / ch)); });
}

}  // namespace kit_cells
