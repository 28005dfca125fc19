// The file list's windowless scroll bar. A bar lives inside the content it
// scrolls: the content places it (IScrollBase::GetScrollBarRect), tells it
// how much is hidden, paints it from its own painting and feeds it the mouse
// messages of its window before its own hit testing; the bar answers with
// scroll positions, page requests and repaint requests.
//
// A long content is mapped onto a short track: when the thumb would shrink
// below 32 px it stays 32 px and each thumb pixel stands for `ratio`
// content pixels, the first `remainder` of them for one more.
//
// UI thread only. The bar owns its background and, through its container,
// its three items; the owner window and the content are not owned.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "client/kit/button_classes.h"
#include "client/kit/gdi_obj.h"
#include "client/kit/kelto_buttons.h"
#include "platform/ui/dc.h"
#include "platform/ui/types.h"

namespace client {

// Implemented by the content a bar scrolls.
class IScrollBase {
 public:
  // Scroll so that this content offset (pixels) is at the view's left edge.
  virtual void OnHScroll(int position) = 0;
  // The same vertically.
  virtual void OnVScroll(int position) = 0;
  // The bar's rectangle in the host window's client coordinates.
  virtual void GetScrollBarRect(bool horizontal, ui::RECT* out) = 0;
  virtual void OnScrollPage(bool horizontal, bool forward) = 0;
  virtual void InvalidateRect(const ui::RECT* rect) = 0;

 protected:
  ~IScrollBase() = default;
};

// Command ids the arrows post to the owner at release.
constexpr UINT ID_SCROLL_LEFT = 8000;
constexpr UINT ID_SCROLL_RIGHT = 8001;
constexpr UINT ID_SCROLL_UP = 8002;
constexpr UINT ID_SCROLL_DOWN = 8003;

// The thumb: a body strip with 2-px caps and a grip drawn in its middle.
class CKeltoScrollButton : public CKeltoButton1ImageHaveIndex {
 public:
  CKeltoScrollButton(std::span<const uint8_t> body, std::span<const uint8_t> grip, bool horizontal);
  void Draw(ui::dc* dc, int state) override;

  std::unique_ptr<CGdiObj> grip;
};

class CKeltoScroll {
 public:
  static constexpr int kArrow = 17;       // each arrow's length along the bar
  static constexpr int kMinThumb = 32;    // shortest scaled thumb
  static constexpr int kRepaintMargin = 20;

  CKeltoScroll(bool horizontal, ui::HWND owner, IScrollBase* content, IKeltoButtonMsg* repaint);
  CKeltoScroll(const CKeltoScroll&) = delete;
  CKeltoScroll& operator=(const CKeltoScroll&) = delete;
  virtual ~CKeltoScroll();

  virtual void Draw(ui::dc* dc, const ui::RECT* clip);

  // Invalidates `rect` (nullptr: the bar) of the owner when asked; hiding
  // ends a drag.
  void SetVisible(const ui::RECT* rect, bool show, bool repaint);
  // overflow = content size - view size, pixels.
  void SetRange(int overflow);
  // The thumb for a content position; no notification, no repaint.
  void SetScrollPos(int content_position);
  // Vertical bars: the thumb follows a content position and the content is
  // told to scroll there (wheel and keys).
  void ScrollTo(int content_position);

  bool OnLButtonDown(ui::POINT pt);
  bool OnMouseMove(ui::POINT pt);
  void OnLButtonUp(ui::POINT pt);

  // Thumb moves by the user: clamp, repaint the swept track, notify.
  void SetThumbPosH(int position);
  void SetThumbPosV(int position);
  void Layout();

  int ThumbToContent(int thumb_position) const;
  int ContentToThumb(int content_position) const;

  bool dragging() const { return dragging_; }
  bool visible() const { return visible_; }
  bool horizontal() const { return horizontal_; }
  int ratio() const { return ratio_; }
  int remainder() const { return remainder_; }
  int position() const { return position_; }
  int bar_length() const { return bar_length_; }
  int thumb_length() const { return thumb_length_; }
  CKeltoButtons& buttons() { return buttons_; }
  CKeltoButton* first_arrow() const { return first_arrow_; }
  CKeltoButton* second_arrow() const { return second_arrow_; }
  CKeltoScrollButton* thumb() const { return thumb_; }

 private:
  ui::RECT BarRect() const;
  int Length(const ui::RECT& bar) const { return horizontal_ ? bar.width() : bar.height(); }
  bool OneToOne() const { return ratio_ == 1 && remainder_ == 0; }
  void UpdateOwner();

  bool dragging_ = false;
  ui::POINT drag_point_;
  bool horizontal_;
  bool visible_ = false;
  int ratio_ = 1;
  int remainder_ = 0;
  int position_ = 0;
  int bar_length_ = 0;
  int thumb_length_ = 100;
  std::unique_ptr<CGdiObj> background_;
  CKeltoButtons buttons_;
  CKeltoButton* first_arrow_ = nullptr;
  CKeltoButton* second_arrow_ = nullptr;
  CKeltoScrollButton* thumb_ = nullptr;
  ui::HWND owner_;
  IScrollBase* content_;
};

}  // namespace client
