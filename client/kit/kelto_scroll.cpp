/*
 * Draws and drives a custom scroll bar made of two arrows and a thumb held in a button container.
 * SetRange derives the thumb length and the scale between thumb pixels and content units; the
 * position functions then rely on both, so it has to run before them. A press starts a drag, pages
 * the content or is left to the arrow buttons, and moves during a drag go through SetThumbPosH or
 * SetThumbPosV, which notify the content. The bar's rectangle is asked from the content each time,
 * and Layout places the three parts from it before drawing and hit testing.
 */
#include "client/kit/kelto_scroll.h"

#include <algorithm>

#include "platform/ui/resources.h"
#include "platform/ui/window.h"

namespace client {

namespace {

// The eight pictures of a bar, by orientation.
struct scroll_resources {
  const char* background;
  const char* arrows;
  const char* body;
  const char* grip;
};
constexpr scroll_resources kHorizontalPictures{"1009", "1010", "1011", "1012"};
constexpr scroll_resources kVerticalPictures{"1013", "1014", "1015", "1016"};

std::span<const uint8_t> png(const char* name) { return ui::find_resource("PNG", name); }

}  // namespace

// ---- thumb ------------------------------------------------------------------------------------

CKeltoScrollButton::CKeltoScrollButton(std::span<const uint8_t> body, std::span<const uint8_t> grip_png,
                                       bool horizontal)
    : CKeltoButton1ImageHaveIndex(ui::RECT{}, body.data(), body.size(), 0, 2, 1, 4, horizontal, u"", 0),
      grip(std::make_unique<CGdiObj>(grip_png.data(), grip_png.size())) {}

// Keeps the 2-pixel ends at their own size and fits the middle to the thumb's length, so the edges
// do not distort. With frame 2 of a horizontal strip and a frame width of 20, the ends come from x
// 40 to 42 and 58 to 60.
void CKeltoScrollButton::Draw(ui::dc* dc, int state) {
  CGdiObj* strip = this->strip();
  if (!visible() || !strip || strip->GetWidth() == 0) return;
  // The disabled flag is not consulted: a thumb is never disabled.
  const int i = state == KBS_HOVER ? hover_frame : state == KBS_PRESSED ? pressed_frame : normal_frame;
  const int fw = frame_width, fh = frame_height;
  const ui::RECT& r = rect;
  ui::RECT body;
  if (horizontal) {
    ui::RECT left_src{i * fw, 0, i * fw + 2, fh};
    ui::RECT left_dst{r.left, r.top, r.left + 2, r.bottom};
    ui::RECT right_src{i * fw + fw - 2, 0, i * fw + fw, fh};
    ui::RECT right_dst{r.right - 2, r.top, r.right, r.bottom};
    ui::RECT frame{i * fw, 0, i * fw + fw, fh};
    body = ui::RECT{r.left + 2, r.top, r.right - 2, r.bottom};
    strip->Draw(dc, &left_dst, &left_src);
    strip->Draw(dc, &right_dst, &right_src);
    strip->Draw(dc, &body, &frame);
  } else {
    ui::RECT top_src{0, i * fh, fw, i * fh + 2};
    ui::RECT top_dst{r.left, r.top, r.right, r.top + 2};
    ui::RECT bottom_src{0, i * fh + fh - 2, fw, i * fh + fh};
    ui::RECT bottom_dst{r.left, r.bottom - 2, r.right, r.bottom};
    ui::RECT frame{0, i * fh, fw, i * fh + fh};
    body = ui::RECT{r.left, r.top + 2, r.right, r.bottom - 2};
    strip->Draw(dc, &top_dst, &top_src);
    strip->Draw(dc, &bottom_dst, &bottom_src);
    strip->Draw(dc, &body, &frame);
  }
  if (!grip) return;
  // An 11 x 11 grip cell centred in the body; only its 5 middle lines along
  // the bar are drawn, so a short thumb never shows a cut grip.
  constexpr int g = 11, cut = 3;
  // For a horizontal body starting at 10 and 31 wide, the cell starts at 10 + (31 - 11) / 2 = 20,
  // and after the cut the grip covers 23 to 28. For frame 2 the source runs from 25 to 30.
  const int gl = body.left + (body.width() - g) / 2;
  const int gt = body.top + (body.height() - g) / 2;
  if (horizontal) {
    ui::RECT src{i * g + cut, 0, i * g + g - cut, g};
    ui::RECT dst{gl + cut, gt, gl + g - cut, gt + g};
    grip->Draw(dc, &dst, &src);
  } else {
    ui::RECT src{0, i * g + cut, g, i * g + g - cut};
    ui::RECT dst{gl, gt + cut, gl + g, gt + g - cut};
    grip->Draw(dc, &dst, &src);
  }
}

// ---- bar ---------------------------------------------------------------------------------------

CKeltoScroll::CKeltoScroll(bool horizontal, ui::HWND owner, IScrollBase* content, IKeltoButtonMsg* repaint)
    : horizontal_(horizontal), owner_(owner), content_(content) {
  const scroll_resources& res = horizontal ? kHorizontalPictures : kVerticalPictures;
  background_ = std::make_unique<CGdiObj>(png_resource, res.background);
  // The owner serves as both capture window and command target, so arrow commands are posted to
  // the window that hosts the bar.
  buttons_.capture_window = owner;
  buttons_.command_target = owner;
  buttons_.repaint_callback = repaint;
  const auto arrows = png(res.arrows);
  // Both arrows come from one picture; the second uses indexes 4, 6 and 5 where the first uses 0,
  // 2 and 1. The container owns the three items, and the members merely point at them.
  first_arrow_ = buttons_.AddButton(new CKeltoButton1ImageHaveIndex(
      ui::RECT{}, arrows.data(), arrows.size(), 0, 2, 1, 8, horizontal, u"", horizontal ? ID_SCROLL_LEFT : ID_SCROLL_UP));
  second_arrow_ = buttons_.AddButton(new CKeltoButton1ImageHaveIndex(
      ui::RECT{}, arrows.data(), arrows.size(), 4, 6, 5, 8, horizontal, u"", horizontal ? ID_SCROLL_RIGHT : ID_SCROLL_DOWN));
  thumb_ = buttons_.AddButton(new CKeltoScrollButton(png(res.body), png(res.grip), horizontal));
}

CKeltoScroll::~CKeltoScroll() = default;

// Without content the rectangle stays empty, so the bar has zero length.
ui::RECT CKeltoScroll::BarRect() const {
  ui::RECT r{};
  if (content_) content_->GetScrollBarRect(horizontal_, &r);
  return r;
}

// position_ counts from the inner edge of the first arrow, not from the bar's edge. The thumb
// rectangle goes stale whenever position_ or the bar changes, until this runs again.
void CKeltoScroll::Layout() {
  const ui::RECT b = BarRect();
  if (horizontal_) {
    first_arrow_->rect = ui::RECT{b.left, b.top, b.left + kArrow, b.bottom};
    second_arrow_->rect = ui::RECT{b.right - kArrow, b.top, b.right, b.bottom};
    const int left = b.left + kArrow + position_;
    thumb_->rect = ui::RECT{left, b.top, left + thumb_length_, b.bottom};
  } else {
    first_arrow_->rect = ui::RECT{b.left, b.top, b.right, b.top + kArrow};
    second_arrow_->rect = ui::RECT{b.left, b.bottom - kArrow, b.right, b.bottom};
    const int top = b.top + kArrow + position_;
    thumb_->rect = ui::RECT{b.left, top, b.right, top + thumb_length_};
  }
}

void CKeltoScroll::Draw(ui::dc* dc, const ui::RECT* clip) {
  if (!visible_) return;
  const ui::RECT bar = BarRect();
  if (clip && ui::intersect_rect(bar, *clip).empty()) return;
  ui::RECT cell{0, 0, kArrow, kArrow};
  background_->Draw(dc, &bar, &cell);
  Layout();
  buttons_.Draw(dc, clip);
}

void CKeltoScroll::SetVisible(const ui::RECT* rect, bool show, bool repaint) {
  // Invalidating before visible_ changes is fine, since painting happens later and sees the new
  // value.
  if (repaint && owner_ && ui::is_window(owner_)) {
    const ui::RECT r = rect ? *rect : BarRect();
    ui::invalidate_rect(owner_, &r, false);
  }
  visible_ = show;
  // Hiding the bar in mid-drag has to end the drag, or the owner would keep the mouse. The capture
  // is released only if the owner still holds it.
  if (!show && dragging_) {
    dragging_ = false;
    if (owner_ && ui::get_capture() == owner_) ui::release_capture();
  }
}

void CKeltoScroll::SetRange(int overflow) {
  const int length = Length(BarRect());
  bar_length_ = length;
  // While there is room, the thumb gives up one pixel per unit of overflow, so thumb and content
  // move one to one.
  thumb_length_ = length - overflow - 2 * kArrow;
  if (thumb_length_ < kMinThumb && length - (2 * kArrow + kMinThumb) > 0) {
    // This is the thumb's travel at minimum length. With kArrow 10, kMinThumb 20, length 100 and
    // overflow 150 it is 60, giving ratio 2 and remainder 30. A too-short thumb means the overflow
    // exceeds the travel, so ratio_ is at least 1 and can be divided by.
    const int track_excess = length - (2 * kArrow + kMinThumb);
    thumb_length_ = kMinThumb;
    ratio_ = overflow / track_excess;
    remainder_ = overflow % track_excess;
  } else {
    ratio_ = 1;
    remainder_ = 0;
  }
  if (horizontal_ && position_ + thumb_length_ > length - 2 * kArrow) position_ = length - thumb_length_ - 2 * kArrow;
}

// The first remainder_ pixels are worth ratio_ + 1 units each and the rest ratio_, so the end of
// the travel meets the end of the content exactly. With ratio 2 and remainder 30, pixel 30 gives
// 90 and pixel 60 gives 90 + 30 * 2 = 150.
int CKeltoScroll::ThumbToContent(int p) const {
  if (p <= remainder_) return p * (ratio_ + 1);
  return remainder_ * (ratio_ + 1) + (p - remainder_) * ratio_;
}

// Inverse of ThumbToContent, rounding down: with the same numbers 100 gives 30 + 10 / 2 = 35, and
// 91 falls back to 30. A pixel converted to content and back returns unchanged.
int CKeltoScroll::ContentToThumb(int c) const {
  if (c <= 0) return 0;
  const int d = remainder_ * (ratio_ + 1);
  if (c <= d) return c / (ratio_ + 1);
  return remainder_ + (c - d) / ratio_;
}

// Moves the thumb without notifying the content or asking for a repaint, so the content can report
// its own position here. The limit uses bar_length_ as SetRange last stored it.
void CKeltoScroll::SetScrollPos(int content_position) {
  position_ = ContentToThumb(content_position);
  if (position_ + thumb_length_ >= bar_length_ - 2 * kArrow) position_ = bar_length_ - thumb_length_ - 2 * kArrow;
  // Comes last so that a thumb longer than the track ends up at 0, not at a negative position.
  if (position_ < 0) position_ = 0;
}

void CKeltoScroll::UpdateOwner() {
  if (owner_ && ui::is_window(owner_)) ui::update_window(owner_);
}

void CKeltoScroll::SetThumbPosH(int p) {
  const ui::RECT bar = BarRect();
  const int length = bar.width();
  if (length - 2 * kArrow < p + thumb_length_) p = length - thumb_length_ - 2 * kArrow;
  if (p < 0) p = 0;
  // Still true after the clamping only when the thumb is longer than the track; then there is
  // nowhere to move.
  if (length - 2 * kArrow < thumb_length_ + p) return;
  const int old = position_;
  const int track_left = bar.left + kArrow;
  // Spans the thumb's old and new places plus a margin, so no trace of the old one remains.
  ui::RECT area{track_left + std::min(old, p) - kRepaintMargin, bar.top,
                track_left + std::max(old, p) + thumb_length_ + kRepaintMargin, bar.bottom};
  if (content_) {
    content_->InvalidateRect(&area);
    content_->OnHScroll(ThumbToContent(p));
  }
  position_ = p;
  // Runs after position_ is stored, because the forced paint lays the thumb out from it.
  UpdateOwner();
}

void CKeltoScroll::SetThumbPosV(int p) {
  const ui::RECT bar = BarRect();
  const int length = bar.height();
  if (length - 2 * kArrow < p + thumb_length_) p = length - thumb_length_ - 2 * kArrow;
  if (p < 0) p = 0;
  if (length - 2 * kArrow < thumb_length_ + p) return;
  const int old = position_;
  // The content receives the position converted from the clamped thumb pixel, so a drag moves it
  // in steps of ratio_ or ratio_ + 1 units.
  if (content_) content_->OnVScroll(ThumbToContent(p));
  position_ = p;
  const int track_top = bar.top + kArrow;
  ui::RECT area{bar.left, track_top, bar.right, track_top + std::max(old, p) + thumb_length_ + kRepaintMargin};
  if (content_) content_->InvalidateRect(&area);
  UpdateOwner();
}

void CKeltoScroll::ScrollTo(int c) {
  if (!visible_ || horizontal_) return;
  const ui::RECT bar = BarRect();
  const int height = bar.height();
  const int p = ContentToThumb(c);
  if (height - 2 * kArrow < p + thumb_length_) {
    // Past the end of the track the request goes through the clamping path, and the content gets
    // the converted end position instead of c.
    SetThumbPosV(height - thumb_length_ - 2 * kArrow);
    return;
  }
  if (p < 0) return;
  const int track_top = bar.top + kArrow;
  ui::RECT area{bar.left, track_top + std::min(position_, p) - kRepaintMargin, bar.right, bar.bottom - kArrow};
  position_ = p;
  if (content_) {
    content_->InvalidateRect(&area);
    // Passes c itself, not the value converted back from the thumb. With ratio 2 and remainder 30,
    // a request for 91 lands on pixel 30, which would convert back to 90.
    content_->OnVScroll(c);
  }
}

bool CKeltoScroll::OnLButtonDown(ui::POINT pt) {
  const ui::RECT bar = BarRect();
  if (!visible_ || !bar.contains(pt)) return false;
  // The rectangles must be current before the container and the tests below look at the point.
  Layout();
  buttons_.OnLButtonDown(&pt);
  if (thumb_->rect.contains(pt)) {
    if (owner_) {
      dragging_ = true;
      // With the capture held, the drag goes on when the pointer leaves the bar or the window.
      ui::set_capture(owner_);
      drag_point_ = pt;
    }
    return true;
  }
  // The container has already handled the arrow press, so it must not count as a page click too.
  if (first_arrow_->rect.contains(pt) || second_arrow_->rect.contains(pt)) return true;
  // A page click in the track.
  const int end = Length(bar) - thumb_length_ - 2 * kArrow;
  if (horizontal_) {
    // A press on the thumb returned earlier, so this side means the track before it. The
    // horizontal bar steps by ratio_ thumb pixels, whereas the vertical one lets the content page
    // itself.
    if (pt.x <= thumb_->rect.right) {
      SetThumbPosH(OneToOne() ? 0 : std::max(position_ - ratio_, 0));
    } else {
      SetThumbPosH(OneToOne() ? end : std::min(position_ + ratio_, end));
    }
  } else if (pt.y > thumb_->rect.bottom) {
    if (OneToOne())
      SetThumbPosV(end);
    else if (content_)
      content_->OnScrollPage(false, true);
  } else {
    if (OneToOne())
      SetThumbPosV(0);
    else if (content_)
      content_->OnScrollPage(false, false);
  }
  return true;
}

bool CKeltoScroll::OnMouseMove(ui::POINT pt) {
  if (!visible_) return false;
  const bool result = buttons_.OnMouseMove(&pt);
  // Each move adds the distance since the last point: from position 20, a pointer going from 100
  // to 107 asks for 27. The returned result reflects hover changes, not the drag.
  if (dragging_ && !(pt == drag_point_)) {
    if (horizontal_)
      SetThumbPosH(position_ + pt.x - drag_point_.x);
    else
      SetThumbPosV(position_ + pt.y - drag_point_.y);
    drag_point_ = pt;
  }
  return result;
}

void CKeltoScroll::OnLButtonUp(ui::POINT pt) {
  // The container sees the release first and can post an arrow's command; the drag is ended
  // afterwards.
  buttons_.OnLButtonUp(&pt);
  if (dragging_ && owner_) {
    ui::release_capture();
    dragging_ = false;
  }
}

}  // namespace client
