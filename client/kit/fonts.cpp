/*
 * Makes the kit's fonts on first use and keeps the three shared ones in globals. Face name and
 * size are read only when a font is made, so changing g_uiFaceName or g_preferredFaceInUse later
 * leaves existing fonts as they are.
 */
#include "client/kit/fonts.h"

#include <cmath>

namespace client {

std::u16string g_uiFaceName;
bool g_preferredFaceInUse = false;
ui::font_ptr g_uiFont;
ui::font_ptr g_uiUnderlineFont;
ui::font_ptr g_captionFont;

std::u16string kit_face() {
  if (!g_uiFaceName.empty()) return g_uiFaceName;
  return ui::choose_ui_face({}).face;
}

namespace {

ui::font_desc ui_font_desc() {
  ui::font_desc d;
  d.face = kit_face();
  if (g_preferredFaceInUse) {
    d.point_tenths = 90;
  } else {
    d.height = 12;
  }
  return d;
}

}  // namespace

ui::font_ptr EnsureUiFont() {
  if (!g_uiFont) g_uiFont = ui::create_font(ui_font_desc());
  return g_uiFont;
}

ui::font_ptr EnsureUiUnderlineFont() {
  if (!g_uiUnderlineFont) {
    ui::font_desc d = EnsureUiFont()->desc();
    d.underline = true;
    g_uiUnderlineFont = ui::create_font(d);
  }
  return g_uiUnderlineFont;
}

ui::font_ptr EnsureCaptionFont() {
  // The later-system branch: 10 points of the UI face.
  if (!g_captionFont) g_captionFont = ui::create_font(ui::font_desc{kit_face(), 0, 100});
  return g_captionFont;
}

ui::font_ptr make_ui_font(int delta, bool bold) {
  ui::font_ptr base = EnsureUiFont();
  ui::font_desc d = base->desc();
  // After this block height is never a zero that stands for a point size: 9 points at 96 dpi
  // become -12, and delta 2 then gives -14, while a fixed 12 gives 14.
  if (d.height == 0) {
    // A point size stands for the negative em height it makes at 96 dpi.
    d.height = -static_cast<int>(std::lround(base->pixel_size()));
    d.point_tenths = 0;
  }
  d.height += d.height < 0 ? -delta : delta;
  if (bold) d.weight = 700;
  return ui::create_font(d);
}

}  // namespace client
