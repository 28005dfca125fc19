// The help balloon: a dark framed picture with white wrapped text, 208 px
// wide, opened at a screen point and closed by the next mouse press anywhere
// in the program's UI thread, by a newer balloon or by an application switch.
//
// The balloon is a layered window painted with per-pixel alpha, so the frame
// blends with whatever lies below without copying the screen (it shows
// opaque over black where no compositor runs). The press filter is a
// pre-translate hook of the UI thread, so it sees presses that any of the
// layer's loops retrieves.
//
// UI thread only. A balloon owns itself: it deletes itself after its window
// is destroyed.
#pragma once

#include <memory>
#include <string>

#include "client/kit/gdi_obj.h"
#include "platform/ui/dc.h"
#include "platform/ui/window.h"

namespace client {

class CNToolTipWnd : public ui::window_base {
 public:
  // Which corner of the balloon lies at its point.
  static constexpr int ANCHOR_TOP_LEFT = 0;
  static constexpr int ANCHOR_BOTTOM_LEFT = 1;
  static constexpr int ANCHOR_BOTTOM_RIGHT = 2;
  static constexpr int ANCHOR_TOP_RIGHT = 3;

  // Opens a balloon for `text` with its bottom-right corner at the screen
  // point (x, y); when the window cannot be made the object is gone again.
  static void Show(int x, const std::u16string& text, int y);

  explicit CNToolTipWnd(std::u16string text);
  ~CNToolTipWnd() override;

  // Makes the window at the point; false when it cannot be made (the object
  // is then still the caller's).
  bool Create(int x, int y);

  std::unique_ptr<CGdiObj> frame;
  int anchor = ANCHOR_BOTTOM_RIGHT;
  std::u16string text;

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;
  void on_final_message() override;

 private:
  int OnCreate();
  void OnPaint();
  void OnClose();
  // Removes the press filter and stops being the open balloon.
  void Forget();
  bool PushPicture();

  int hook_ = 0;
  bool created_ = false;
};

// The balloon that is open (at most one), and the id of its press filter.
extern CNToolTipWnd* g_currentToolTip;
extern int g_toolTipHook;

// The frame of a picture stretched over `dst`: corners unscaled, a 1-px left
// column and top row, a 2-px right column and bottom row stretched along the
// edges, the middle stretched into the rest.
void DrawImageFrame(const ui::RECT& dst, ui::dc* dc, CGdiObj* picture);

}  // namespace client
