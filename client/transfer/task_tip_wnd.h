// The task tip: the small translucent popup under the floating drop window
// that shows the first running transfers while the pointer rests there. Its
// rows are the transfer pane's running rows, drawn by the pane itself, and
// refresh once a second. The floating window opens it (as its owner) and
// closes it; the tip asks to be closed (WM_CLOSE_TASK_TIP to the floating
// window) when the pointer leaves it for anywhere but the floating window.
//
// Made with new: once its window is destroyed the object deletes itself.
// The pane must outlive the tip; the floating window, and with it the tip,
// goes with the record hub, before the pane.
//
// UI thread only.
#pragma once

#include <memory>

#include "client/kit/gdi_obj.h"
#include "client/kit/window_bases.h"
#include "platform/ui/dc.h"

namespace client {

class CRightPartWnd;

class CTaskTipWnd : public CLayeredWindow {
 public:
  static constexpr ui::UINT_PTR TIMER_REFRESH = 1;
  static constexpr UINT TIMER_REFRESH_MS = 1000;
  static constexpr int kMaxRows = 5;
  static constexpr int kRowHeight = 34;
  static constexpr int kRowsTop = 33;

  // `pane` may be null: the tip then shows its background only.
  explicit CTaskTipWnd(CRightPartWnd* pane);
  ~CTaskTipWnd() override;

  // Opens a tip over `rect` (screen) owned by `parent`; null (nothing left
  // behind) when it cannot be made.
  static CTaskTipWnd* Open(CRightPartWnd* pane, ui::HWND parent, const ui::RECT& rect);

  // CLayeredWindow
  bool UpdateLayered() override;
  bool LoadSkin() override;  // the background, the rectangle, the rows' surface, the refresh timer
  void Draw(ui::dc* dc) override { Paint(dc); }

  void Paint(ui::dc* dc);
  // How many rows the last paint showed.
  int shown_rows() const { return m_shownRows; }
  bool tracking() const { return m_tracking != 0; }

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;
  void on_final_message() override;

 private:
  std::unique_ptr<CGdiObj> m_background;
  std::unique_ptr<ui::memory_dc> m_rows;
  int m_tracking = 0;
  CRightPartWnd* m_pane;
  int m_shownRows = 0;
};

}  // namespace client
