// The kit gallery: one borderless window with the main window's caption
// frame, every button class in each of its states, a horizontal and a
// vertical scroll bar, and a common popup over it. The first place to look
// after a kit or skin change: a missing or blurred picture shows at once.
//
// Every place in the gallery is in the one layout table below (logical
// pixels), so that a scaled screen can be compared with a plain one.
//
// UI thread only; pictures come from the skin folder beside the program.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "client/kit/button_classes.h"
#include "client/kit/kelto_scroll.h"
#include "client/kit/window_bases.h"
#include "platform/ui/window.h"

namespace kit_gallery {

struct gallery_layout {
  ui::POINT origin{40, 40};  // screen position of the window
  ui::SIZE window{1040, 640};
  int caption_height = 38;
  ui::POINT title{14, 10};
  // The grid: a label column, then one column per state.
  int label_left = 16;
  int first_column = 180;
  int column_width = 130;
  int cell_width = 120;
  int header_top = 48;
  int first_row = 74;
  int row_height = 36;
  // Scroll bars, the text that tells their positions, and the popup (client
  // coordinates of the gallery).
  ui::RECT hscroll{16, 592, 536, 609};
  ui::RECT vscroll{716, 250, 733, 560};
  int h_overflow = 1000;  // a scaled bar
  int v_overflow = 100;   // a one-to-one bar
  int h_start = 400;
  int v_start = 30;
  ui::RECT readout{560, 588, 1000, 612};
  ui::RECT popup{750, 60, 1020, 240};
};
inline constexpr gallery_layout kLayout{};

// Columns of the grid: the state each draws its item in.
constexpr int kColumns = 4;  // normal, hover, pressed, disabled
// Command id of the item in a grid cell.
constexpr UINT grid_command(int row, int column) { return static_cast<UINT>(100 + row * 10 + column); }

class gallery_popup : public client::CCommonWnd {
 public:
  void DrawBackground(ui::dc* dc, const ui::RECT* rect) override;
  void DrawContent(ui::dc* dc, const ui::RECT* rect) override;
};

class gallery_window : public ui::window_base,
                       public client::ICustomDraw,
                       public client::IKeltoButtonMsg,
                       public client::IScrollBase {
 public:
  // Builds and shows the window and its common popup; `quit_on_close` ends
  // the thread's loop when the window goes.
  explicit gallery_window(bool quit_on_close);
  ~gallery_window() override;

  // The screen point of a grid cell's item centre.
  ui::POINT item_centre(int row, int column) const;
  int row_count() const;
  const std::u16string& row_label(int row) const;

  // Commands that reached the window, in order.
  std::vector<UINT> commands;
  int h_position = 0;
  int v_position = 0;
  gallery_popup* popup() { return popup_.get(); }
  client::CBigCaptionImplDlg& frame() { return frame_; }
  client::CKeltoButtons& grid() { return grid_; }

  // ICustomDraw, IKeltoButtonMsg, IScrollBase
  void Draw(ui::dc* dc, const ui::RECT* clip) override;
  void InvalidateRect(const ui::RECT* rect) override;
  void OnHScroll(int position) override;
  void OnVScroll(int position) override;
  void GetScrollBarRect(bool horizontal, ui::RECT* out) override;
  void OnScrollPage(bool horizontal, bool forward) override;

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;

 private:
  struct row;
  void BuildGrid();
  void ShowPopup();
  void DrawGrid(ui::dc* dc);

  bool quit_on_close_;
  client::CBigCaptionImplDlg frame_;
  client::CKeltoButtons grid_;
  std::vector<row> rows_;
  std::vector<std::unique_ptr<client::CGdiObj>> pictures_;  // images the grid's buttons share
  std::unique_ptr<client::CKeltoScroll> hbar_;
  std::unique_ptr<client::CKeltoScroll> vbar_;
  std::unique_ptr<gallery_popup> popup_;
  int hook_ = 0;
};

// What the gallery shows, popup included, drawn by the headless back end.
bool write_headless_screenshot(gallery_window& g, const std::filesystem::path& png);

}  // namespace kit_gallery
