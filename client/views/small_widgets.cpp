#include "client/views/small_widgets.h"

#include <algorithm>

namespace client {

namespace {

// Text button: the hot look's gradient (bottom, top) and text, the plain look.
constexpr ui::COLORREF kHotBottom = ui::RGB(46, 173, 255);
constexpr ui::COLORREF kHotTop = ui::RGB(46, 165, 243);
constexpr ui::COLORREF kHotText = ui::RGB(255, 255, 255);
constexpr ui::COLORREF kPlainFill = ui::RGB(255, 255, 255);
constexpr ui::COLORREF kPlainText = ui::RGB(47, 169, 248);

// Slider: how far beyond the track a thumb move repaints on each side.
constexpr int kSliderRepaintMargin = 5;

}  // namespace

// ---- text button --------------------------------------------------------------------------------

CTextButton::CTextButton(const ui::RECT& r, const std::u16string& t, UINT command) {
  rect = r;
  text = t;
  command_id = command;
  flags = KBF_VISIBLE | KBF_FIRES_ON_RELEASE;
}

void CTextButton::Draw(ui::dc* dc, int state) {
  if (!dc || !visible()) return;
  // Pressed happens under the pointer too: only the normal state is plain.
  const bool hot = state != KBS_NORMAL;
  if (hot) {
    FillGradient(dc, rect, true, kHotBottom, kHotTop);
  } else {
    dc->fill_rect(rect, kPlainFill);
  }
  const int saved = dc->save();
  if (font) dc->select_font(font);
  dc->set_bk_mode(ui::TRANSPARENT);
  dc->set_text_color(hot ? kHotText : kPlainText);
  ui::RECT r = rect;
  dc->draw_text(text, &r, ui::DT_CENTER | ui::DT_VCENTER | ui::DT_SINGLELINE);
  dc->restore(saved);
}

// ---- fly ball -----------------------------------------------------------------------------------

CFlyBall::CFlyBall(ui::HWND owner_window)
    : ball(LoadSkinImage(u"MainFrame\\MainPanel\\ball.png")), owner(owner_window) {}

void CFlyBall::Start(ui::POINT s, ui::POINT t) {
  const int w = ball ? ball->GetWidth() : 0, h = ball ? ball->GetHeight() : 0;
  rect = ui::make_rect(s.x - w / 2, s.y - h / 2, w, h);
  target = t;
  dx = (t.x - s.x) / steps;
  dy = (t.y - s.y) / steps;
  rx = (t.x - s.x) % steps;
  ry = (t.y - s.y) % steps;
  // A ball that would stand still on an axis drifts right or up instead.
  if (dx == 0) dx = 1;
  if (dy == 0) dy = -1;
  moves = 0;
}

bool CFlyBall::Step() {
  if (moves > steps) return true;
  if (moves < steps) {
    MoveBy(dx, dy);
  } else {
    MoveBy(rx, ry);
  }
  ++moves;
  return false;
}

void CFlyBall::MoveBy(int x, int y) {
  const ui::RECT old = rect;
  rect = ui::offset_rect(rect, x, y);
  if (owner) {
    const ui::RECT both = ui::union_rect(old, rect);
    ui::invalidate_rect(owner, &both, false);
  }
}

// ---- slider -------------------------------------------------------------------------------------

CSliderBar::CSliderBar(ui::HWND owner_window)
    : owner(owner_window),
      track_picture(LoadSkinImage(u"MainFrame/MainPanel/yf_bar.png")),
      thumb_picture(LoadSkinImage(u"MainFrame/MainPanel/yf_s.png")) {}

void CSliderBar::Draw(ui::dc* dc) {
  if (!dc) return;
  if (track_picture) {
    const int top = track.top + (track.height() - track_picture->GetHeight()) / 2;
    DrawImageAt(dc, track.left, top, track_picture.get());
  }
  DrawImage(thumb, dc, thumb_picture.get());
}

bool CSliderBar::OnMouseMove(ui::POINT pt) {
  if (!dragging) return false;
  const int thumb_width = thumb_picture ? thumb_picture->GetWidth() : thumb.width();
  thumb = ui::offset_rect(thumb, pt.x - last.x, 0);
  if (thumb.right > track.right) {
    thumb.right = track.right;
    thumb.left = track.right - thumb_width;
  }
  if (thumb.left < track.left) {
    thumb.left = track.left;
    thumb.right = track.left + thumb_width;
  }
  last = pt;
  if (owner) {
    const ui::RECT dirty = ui::inflate_rect(track, kSliderRepaintMargin, 0);
    ui::invalidate_rect(owner, &dirty, false);
  }
  return true;
}

int CSliderBar::GetPos() const {
  if (thumb.left == track.left) return 0;
  if (thumb.right == track.right) return 100;
  const int thumb_width = thumb_picture ? thumb_picture->GetWidth() : thumb.width();
  const int span = track.width() - thumb_width;
  if (span <= 0) return 0;
  const int pos = static_cast<int>((thumb.left - track.left) * 100.0 / span + 0.6);
  // The rounding would reach 100 a pixel short of a wide track; 100 means
  // "at the right end" to the owner (no limit), so it is kept for that.
  return std::min(pos, 99);
}

}  // namespace client
