/*
 * Reads the modifier keys and paints the rubber band. The tint comes from one small bitmap filled
 * once, which the blend stretches to the size of the band, so drawing a band of another size needs
 * no new bitmap.
 */
#include "client/views/list_gestures.h"

#include <memory>

#include "platform/ui/window.h"

namespace client {

namespace list_gesture {
// The key state is negative while the key is held; a toggle bit alone leaves it non-negative.
bool CtrlDown() { return ui::get_key_state(ui::VK_CONTROL) < 0; }
bool ShiftDown() { return ui::get_key_state(ui::VK_SHIFT) < 0; }
}  // namespace list_gesture

namespace {

// One tint bitmap for every list of the process, made on first use.
ui::memory_dc& band_bitmap() {
  static std::unique_ptr<ui::memory_dc> bitmap = [] {
    auto b = std::make_unique<ui::memory_dc>(list_gesture::kBandBitmapSide, list_gesture::kBandBitmapSide);
    b->fill_rect(ui::RECT{0, 0, list_gesture::kBandBitmapSide, list_gesture::kBandBitmapSide}, list_gesture::kBandFill);
    return b;
  }();
  return *bitmap;
}

}  // namespace

void DrawRubberBand(const ui::RECT& band, ui::dc* dc, const ui::RECT* clip) {
  if (band.empty()) return;
  if (clip && ui::intersect_rect(band, *clip).empty()) return;
  const int side = list_gesture::kBandBitmapSide;
  dc->alpha_blend(band, band_bitmap(), ui::RECT{0, 0, side, side}, list_gesture::kBandAlpha, false);
  ui::pen old = dc->select_pen(ui::pen{ui::PS_SOLID, 1, list_gesture::kBandFrame});
  // Right and bottom are exclusive: a band from 10 to 20 gets its right edge at x 19.
  dc->move_to(band.left, band.top);
  dc->line_to(band.right - 1, band.top);
  dc->line_to(band.right - 1, band.bottom - 1);
  dc->line_to(band.left, band.bottom - 1);
  dc->line_to(band.left, band.top);
  dc->select_pen(old);
}

}  // namespace client
