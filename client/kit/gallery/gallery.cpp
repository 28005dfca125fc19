/*
 * Shows the kit's buttons in a borderless window, one row per kind and one column per state, with
 * two scroll bars, a readout line and a popup. The constructor creates the window first, because
 * the grid, the bars, the hook and the popup all use its handle. Queued messages pass through the
 * pretranslate hook to frame_ and grid_, while the scroll bars get their mouse messages from
 * on_message. Button commands come back as WM_COMMAND, are recorded in commands and may move a bar
 * or close the window. write_headless_screenshot drains the queue and joins window and popup into
 * one PNG.
 */
#include "client/kit/gallery/gallery.h"

#include <array>
#include <functional>

#include "client/kit/fonts.h"
#include "client/kit/gdi_obj.h"
#include "client/kit/window_support.h"
#include "platform/text.h"
#include "platform/ui/dc.h"
#include "platform/ui/message_queue.h"

namespace kit_gallery {

using namespace client;

namespace {

const char16_t kClass[] = u"kova_kit_gallery";
constexpr ui::COLORREF kCaptionColor = ui::RGB(60, 166, 238);
constexpr ui::COLORREF kLinkColor = ui::RGB(47, 169, 248);
constexpr ui::COLORREF kLabelColor = ui::RGB(80, 80, 80);
// The disabled column passes KBS_NORMAL because disabled is a flag on the button, not a draw
// state; BuildGrid sets KBF_DISABLED for column 3. The order must match kColumnNames.
constexpr int kStates[kColumns] = {KBS_NORMAL, KBS_HOVER, KBS_PRESSED, KBS_NORMAL};
const char16_t* const kColumnNames[kColumns] = {u"normal", u"hover", u"pressed", u"disabled"};

ui::RECT cell_rect(int row, int column) {
  const int x = kLayout.first_column + column * kLayout.column_width;
  const int y = kLayout.first_row + row * kLayout.row_height;
  // Four pixels less than the row pitch, so neighbouring rows keep a gap.
  return ui::RECT{x, y, x + kLayout.cell_width, y + kLayout.row_height - 4};
}

// A rectangle of w x h at the left of a cell, centred vertically.
ui::RECT in_cell(const ui::RECT& cell, int w, int h) {
  // An item 26 high in a cell 36 high starts 5 pixels below the cell's top. An item taller than
  // the cell sticks out above and below it.
  const int top = cell.top + (cell.height() - h) / 2;
  return ui::RECT{cell.left, top, cell.left + w, top + h};
}

}  // namespace

// One line of the grid. The items are the pointers grid_.AddButton returned, kept so that a button
// can be found by row and column.
struct gallery_window::row {
  std::u16string label;
  std::array<CKeltoButton*, kColumns> items{};
};

// ---- popup ------------------------------------------------------------------------------------

void gallery_popup::DrawBackground(ui::dc* dc, const ui::RECT* rect) {
  CCommonWnd::DrawBackground(dc, rect);
  ui::RECT client;
  ui::get_client_rect(hwnd(), &client);
  draw_rounded_border(dc, ui::RGB(129, 205, 253), client, ui::RGB(255, 255, 255), false);
}

void gallery_popup::DrawContent(ui::dc* dc, const ui::RECT* /*rect*/) {
  dc->set_text_color(ui::RGB(51, 51, 51));
  // The heading is bold and two pixels taller than the UI font; the plain UI font is selected
  // again for the two lines below it.
  dc->select_font(make_ui_font(2, true));
  dc->text_out(16, 16, u"公共弹窗 (common popup)");
  dc->select_font(EnsureUiFont());
  dc->text_out(16, 70, u"关闭按钮关闭它，按住别处拖动它。");
  dc->text_out(16, 96, u"Close button closes; drag anywhere else.");
}

// ---- gallery ------------------------------------------------------------------------------------

gallery_window::gallery_window(bool quit_on_close) : quit_on_close_(quit_on_close), frame_(this, this) {
  // The class must be registered before create() can use its name.
  register_window_class(kClass);
  const ui::RECT at = ui::make_rect(kLayout.origin.x, kLayout.origin.y, kLayout.window.cx, kLayout.window.cy);
  create(kClass, 0, ui::WS_POPUP | ui::WS_MAXIMIZEBOX | ui::WS_MINIMIZEBOX, at, nullptr, u"Kit gallery");
  frame_.OnCreate();
  ui::move_window(hwnd(), at.left, at.top, at.width(), at.height());  // the frame centred it
  // Lays the frame out for the final size before anything is built or shown.
  frame_.OnSize(kLayout.window.cx, kLayout.window.cy);

  BuildGrid();
  hbar_ = std::make_unique<CKeltoScroll>(true, hwnd(), this, this);
  vbar_ = std::make_unique<CKeltoScroll>(false, hwnd(), this, this);
  // Visibility, range and start position are set before the window is shown, so the first paint
  // already has the bars in place.
  hbar_->SetVisible(nullptr, true, false);
  hbar_->SetRange(kLayout.h_overflow);
  hbar_->SetScrollPos(kLayout.h_start);
  vbar_->SetVisible(nullptr, true, false);
  vbar_->SetRange(kLayout.v_overflow);
  vbar_->SetScrollPos(kLayout.v_start);
  // The readout prints these two values, so they start equal to the positions just given to the
  // bars.
  h_position = kLayout.h_start;
  v_position = kLayout.v_start;

  // Only messages for the gallery's own window are looked at, so the popup's pass untouched. The
  // frame comes first and can swallow a message. The grid only watches: the hook answers false
  // after it, so the message is still dispatched and on_message can serve the scroll bars.
  hook_ = ui::add_pretranslate_hook([this](ui::MSG& m) {
    if (!hwnd() || m.hwnd != hwnd()) return false;
    if (frame_.RelayEvent(&m)) return true;
    grid_.RelayEvent(&m);
    return false;
  });
  ui::show_window(hwnd(), ui::SW_SHOW);
  ShowPopup();
}

void gallery_window::ShowPopup() {
  popup_ = std::make_unique<gallery_popup>();
  ui::RECT w;
  ui::get_window_rect(hwnd(), &w);
  // kLayout.popup is relative to the gallery's top left corner, and adding the window's screen
  // position gives screen coordinates. With the window at (100, 80), a popup at (240, 120) goes to
  // (340, 200).
  const ui::RECT p = ui::offset_rect(kLayout.popup, w.left, w.top);
  if (popup_->Create(p, hwnd(), false)) ui::move_window(popup_->hwnd(), p.left, p.top, p.width(), p.height());
}

gallery_window::~gallery_window() {
  // The hook captures this, so it goes first. The popup goes before the window it was created on.
  // Clearing quit_on_close_ keeps the WM_DESTROY raised by destroy() from posting a quit message,
  // so deleting the object does not end the message loop. destroy() is called here, while the
  // members and this class's on_message still exist.
  if (hook_) ui::remove_pretranslate_hook(hook_);
  popup_.reset();
  quit_on_close_ = false;
  if (hwnd()) destroy();
}

void gallery_window::BuildGrid() {
  // Wires the grid to this window before any button is added: capture and commands go to its
  // handle, repaint requests to InvalidateRect.
  grid_.capture_window = hwnd();
  grid_.command_target = hwnd();
  grid_.repaint_callback = this;
  // Loads a picture into pictures_ and answers a plain pointer to it. The buttons below that take
  // such pointers do not own them, so pictures_ has to keep its entries as long as the buttons may
  // draw.
  auto pic = [this](const char16_t* path) {
    pictures_.push_back(LoadSkinImage(path));
    return pictures_.back().get();
  };
  CGdiObj* ok = pic(u"MainFrame/Tishi/n_btnOK.png");
  CGdiObj* ok_hover = pic(u"MainFrame/Tishi/n_btnOK_hover.png");
  CGdiObj* ok_pressed = pic(u"MainFrame/Tishi/n_btnOK_pressed.png");
  CGdiObj* cancel = pic(u"MainFrame/Tishi/n_btnCancel.png");
  CGdiObj* cancel_hover = pic(u"MainFrame/Tishi/n_btnCancel_hover.png");
  CGdiObj* cancel_pressed = pic(u"MainFrame/Tishi/n_btnCancel_pressed.png");
  CGdiObj* tool_hover = pic(u"MainFrame/MainPanel/Toolbar/button_highlight.png");
  CGdiObj* tool_down = pic(u"MainFrame/MainPanel/Toolbar/button_down.png");
  CGdiObj* sys_map = pic(u"MainFrame/SysButton/system_btn.png");
  CGdiObj* bar_fore = pic(u"MainFrame/MainPanel/progress_fore.png");
  CGdiObj* bar_back = pic(u"MainFrame/MainPanel/progress_back.png");
  CGdiObj* bar_warning = pic(u"MainFrame/MainPanel/progress_warning.png");
  // A fixed sample for the space bar, 3 of 10 GiB used, or 30 percent. The provider is set for the
  // whole process, not just for this window.
  set_account_space_provider([] { return account_space{10ull << 30, 3ull << 30}; });

  using factory = std::function<CKeltoButton*(const ui::RECT& cell, UINT flags, UINT id)>;
  // A row's label and the function that makes one of its buttons. BuildGrid calls make once per
  // column, so each call has to return a new button.
  struct kind {
    const char16_t* label;
    factory make;
  };
  // The order here is the order of the rows. The lambdas copy the picture pointers, not the
  // pictures.
  const kind kinds[] = {
      {u"CImageButton",
       [=](const ui::RECT& c, UINT f, UINT id) {
         auto* b = new CImageButton(in_cell(c, 80, 30), u"确认", id, f, ok, ok_hover, ok_pressed, nullptr);
         b->text_color = ui::RGB(255, 255, 255);
         return b;
       }},
      {u"C2CmdImageButton",
       [=](const ui::RECT& c, UINT f, UINT id) {
         const ui::RECT r = in_cell(c, 80, 30);
         // The right 20 pixels are the arrow part and report id + 5; a release elsewhere on the
         // button reports id.
         auto* b = new C2CmdImageButton(u"更多", id, id + 5, f, ui::RGB(120, 120, 120), C2CmdImageButton::ARROW_DOWN,
                                        cancel, cancel_hover, cancel_pressed, nullptr, r,
                                        ui::RECT{r.right - 20, r.top, r.right, r.bottom});
         b->text_color = ui::RGB(90, 90, 90);
         return b;
       }},
      {u"CImageButton2",
       [=](const ui::RECT& c, UINT f, UINT id) {
         auto* b = new CImageButton2(f, u"上传", in_cell(c, 100, 26), id, u"MainFrame/Tishi/n_ok_icon.png",
                                     u"MainFrame/Tishi/n_ok_icon.png", u"MainFrame/Tishi/n_ok_icon.png",
                                     u"MainFrame/Tishi/n_er_icon.png", true, tool_hover, tool_down);
         b->text_color = ui::RGB(51, 51, 51);
         return b;
       }},
      {u"CKeltoButton1ImageHaveIndex",
       [=](const ui::RECT& c, UINT f, UINT id) {
         // The strip is loaded anew for each button and not through pic, because this class owns
         // its strip. Of the three frames, 1 is pressed and 2 is hover.
         return new CKeltoButton1ImageHaveIndex(in_cell(c, 26, 26), f, LoadSkinImage(u"MainFrame/MainPanel/upload_btn.png"),
                                                1, 2, 3, u"", id);
       }},
      {u"CKeltoButton1ImageMap",
       [=](const ui::RECT& c, UINT f, UINT id) {
         // The map holds 5 columns by 3 rows, so a picture 150 x 90 gives cells of 30 x 30. All
         // four buttons share it and pass false for owner, since pictures_ frees it.
         const int w = sys_map->GetWidth() / 5, h = sys_map->GetHeight() / 3;
         return new CKeltoButton1ImageMap(in_cell(c, w, h), f, sys_map, 2, u"", id, false);
       }},
      {u"CKeltoText",
       [=](const ui::RECT& c, UINT f, UINT id) {
         return new CKeltoText(in_cell(c, 110, 20), u"打开文件夹", id, f, true, kLinkColor, ui::RGB(90, 190, 255),
                               ui::RGB(20, 120, 200), ui::RGB(170, 170, 170));
       }},
      {u"CSelfFontTextBtn",
       [=](const ui::RECT& c, UINT f, UINT id) {
         return new CSelfFontTextBtn(in_cell(c, 110, 24), u"免费扩容", id, f, true, kLinkColor, ui::RGB(90, 190, 255),
                                     ui::RGB(20, 120, 200), ui::RGB(170, 170, 170), make_ui_font(3, true));
       }},
      {u"CCheckBoxButton",
       [=](const ui::RECT& c, UINT f, UINT id) {
         // The strip has eight frames: 0 to 3 are the unticked states and 4 to 7 the ticked ones,
         // each in the order normal, hover, pressed, disabled.
         auto* b = new CCheckBoxButton(u"不再提示", in_cell(c, 110, 20), id, false, "143", true, 8, {4, 5, 6, 7},
                                       {0, 1, 2, 3});
         // The constructor takes no flags, so just the disabled bit is merged in and the flags it
         // set itself stay.
         b->flags |= f & KBF_DISABLED;
         return b;
       }},
      {u"CCheckBoxButton ticked",
       [=](const ui::RECT& c, UINT f, UINT id) {
         auto* b = new CCheckBoxButton(u"不再提示", in_cell(c, 110, 20), id, true, "143", true, 8, {4, 5, 6, 7},
                                       {0, 1, 2, 3});
         b->flags |= f & KBF_DISABLED;
         return b;
       }},
      {u"CTransBtn",
       [=](const ui::RECT& c, UINT f, UINT) {
         // The row's id goes unused, as this class has a command of its own; its four buttons
         // cannot be told apart in the readout.
         auto* b = new CTransBtn(in_cell(c, 26, 26), u"", u"MainFrame/MainPanel/download_btn.png",
                                 u"MainFrame/MainPanel/downloading_btn.png");
         b->flags |= f & KBF_DISABLED;
         return b;
       }},
      {u"CTransBtn 50 %",
       [=](const ui::RECT& c, UINT f, UINT) {
         auto* b = new CTransBtn(in_cell(c, 40, 26), u"", u"MainFrame/MainPanel/download_btn.png",
                                 u"MainFrame/MainPanel/downloading_btn.png");
         // Any value but -1 asks for the progress bar, here half full. The cell is wider than in
         // the row above.
         b->progress = 50;
         b->flags |= f & KBF_DISABLED;
         return b;
       }},
      {u"CProgressSizeBtn",
       [=](const ui::RECT& c, UINT f, UINT) {
         auto* b = new CProgressSizeBtn(in_cell(c, 118, 16));
         // The three pictures stay in pictures_; the button only points to them.
         b->SetSkin(bar_fore, bar_back, bar_warning, EnsureUiFont());
         b->flags |= f & KBF_DISABLED;
         return b;
       }},
      {u"CKeepSelectButton",
       [=](const ui::RECT& c, UINT f, UINT) {
         // This kind draws nothing, so its row shows just the label, yet its buttons are in the
         // grid and keep their places in the index order.
         auto* b = new CKeepSelectButton(in_cell(c, 26, 26), u"");
         b->flags |= f & KBF_DISABLED;
         return b;
       }},
  };
  int r = 0;
  for (const kind& k : kinds) {
    row line;
    line.label = k.label;
    for (int c = 0; c < kColumns; ++c) {
      const UINT flags = KBF_VISIBLE | KBF_FIRES_ON_RELEASE | (c == 3 ? KBF_DISABLED : 0);
      // Buttons are added row by row, four to a row, and DrawGrid relies on this when it takes
      // index % kColumns as the column: index 9 is row 2, column 1.
      line.items[static_cast<size_t>(c)] = grid_.AddButton(k.make(cell_rect(r, c), flags, grid_command(r, c)));
    }
    rows_.push_back(std::move(line));
    ++r;
  }
}

int gallery_window::row_count() const { return static_cast<int>(rows_.size()); }
const std::u16string& gallery_window::row_label(int row) const { return rows_[static_cast<size_t>(row)].label; }

// Answers screen coordinates, so a caller can aim the pointer at an item. Neither index is
// checked: r must be below row_count() and c below kColumns.
ui::POINT gallery_window::item_centre(int r, int c) const {
  const ui::RECT& rc = rows_[static_cast<size_t>(r)].items[static_cast<size_t>(c)]->rect;
  ui::POINT p{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
  ui::client_to_screen(hwnd(), &p);
  return p;
}

void gallery_window::DrawGrid(ui::dc* dc) {
  dc->set_text_color(kLabelColor);
  for (int c = 0; c < kColumns; ++c) {
    const ui::RECT cell = cell_rect(0, c);
    dc->text_out(cell.left, kLayout.header_top, kColumnNames[c]);
  }
  for (size_t r = 0; r < rows_.size(); ++r) {
    const ui::RECT cell = cell_rect(static_cast<int>(r), 0);
    // The label ends 8 pixels before the first column and is as high as the cell, so DT_VCENTER
    // lines it up with the buttons.
    ui::RECT label{kLayout.label_left, cell.top, kLayout.first_column - 8, cell.bottom};
    dc->set_text_color(kLabelColor);
    dc->draw_text(rows_[r].label, &label, ui::DT_LEFT | ui::DT_VCENTER | ui::DT_SINGLELINE);
  }
  // The system buttons are drawn for the caption band: show them on it.
  for (size_t r = 0; r < rows_.size(); ++r) {
    if (rows_[r].label != u"CKeltoButton1ImageMap") continue;
    // This has to come before the loop that draws the buttons, or the fill would cover them.
    for (CKeltoButton* b : rows_[r].items) dc->fill_rect(b->rect, kCaptionColor);
  }
  // Each column shows its state; the item the pointer is on or holds shows
  // what the container makes of it.
  for (int i = 0; i < grid_.GetCount(); ++i) {
    CKeltoButton* b = grid_.GetAt(i);
    if (!b->visible()) continue;
    int state = kStates[i % kColumns];
    // Pressed is tested before hot, so an item that is both shows as pressed. In the disabled
    // column too, the live state replaces the column's own, but the button keeps its disabled
    // flag.
    if (i == grid_.pressed_index)
      state = KBS_PRESSED;
    else if (i == grid_.hot_index)
      state = KBS_HOVER;
    // Set again for each button, so that none starts with the label colour or the colour the
    // previous button left behind.
    dc->set_text_color(0);
    b->Draw(dc, state);
  }
}

void gallery_window::Draw(ui::dc* dc, const ui::RECT* clip) {
  ui::RECT client;
  ui::get_client_rect(hwnd(), &client);
  dc->fill_rect(ui::RECT{client.left, client.top, client.right, kLayout.caption_height}, kCaptionColor);
  // The font found here is put back at the end, whatever the drawing in between selects.
  ui::font_ptr old = dc->select_font(EnsureCaptionFont());
  dc->set_text_color(ui::RGB(255, 255, 255));
  dc->text_out(kLayout.title.x, kLayout.title.y, u"Kit gallery 控件一览");
  dc->select_font(EnsureUiFont());
  DrawGrid(dc);
  hbar_->Draw(dc, clip);
  vbar_->Draw(dc, clip);
  ui::RECT readout = kLayout.readout;
  dc->set_text_color(kLabelColor);
  auto number = [](long v) { return platform::utf8_to_utf16(std::to_string(v)); };
  // Before the first command the readout shows 0.
  std::u16string text = u"h " + number(h_position) + u"   v " + number(v_position) + u"   last command " +
                        number(commands.empty() ? 0 : static_cast<long>(commands.back()));
  dc->draw_text(text, &readout, ui::DT_LEFT | ui::DT_VCENTER | ui::DT_SINGLELINE);
  dc->select_font(old);
}

void gallery_window::InvalidateRect(const ui::RECT* rect) {
  // Callers may ask for a repaint when no window exists, and the request is then dropped. A null
  // rect means the whole client area.
  if (hwnd()) ui::invalidate_rect(hwnd(), rect, false);
}

void gallery_window::OnHScroll(int position) {
  h_position = position;
  // Just the readout depends on the position, since the grid itself does not scroll.
  InvalidateRect(&kLayout.readout);
}

void gallery_window::OnVScroll(int position) {
  v_position = position;
  InvalidateRect(&kLayout.readout);
}

void gallery_window::GetScrollBarRect(bool horizontal, ui::RECT* out) {
  *out = horizontal ? kLayout.hscroll : kLayout.vscroll;
}

void gallery_window::OnScrollPage(bool horizontal, bool forward) {
  // A page is 50 units: from position 120 the bar is sent to 170 or 70. Horizontal pages are left
  // alone here.
  if (!horizontal) vbar_->ScrollTo(v_position + (forward ? 50 : -50));
}

ui::LRESULT gallery_window::on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) {
  // Decoded for every message but meaningful only for those that carry a point in lp. It is in
  // screen coordinates for WM_NCHITTEST and in client coordinates for the button and move
  // messages.
  const ui::POINT pt{ui::GET_X_LPARAM(lp), ui::GET_Y_LPARAM(lp)};
  switch (msg) {
    case ui::WM_NCHITTEST: {
      ui::POINT c = pt;
      ui::screen_to_client(hwnd(), &c);
      // Answering HTCAPTION lets the window system drag the window by this zone, as it would by a
      // real title bar.
      return frame_.InDragZone(c) ? ui::HTCAPTION : ui::HTCLIENT;
    }
    case ui::WM_ERASEBKGND:
      // Claims the background is already erased, which avoids a flash before the paint.
      return 1;
    case ui::WM_PAINT:
      frame_.OnPaint();
      return 0;
    case ui::WM_SIZE: {
      // WM_SIZE is sent straight to the window and not through the queue, so the hook does not see
      // it; the message is rebuilt here to reach the frame.
      ui::MSG m{hwnd(), msg, wp, lp, 0, {}};
      frame_.RelayEvent(&m);
      frame_.OnSize(ui::LOWORD(static_cast<uintptr_t>(lp)), ui::HIWORD(static_cast<uintptr_t>(lp)));
      ui::invalidate_rect(hwnd(), nullptr, false);
      return 0;
    }
    case ui::WM_LBUTTONDOWN:
      // The vertical bar is asked only when the horizontal one did not take the press. A taken
      // press stops here and does not reach the base class.
      if (hbar_->OnLButtonDown(pt) || vbar_->OnLButtonDown(pt)) return 0;
      break;
    case ui::WM_MOUSEMOVE:
      // Both bars get each move and release, wherever the pointer is, so a drag can go on and end
      // outside the bar.
      hbar_->OnMouseMove(pt);
      vbar_->OnMouseMove(pt);
      break;
    case ui::WM_LBUTTONUP:
      hbar_->OnLButtonUp(pt);
      vbar_->OnLButtonUp(pt);
      break;
    case ui::WM_COMMAND: {
      const UINT id = static_cast<UINT>(ui::LOWORD(wp));
      if (id == 0) return 0;  // the thumb's release
      commands.push_back(id);
      // Posted and not sent, so the window closes after this handler and its caller have returned.
      if (id == ui::IDCANCEL) ui::post_message(hwnd(), ui::WM_CLOSE, 0, 0);
      // An arrow moves the vertical bar 10 units, from 50 to 40 or 60. The horizontal arrows step
      // the thumb by 1 from the bar's own position.
      if (id == ID_SCROLL_UP || id == ID_SCROLL_DOWN) vbar_->ScrollTo(v_position + (id == ID_SCROLL_UP ? -10 : 10));
      if (id == ID_SCROLL_LEFT || id == ID_SCROLL_RIGHT)
        hbar_->SetThumbPosH(hbar_->position() + (id == ID_SCROLL_LEFT ? -1 : 1));
      InvalidateRect(nullptr);
      return 0;
    }
    case ui::WM_DESTROY:
      // Runs before the base class handles the message. The destructor clears the flag, so only a
      // close by the user or a command can end the loop.
      if (quit_on_close_) ui::post_quit_message(0);
      break;
  }
  return window_base::on_message(msg, wp, lp);
}

// ---- screenshot ----------------------------------------------------------------------------------

bool write_headless_screenshot(gallery_window& g, const std::filesystem::path& png) {
  ui::MSG m;
  // Handles what is already queued and stops when the queue is empty. The limit of 1000 rounds
  // keeps messages that post new ones from holding it here forever.
  for (int round = 0; round < 1000 && ui::peek_message(&m, nullptr, 0, 0, ui::PM_REMOVE); ++round) {
    if (m.message == ui::WM_QUIT) break;
    if (ui::run_pretranslate_hooks(m)) continue;
    ui::translate_message(&m);
    ui::dispatch_message(&m);
  }
  // A message handled above may have closed the window, and then there is nothing to save.
  if (!g.hwnd()) return false;
  // Forces the pending paint, so the content read next is up to date.
  ui::update_window(g.hwnd());
  auto shown = ui::window_content(g.hwnd());
  if (!shown) return false;
  ui::memory_dc canvas(shown->width(), shown->height());
  canvas.draw_surface(shown->surface(), ui::RECT{0, 0, shown->width(), shown->height()},
                      ui::RECT{0, 0, shown->width(), shown->height()});
  // The popup is optional: when it is closed or has no content, the picture is saved without it.
  if (g.popup() && g.popup()->hwnd()) {
    ui::update_window(g.popup()->hwnd());
    if (auto pop = ui::window_content(g.popup()->hwnd())) {
      ui::RECT gw, pw;
      ui::get_window_rect(g.hwnd(), &gw);
      ui::get_window_rect(g.popup()->hwnd(), &pw);
      // The difference of the two screen positions is the popup's place on the canvas. Parts
      // beyond the gallery's edges are not in the picture, as the canvas has just the gallery's
      // size.
      const ui::RECT dst = ui::make_rect(pw.left - gw.left, pw.top - gw.top, pop->width(), pop->height());
      canvas.draw_surface(pop->surface(), dst, ui::RECT{0, 0, pop->width(), pop->height()});
    }
  }
  return canvas.bitmap().write_png(png.string());
}

}  // namespace kit_gallery
