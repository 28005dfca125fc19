/*
 * Draws the client's buttons: each Draw gets a device context and a state, picks the picture for
 * that state and writes the caption over or beside it. Pictures come either as separate images or
 * as frames cut from one strip or grid, whose frame size is worked out once in the constructor.
 * Fonts, colours, pens and brushes selected while drawing are put back before Draw returns, since
 * the same context goes on to paint other things. The transfer button builds on two strip buttons,
 * and the space button asks a provider set for the whole process for its figures at each draw.
 */
#include "client/kit/button_classes.h"

#include <string>
#include <utility>
#include <vector>

#include "client/base/texts.h"
#include "client/kit/fonts.h"
#include "platform/text.h"
#include "platform/ui/resources.h"

namespace client {

namespace {

// As in Win32, DT_VCENTER takes effect only together with DT_SINGLELINE.
constexpr UINT kCentredLine = ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE;

// The rectangle is taken by value because draw_text gets a pointer to it; the caller's copy cannot
// change.
void draw_line(ui::dc* dc, const std::u16string& text, ui::RECT r, UINT format) {
  dc->draw_text(text, &r, format);
}

}  // namespace

// ---- CImageButton -------------------------------------------------------------------

CImageButton::CImageButton(const ui::RECT& rect_in, const std::u16string& text_in, UINT command, UINT flags_in,
                           CGdiObj* normal, CGdiObj* hover, CGdiObj* pressed, CGdiObj* disabled) {
  rect = rect_in;
  text = text_in;
  command_id = command;
  // The release flag is added whatever the caller passes.
  flags = flags_in | KBF_FIRES_ON_RELEASE;
  SetImages(normal, hover, pressed, disabled);
  // With a normal picture only the corner of the given rectangle counts. A rectangle from (10, 20)
  // to (200, 60) with an 80 by 24 picture becomes (10, 20) to (90, 44).
  if (normal) rect = ui::make_rect(rect.left, rect.top, normal->GetWidth(), normal->GetHeight());
}

// Stores the bare pointers, so the pictures must stay valid while the button can be drawn. The
// rectangle is not touched: after the constructor, pictures of another size do not resize the
// button.
void CImageButton::SetImages(CGdiObj* normal, CGdiObj* hover, CGdiObj* pressed, CGdiObj* disabled) {
  normal_image = normal;
  hover_image = hover;
  pressed_image = pressed;
  disabled_image = disabled;
}

// A state whose picture is null draws nothing; there is no fall-back to the normal picture.
void CImageButton::DrawStateImage(ui::dc* dc, int state) {
  // The disabled flag does not change the look.
  CGdiObj* img = state == KBS_PRESSED ? pressed_image : state == KBS_HOVER ? hover_image : normal_image;
  if (img) DrawImage(rect, dc, img);
}

void CImageButton::DrawCaption(ui::dc* dc, const ui::RECT& caption) {
  if (flags & KBF_NO_TEXT) return;
  ui::COLORREF old_color = dc->set_text_color(text_color);
  ui::font_ptr old_font;
  // select_font returns the font it replaces, which is what has to go back in afterwards. Without
  // a font of its own the button writes in the one already selected.
  if (font) old_font = dc->select_font(font);
  draw_line(dc, text, caption, kCentredLine);
  if (font) dc->select_font(old_font);
  dc->set_text_color(old_color);
}

void CImageButton::Draw(ui::dc* dc, int state) {
  if (!visible()) return;
  DrawStateImage(dc, state);
  // A pressed button moves its caption one pixel right and down, while the picture stays in place.
  DrawCaption(dc, state == KBS_PRESSED ? ui::offset_rect(rect, 1, 1) : rect);
}

// ---- C2CmdImageButton ---------------------------------------------------------------

C2CmdImageButton::C2CmdImageButton(const std::u16string& text_in, UINT command, UINT second_command,
                                   UINT flags_in, ui::COLORREF color, int style, CGdiObj* normal, CGdiObj* hover,
                                   CGdiObj* pressed, CGdiObj* disabled, const ui::RECT& rect_in,
                                   const ui::RECT& arrow)
    : CImageButton(rect_in, text_in, command, flags_in, normal, hover, pressed, disabled),
      second_command_id(second_command),
      arrow_part(arrow),
      arrow_color(color),
      arrow_style(style) {}

// One button, two commands: the point decides. It must be in the same coordinates as arrow_part.
UINT C2CmdImageButton::CommandAt(ui::POINT pt) const {
  return arrow_part.contains(pt) ? second_command_id : command_id;
}

void C2CmdImageButton::Draw(ui::dc* dc, int state) {
  if (!visible()) return;
  DrawStateImage(dc, state);
  const ui::RECT& a = arrow_part;
  std::vector<ui::POINT> corners;
  if (arrow_style != ARROW_RIGHT) {
    // The triangle points down, with (x, y) as its tip. For an arrow part from (100, 0) to (120,
    // 30), x is 100 + 11 / 2 = 105 and y is 25 / 2 + 6 = 18, so the corners are (101, 14), (109,
    // 14) and (105, 18).
    int x = a.left + (a.right - a.left - 9) / 2;
    int y = a.top + (a.bottom - a.top - 5) / 2 + 6;
    corners = {{x - 4, y - 4}, {x + 4, y - 4}, {x, y}};
  } else {
    // The triangle points right and keeps a fixed distance from the right edge; only its height is
    // centred. In the same part, y is 21 / 2 = 10 and the corners are (109, 10), (109, 18) and
    // (113, 14).
    int y = a.top + (a.bottom - a.top - 9) / 2;
    corners = {{a.right - 11, y}, {a.right - 11, y + 8}, {a.right - 7, y + 4}};
  }
  // The brush fills the polygon and the pen draws its outline, so both need the arrow's colour.
  ui::brush old_brush = dc->select_brush(ui::solid_brush(arrow_color));
  ui::pen old_pen = dc->select_pen(ui::pen{ui::PS_SOLID, 1, arrow_color});
  dc->polygon(corners);
  dc->select_pen(old_pen);
  dc->select_brush(old_brush);
  ui::RECT caption = rect;
  // The caption is centred in what is left of the arrow part, so the two do not overlap.
  caption.right = a.left;
  DrawCaption(dc, state == KBS_PRESSED ? ui::offset_rect(caption, 1, 1) : caption);
}

// ---- CImageButton2 ------------------------------------------------------------------

CImageButton2::CImageButton2(UINT flags_in, const std::u16string& text_in, const ui::RECT& rect_in,
                             UINT command, const std::u16string& normal, const std::u16string& hover,
                             const std::u16string& pressed, const std::u16string& disabled, bool owner_in,
                             CGdiObj* hover_bg, CGdiObj* pressed_bg)
    : hover_background(hover_bg),
      pressed_background(pressed_bg),
      owner(owner_in),
      normal_icon_(LoadSkinImage(normal)),
      pressed_icon_(LoadSkinImage(pressed)),
      hover_icon_(LoadSkinImage(hover)),
      disabled_icon_(LoadSkinImage(disabled)) {
  rect = rect_in;
  text = text_in;
  command_id = command;
  flags = flags_in | KBF_FIRES_ON_RELEASE;
}

void CImageButton2::Draw(ui::dc* dc, int state) {
  if (!visible()) return;
  // Decides the layout as well as the text: with a caption the icon is indented by 14 pixels,
  // without one it sits at the left edge.
  bool caption = !(flags & KBF_NO_TEXT) && !text.empty();
  ui::RECT icon = rect;
  if (normal_icon_) {
    int w = normal_icon_->GetWidth(), h = normal_icon_->GetHeight();
    int left = caption ? rect.left + 14 : rect.left;
    // The icon keeps its own size and is centred in height: 16 pixels in a button of 30 start 7
    // below the top.
    icon = ui::make_rect(left, rect.top + (rect.height() - h) / 2, w, h);
  }
  // Tested before the state, so a disabled button shows neither hover nor pressed background, even
  // under the mouse.
  if (disabled()) {
    if (disabled_icon_) DrawImage(icon, dc, disabled_icon_.get());
  } else if (state == KBS_HOVER) {
    // The background goes first because the icon lies on top of it.
    DrawImage3Slice(dc, hover_background, rect, 2, 2);
    if (hover_icon_) DrawImage(icon, dc, hover_icon_.get());
  } else if (state == KBS_PRESSED) {
    // The icon moves along with a caption; an icon alone stays where it is.
    if (caption) icon = ui::offset_rect(icon, 1, 1);
    DrawImage3Slice(dc, pressed_background, rect, 2, 2);
    if (pressed_icon_) DrawImage(icon, dc, pressed_icon_.get());
  } else if (normal_icon_) {
    DrawImage(icon, dc, normal_icon_.get());
  }
  if (!caption) return;
  ui::RECT r = rect;
  // The text is centred in the space after the icon, not in the whole button. With a left edge of
  // 0 and an icon 16 wide, it starts at 14 + 16 = 30.
  if (normal_icon_) r.left = icon.right;
  r = ui::offset_rect(r, 0, 1);
  ui::COLORREF color = text_color;
  if (disabled()) {
    // The fixed colour replaces text_color for this draw only; the field keeps its value for when
    // the button is enabled again.
    color = ui::RGB(191, 205, 221);
  } else if (state == KBS_PRESSED) {
    r = ui::offset_rect(r, 1, 1);
  }
  ui::COLORREF old_color = dc->set_text_color(color);
  ui::font_ptr old_font;
  if (font) old_font = dc->select_font(font);
  draw_line(dc, text, r, kCentredLine);
  if (font) dc->select_font(old_font);
  dc->set_text_color(old_color);
}

// ---- CKeltoButton1ImageHaveIndex ----------------------------------------------------

CKeltoButton1ImageHaveIndex::CKeltoButton1ImageHaveIndex(const ui::RECT& rect_in, UINT flags_in,
                                                         const char16_t* path, int pressed, int hover, int count,
                                                         const std::u16string& text_in, UINT command)
    : CKeltoButton1ImageHaveIndex(rect_in, flags_in, path ? std::make_unique<CGdiObj>(path) : nullptr, pressed,
                                  hover, count, text_in, command) {}

// Takes over the strip, which may be null: the constructor with a path passes null when it has no
// path, and Draw then paints nothing. normal_frame is not a parameter here and keeps its default.
CKeltoButton1ImageHaveIndex::CKeltoButton1ImageHaveIndex(const ui::RECT& rect_in, UINT flags_in,
                                                         std::unique_ptr<CGdiObj> strip, int pressed, int hover,
                                                         int count, const std::u16string& text_in, UINT command)
    : frame_count(count), hover_frame(hover), pressed_frame(pressed), strip_(std::move(strip)) {
  rect = rect_in;
  flags = flags_in;
  text = text_in;
  command_id = command;
  SetStacked(count);
}

// Builds the strip from a picture held in memory. The caller also names the normal frame and says
// whether the frames lie side by side or stacked.
CKeltoButton1ImageHaveIndex::CKeltoButton1ImageHaveIndex(const ui::RECT& rect_in, const uint8_t* bytes, size_t length,
                                                         int normal, int pressed, int hover, int count,
                                                         bool horizontal_in, const std::u16string& text_in,
                                                         UINT command)
    : frame_count(count),
      horizontal(horizontal_in),
      normal_frame(normal),
      hover_frame(hover),
      pressed_frame(pressed),
      strip_(std::make_unique<CGdiObj>(bytes, length)) {
  rect = rect_in;
  flags = KBF_VISIBLE | KBF_FIRES_ON_RELEASE;
  text = text_in;
  command_id = command;
  if (horizontal) {
    // A strip 120 wide with 4 frames gives frames of 30. A count of zero or less gives a width of
    // 0 instead of a division by zero.
    frame_width = count > 0 ? strip_->GetWidth() / count : 0;
    frame_height = strip_->GetHeight();
  } else {
    SetStacked(count);
  }
}

// Sets up frames that lie one below the other, each as wide as the strip. Without a strip the
// frame size is left as it was. strip_ must be set before the call, which holds in the
// constructors because they call this from their bodies.
void CKeltoButton1ImageHaveIndex::SetStacked(int count) {
  horizontal = false;
  if (!strip_) return;
  frame_width = strip_->GetWidth();
  frame_height = count > 0 ? strip_->GetHeight() / count : 0;
}

// The braces take left, top, right and bottom, unlike make_rect, which takes a width and height.
// Stacked frames of 30 by 20 put frame 2 at {0, 40, 30, 60}.
ui::RECT CKeltoButton1ImageHaveIndex::FrameRect(int i) const {
  if (horizontal) return ui::RECT{i * frame_width, 0, i * frame_width + frame_width, frame_height};
  return ui::RECT{0, i * frame_height, frame_width, i * frame_height + frame_height};
}

// Paints the picture alone, with no check of visible() and no caption, into the rectangle the
// caller names. That lets CTransBtn use a strip button as a mere source of frames.
void CKeltoButton1ImageHaveIndex::DrawFrame(ui::dc* dc, int state, const ui::RECT& dst) {
  if (!strip_) return;
  int i = disabled()                ? disabled_frame
          : state == KBS_HOVER      ? hover_frame
          : state == KBS_PRESSED    ? pressed_frame
                                    : normal_frame;
  ui::RECT src = FrameRect(i);
  strip_->Draw(dc, &dst, &src);
}

void CKeltoButton1ImageHaveIndex::Draw(ui::dc* dc, int state) {
  // A missing strip suppresses the caption too.
  if (!visible() || !strip_) return;
  DrawFrame(dc, state, rect);
  if (!text.empty()) draw_line(dc, text, state == KBS_PRESSED ? ui::offset_rect(rect, 1, 1) : rect, kCentredLine);
}

// ---- CKeltoButton1ImageMap ----------------------------------------------------------

CKeltoButton1ImageMap::CKeltoButton1ImageMap(const ui::RECT& rect_in, UINT flags_in, CGdiObj* map, int column_in,
                                             const std::u16string& text_in, UINT command, bool owner_in)
    : column(column_in), owner(owner_in), image_map(map) {
  rect = rect_in;
  flags = flags_in;
  text = text_in;
  command_id = command;
  if (map) {
    // The map is a grid of five columns and three rows: the column belongs to the button, the row
    // follows the state. A map of 100 by 60 has cells of 20 by 20, and column 2 in row 1 is the
    // square from (40, 20) to (60, 40).
    cell_width = map->GetWidth() / 5;
    cell_height = map->GetHeight() / 3;
  }
}

CKeltoButton1ImageMap::~CKeltoButton1ImageMap() {
  // When several buttons share one map, at most one of them may be the owner, or the map would be
  // deleted twice.
  if (owner) delete image_map;
}

void CKeltoButton1ImageMap::Draw(ui::dc* dc, int state) {
  if (!visible() || !image_map) return;
  int row = disabled()               ? disabled_row
            : state == KBS_HOVER     ? hover_row
            : state == KBS_PRESSED   ? pressed_row
                                     : normal_row;
  ui::RECT src = ui::make_rect(column * cell_width, row * cell_height, cell_width, cell_height);
  // The cell is centred at its own size, never scaled. In a button of 40 by 30 at the origin, a
  // cell of 20 by 20 lands at (10, 5).
  ui::RECT dst = ui::make_rect(rect.left + (rect.width() - cell_width) / 2, rect.top + (rect.height() - cell_height) / 2,
                               cell_width, cell_height);
  image_map->Draw(dc, &dst, &src);
}

// ---- CKeltoText, CSelfFontTextBtn ---------------------------------------------------

CKeltoText::CKeltoText(const ui::RECT& rect_in, const std::u16string& text_in, UINT command, UINT flags_in,
                       bool underline_in, ui::COLORREF normal, ui::COLORREF hover, ui::COLORREF pressed,
                       ui::COLORREF disabled_in)
    : underline(underline_in),
      normal_color(normal),
      hover_color(hover),
      pressed_color(pressed),
      disabled_color(disabled_in) {
  rect = rect_in;
  text = text_in;
  command_id = command;
  flags = flags_in;
}

void CKeltoText::Draw(ui::dc* dc, int state) {
  ui::COLORREF color = disabled()               ? disabled_color
                       : state == KBS_HOVER     ? hover_color
                       : state == KBS_PRESSED   ? pressed_color
                                                : normal_color;
  UINT format = ui::DT_VCENTER | ui::DT_SINGLELINE;
  // An alignment other than left or right means centred.
  format |= alignment == ALIGN_LEFT ? ui::DT_LEFT : alignment == ALIGN_RIGHT ? ui::DT_RIGHT : ui::DT_CENTER;
  ui::COLORREF old_color = dc->set_text_color(color);
  if (underline && (state == KBS_HOVER || state == KBS_PRESSED)) {
    // The underlined font is made from whatever font is selected at this moment, so size and face
    // stay the same. CSelfFontTextBtn depends on this: it selects its own font before calling
    // here, and the underline then applies to that font.
    ui::font_ptr current = dc->current_font() ? dc->current_font() : EnsureUiFont();
    ui::font_desc d = current->desc();
    d.underline = true;
    ui::font_ptr old = dc->select_font(ui::create_font(d));
    draw_line(dc, text, rect, format);
    dc->select_font(old);
  } else {
    draw_line(dc, text, rect, format);
  }
  dc->set_text_color(old_color);
}

CSelfFontTextBtn::CSelfFontTextBtn(const ui::RECT& rect_in, const std::u16string& text_in, UINT command,
                                   UINT flags_in, bool underline_in, ui::COLORREF normal, ui::COLORREF hover,
                                   ui::COLORREF pressed, ui::COLORREF disabled_in, ui::font_ptr own)
    : CKeltoText(rect_in, text_in, command, flags_in, underline_in, normal, hover, pressed, disabled_in),
      own_font(std::move(own)) {}

void CSelfFontTextBtn::Draw(ui::dc* dc, int state) {
  // Without its own font the button draws nothing; it does not fall back to the font in use.
  if (!own_font) return;
  ui::font_ptr old = dc->select_font(own_font);
  CKeltoText::Draw(dc, state);
  dc->select_font(old);
}

// ---- CCheckBoxButton ----------------------------------------------------------------

CCheckBoxButton::CCheckBoxButton(const std::u16string& text_in, const ui::RECT& rect_in, UINT command,
                                 bool ticked_in, const std::string& resource, bool horizontal_in, int count,
                                 const std::array<int, 4>& ticked_in_frames, const std::array<int, 4>& unticked_in)
    : ticked(ticked_in), ticked_frames(ticked_in_frames), unticked_frames(unticked_in), horizontal(horizontal_in) {
  text = text_in;
  rect = rect_in;
  command_id = command;
  flags = KBF_VISIBLE | KBF_FIRES_ON_RELEASE;
  ui::image_ptr strip = ui::load_image_resource("BITMAP", resource);
  // The name is looked up as a bitmap first and then as a PNG. A picture that loads but is empty
  // counts as not found.
  if (!strip || strip->empty()) strip = ui::load_image_resource("PNG", resource);
  if (!strip || strip->empty()) return;
  // The strip is painted once into a memory context that the button keeps, so Draw only copies a
  // piece of it.
  strip_dc_ = std::make_unique<ui::memory_dc>(strip->width(), strip->height());
  strip->draw_at(*strip_dc_, 0, 0);
  int w = strip->width(), h = strip->height();
  // Only the side along which the frames are lined up is divided by the count; the other is used
  // whole.
  frame_width = horizontal && count > 0 ? w / count : w;
  frame_height = !horizontal && count > 0 ? h / count : h;
}

// Defined here, where ui::memory_dc is a complete type, as the unique_ptr needs to delete it.
CCheckBoxButton::~CCheckBoxButton() = default;

void CCheckBoxButton::Draw(ui::dc* dc, int state) {
  // Both arrays use the order normal, hover, pressed, disabled. The tick picks the array, the
  // state picks the entry.
  const std::array<int, 4>& frames = ticked ? ticked_frames : unticked_frames;
  int i = disabled()               ? frames[3]
          : state == KBS_HOVER     ? frames[1]
          : state == KBS_PRESSED   ? frames[2]
                                   : frames[0];
  int top = rect.top + (rect.height() - frame_height) / 2;
  // Without a strip the box is left out but the caption is still written.
  if (strip_dc_) {
    dc->bit_blt(rect.left, top, frame_width, frame_height, *strip_dc_, horizontal ? i * frame_width : 0,
                horizontal ? 0 : i * frame_height);
  }
  ui::SIZE extent = dc->text_extent(text);
  // The text starts 8 pixels after the box: with left 10 and a box 16 wide, at 34. The zeros for
  // top and bottom are filled in by the next two lines.
  ui::RECT caption{rect.left + frame_width + 8, 0, rect.right, 0};
  caption.top = top + (frame_height - extent.cy) / 2;
  caption.bottom = caption.top + extent.cy + 2;
  ui::font_ptr old;
  if (font) old = dc->select_font(font);
  draw_line(dc, text, caption, ui::DT_LEFT | ui::DT_VCENTER | ui::DT_SINGLELINE);
  if (font) dc->select_font(old);
}

// ---- CKeepSelectButton, CTransBtn ---------------------------------------------------

CKeepSelectButton::CKeepSelectButton(const ui::RECT& rect_in, const std::u16string& text_in) {
  rect = rect_in;
  text = text_in;
  command_id = COMMAND;
  flags = KBF_VISIBLE | KBF_FIRES_ON_RELEASE;
}

// Draws nothing on purpose of the type: a derived button such as CTransBtn supplies the look.
void CKeepSelectButton::Draw(ui::dc*, int) {}

// Both strips have three stacked frames, with pressed at 1 and hover at 2. Their empty text and
// command 0 do no harm, as only their DrawFrame is used here.
CTransBtn::CTransBtn(const ui::RECT& rect_in, const std::u16string& text_in, const std::u16string& idle,
                     const std::u16string& active_path)
    : CKeepSelectButton(rect_in, text_in),
      idle_strip(rect_in, KBF_VISIBLE | KBF_FIRES_ON_RELEASE, LoadSkinImage(idle), 1, 2, 3, u"", 0),
      active_strip(rect_in, KBF_VISIBLE | KBF_FIRES_ON_RELEASE, LoadSkinImage(active_path), 1, 2, 3, u"", 0),
      background(LoadSkinImage(u"MainFrame\\MainPanel\\tran_bg.png")) {}

void CTransBtn::Draw(ui::dc* dc, int state) {
  if (active) {
    DrawImage(rect, dc, background.get());
    // An active button looks pressed whatever the mouse does, so the hover corner colour further
    // down does not apply to it either.
    state = KBS_PRESSED;
  }
  // A negative progress means there is no bar to show; 0 already brings the other strip and an
  // empty bar.
  if (progress < 0) {
    idle_strip.DrawFrame(dc, state, rect);
    return;
  }
  active_strip.DrawFrame(dc, state, rect);
  ui::RECT bar{rect.left + 3, rect.top + 19, rect.right - 3, rect.top + 23};
  dc->frame_rect(bar, frame_pen.color);
  // The four corner pixels are painted over the frame just drawn. The right and bottom edges lie
  // outside the bar, hence the - 1.
  ui::COLORREF corner = state == KBS_HOVER ? ui::RGB(131, 195, 240) : ui::RGB(125, 187, 229);
  dc->set_pixel(bar.left, bar.top, corner);
  dc->set_pixel(bar.right - 1, bar.top, corner);
  dc->set_pixel(bar.left, bar.bottom - 1, corner);
  dc->set_pixel(bar.right - 1, bar.bottom - 1, corner);
  ui::RECT inner = ui::inflate_rect(bar, -1, -1);
  // The width is read before the right edge changes. A button 60 wide has a bar of 54 and an
  // inside of 52, so a progress of 50 fills 26 pixels. The fill stays inside the frame for values
  // from 0 to 100.
  inner.right = inner.left + static_cast<int>(inner.width() * static_cast<double>(progress) / 100.0);
  dc->fill_rect(inner, fill_color);
}

// ---- CProgressSizeBtn ---------------------------------------------------------------

namespace {

// Holds the one provider that the setter and the reader share. As a static inside a function it is
// built on first use, so a call during the start-up of other globals finds it ready.
account_space_provider& space_provider() {
  static account_space_provider provider;
  return provider;
}

}  // namespace

void set_account_space_provider(account_space_provider provider) { space_provider() = std::move(provider); }

// The provider is asked anew on each call and nothing is cached. With none set, the result is a
// default account_space.
account_space current_account_space() { return space_provider() ? space_provider()() : account_space{}; }

CProgressSizeBtn::CProgressSizeBtn(const ui::RECT& rect_in) {
  rect = rect_in;
  command_id = COMMAND;
  flags = KBF_VISIBLE | KBF_FIRES_ON_RELEASE;
}

// Only the font is held by a shared handle; the three pictures are bare pointers and must stay
// valid as long as the button can be drawn.
void CProgressSizeBtn::SetSkin(CGdiObj* fore_in, CGdiObj* back_in, CGdiObj* warning_in, ui::font_ptr small) {
  fore = fore_in;
  back = back_in;
  warning = warning_in;
  small_font = std::move(small);
}

void CProgressSizeBtn::Draw(ui::dc* dc, int state) {
  account_space space = current_account_space();
  // Nothing is known about the space yet, so nothing is drawn; this also keeps the division below
  // from dividing by zero.
  if (space.total == 0) return;
  // Worked out in double, so used * 100 cannot overflow. 30 of 200 give 15, and the fraction is
  // dropped.
  int p = static_cast<int>(static_cast<double>(space.used) * 100.0 / static_cast<double>(space.total));
  if (p > 100) p = 100;
  // A little use must not read as none: 1 of 1000 gives 0.1, cut to 0 and raised to 1.
  if (p == 0 && space.used > 0) p = 1;
  std::u16string label;
  if (state == KBS_HOVER || state == KBS_PRESSED) {
    label = ui::replace_placeholders(ui::load_string(119), {platform::utf8_to_utf16(std::to_string(p))});
  } else {
    // At rest the label shows amounts instead of the percentage, for example "512M/2G".
    label = ui::replace_placeholders(u"%s/%s", {format_size_text(static_cast<int64_t>(space.used), true),
                                                format_size_text(static_cast<int64_t>(space.total), true)});
  }
  DrawImage3Slice(dc, back, rect, 5, 5);
  ui::COLORREF color = ui::RGB(255, 255, 255);
  if (space.used > 0) {
    ui::RECT fill = rect;
    // The fill takes its height from the fore picture even when the warning picture is drawn.
    fill.bottom = fill.top + (fore ? fore->GetHeight() : 0);
    if (p > 4) {
      // From 5 to 9 percent the bar is drawn as if at 10, while the label keeps the true figure.
      // In a button 200 wide, 7 percent fills 20 pixels and 25 percent fills 50.
      int shown = p < 10 ? 10 : p;
      if (shown < 100) fill.right = fill.left + fill.width() * shown / 100;
      // From 90 percent on, the warning picture replaces the normal one and the label changes
      // colour with it.
      if (p > 89) {
        DrawImage3Slice(dc, warning, fill, 5, 5);
        color = ui::RGB(254, 236, 223);
      } else {
        DrawImage3Slice(dc, fore, fill, 5, 5);
      }
    } else if (fore) {
      // Up to 4 percent only a sliver shows: the first 3 columns of the picture, copied to an area
      // equally wide so that they are not stretched.
      fill.right = fill.left + 3;
      ui::RECT src{0, 0, 3, fore->GetHeight()};
      fore->Draw(dc, &fill, &src);
    }
  }
  ui::font_ptr old;
  if (small_font) old = dc->select_font(small_font);
  ui::COLORREF old_color = dc->set_text_color(color);
  draw_line(dc, label, rect, kCentredLine);
  dc->set_text_color(old_color);
  if (small_font) dc->select_font(old);
}

}  // namespace client
