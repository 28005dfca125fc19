// What the file list's two modes share of the mouse: the drag threshold,
// the modifier keys, the rubber band's rectangle and its drawing.
//
// UI thread only.
#pragma once

#include "platform/ui/dc.h"
#include "platform/ui/types.h"

namespace client {

namespace list_gesture {
// A press becomes a drag once the mouse is further than this from it.
constexpr int kDragThreshold = 6;
constexpr ui::COLORREF kBandFill = ui::RGB(112, 180, 255);
constexpr ui::COLORREF kBandFrame = ui::RGB(111, 147, 188);
constexpr int kBandBitmapSide = 64;
constexpr uint8_t kBandAlpha = 150;

bool CtrlDown();
bool ShiftDown();
inline bool PastDragThreshold(ui::POINT press, ui::POINT pt) {
  const int dx = pt.x - press.x, dy = pt.y - press.y;
  return dx > kDragThreshold || dx < -kDragThreshold || dy > kDragThreshold || dy < -kDragThreshold;
}
// The rectangle between two points, left <= right and top <= bottom.
inline ui::RECT BandBetween(ui::POINT a, ui::POINT b) {
  return ui::RECT{a.x < b.x ? a.x : b.x, a.y < b.y ? a.y : b.y, a.x < b.x ? b.x : a.x, a.y < b.y ? b.y : a.y};
}
}  // namespace list_gesture

// The band's tint stretched over it at alpha 150, framed in one pixel.
void DrawRubberBand(const ui::RECT& band, ui::dc* dc, const ui::RECT* clip);

}  // namespace client
