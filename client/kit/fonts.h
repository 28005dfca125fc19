// The kit's fonts. The UI face is chosen once at start-up (the application
// sets the two values below before the first window); every window of the
// client draws its ordinary text in the UI font made from it.
//
// The three shared fonts are made lazily on the UI thread by the first object
// that needs them and kept for the life of the process.
#pragma once

#include <string>

#include "platform/ui/dc.h"

namespace client {

// The face every kit font uses, and whether it is one of the preferred faces
// (the fonts' sizes depend on it).
extern std::u16string g_uiFaceName;
extern bool g_preferredFaceInUse;

// The UI font (made by the first button container), its underlined copy
// (made by the first address-bar segment) and the caption font (made by the
// first caption frame). nullptr until made.
extern ui::font_ptr g_uiFont;
extern ui::font_ptr g_uiUnderlineFont;
extern ui::font_ptr g_captionFont;

// Make the font when it does not exist yet; answer it.
ui::font_ptr EnsureUiFont();
ui::font_ptr EnsureUiUnderlineFont();
ui::font_ptr EnsureCaptionFont();

// The face the layer uses for the Chinese faces the client names (微软雅黑,
// 宋体, 黑体): the application's UI face, else the layer's choice.
std::u16string kit_face();

// A copy of the UI font whose height grows by `delta` pixels in magnitude
// and that is bold (weight 700) when asked. Makes the UI font first.
ui::font_ptr make_ui_font(int delta, bool bold);

}  // namespace client
