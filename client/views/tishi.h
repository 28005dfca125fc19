// The client's own messages: the tip bar, a one-line strip inside the main
// window that closes itself after 5 s (one at a time), and the message box,
// a modal borderless dialog that takes MessageBox-style flags and answers
// the button pressed. Every other window shows its messages through these.
//
// Both are dialogs of the program's resources (131 and 132) whose visible
// controls are kit buttons; each passes its messages through its container
// first. UI thread of the main window only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "client/kit/gdi_obj.h"
#include "client/kit/kelto_buttons.h"
#include "platform/ui/dc.h"
#include "platform/ui/window.h"

namespace client {

// Message box flags.
constexpr int TISHI_ICON_WARNING = 0x30;  // all bits set: the warning icon, else the question icon
constexpr int TISHI_DONT_ASK = 0x1000000;  // the "不再提示" check box; ticked adds this to the result
constexpr int TISHI_OK_ONLY = 0x2000000;
constexpr int TISHI_TWO_LINES = 0x4000000;

// Posted by the tip bar's report link to the main window.
constexpr UINT WM_SHOW_NETCHECK = ui::WM_USER + 10023;

// Command ids of the two windows.
constexpr UINT ID_TISHI_REPORT = 1022;
constexpr UINT ID_TISHI_DONT_ASK = 1002;
constexpr UINT ID_TISHI_CLOSE = 1007;

// The resources of the two windows.
constexpr UINT IDD_TISHI_TIP = 131;
constexpr UINT IDD_TISHI_MSGBOX = 132;

// The tip bar. Self-deleting: the object goes with its window.
class CTiShiDlg : public ui::window_base, public IKeltoButtonMsg {
 public:
  CTiShiDlg(const std::u16string& text, bool show_link, bool ok);
  ~CTiShiDlg() override;

  virtual bool Create(UINT template_id, ui::HWND parent);
  virtual bool PreTranslateMessage(ui::MSG* msg);
  virtual bool OnInitDialog();
  virtual void PostNcDestroy();

  void InvalidateRect(const ui::RECT* rect) override;
  void OnReportLink();

  CKeltoButtons buttons;
  std::u16string text;
  CKeltoButton* link = nullptr;
  std::unique_ptr<CGdiObj> icon;
  std::unique_ptr<CGdiObj> close_normal;
  std::unique_ptr<CGdiObj> close_hover;
  std::unique_ptr<CGdiObj> close_pressed;
  int show_link = 0;

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;
  void on_final_message() override { PostNcDestroy(); }

 private:
  void OnPaint();
  int hook_ = 0;
};

// Destroys an open tip bar and shows a new one in the main window.
void ShowTiShiTip(const std::u16string& text, bool show_link, bool ok);
// Centres the open tip bar on the main window's list area (the whole client
// area until the main window names one), 33 px above the client's bottom.
void RepositionTiShiTip();
// The area, in the main window's client coordinates, the tip bar is centred
// on; an empty one stands for the whole client area.
void SetTiShiTipArea(const ui::RECT& area);
// The open tip bar, or nullptr.
CTiShiDlg* CurrentTiShiTip();

// (button id, caption) pairs that replace the box's captions; not owned.
using TiShiCaptions = std::vector<std::pair<UINT, std::u16string>>;

// The message box. Lives for one call: built, run modally, read, destroyed.
class CTiShiMsgDlg : public ui::window_base, public IKeltoButtonMsg {
 public:
  static constexpr int LAYOUT_PLAIN = 0;
  static constexpr int LAYOUT_DETAIL = 1;

  CTiShiMsgDlg(const std::u16string& message, const std::u16string& detail, int flags, int layout,
               const TiShiCaptions* captions = nullptr);
  ~CTiShiMsgDlg() override;

  virtual bool PreTranslateMessage(ui::MSG* msg);
  virtual bool OnInitDialog();
  virtual void DrawMessage(ui::dc* dc, const ui::RECT& client, const ui::RECT& clip);

  void InvalidateRect(const ui::RECT* rect) override;
  // Runs the box over `parent`; answers IDOK or IDCANCEL, plus
  // TISHI_DONT_ASK when the check box was shown and ticked.
  int DoModal(ui::HWND parent);

  std::unique_ptr<CGdiObj> icon;
  std::unique_ptr<CGdiObj> close_normal;
  std::unique_ptr<CGdiObj> close_hover;
  std::unique_ptr<CGdiObj> close_pressed;
  std::unique_ptr<CGdiObj> ok_normal;
  std::unique_ptr<CGdiObj> ok_hover;
  std::unique_ptr<CGdiObj> cancel_normal;
  std::unique_ptr<CGdiObj> cancel_hover;
  CKeltoButtons buttons;
  std::u16string message;
  std::u16string detail;
  std::u16string title;
  bool dont_ask = false;
  bool ok_only = false;
  bool two_lines = false;
  int layout = LAYOUT_PLAIN;
  ui::font_ptr bold_font;
  ui::font_ptr large_font;
  const TiShiCaptions* captions = nullptr;

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;

 private:
  void DrawPlainMessage(ui::dc* dc, const ui::RECT& client);
  void DrawDetailMessage(ui::dc* dc, const ui::RECT& client);
  void DrawBackground(ui::dc* dc, const ui::RECT& client);
  void OnPaint();
  void RemoveHook();
  ui::HWND parent_ = nullptr;
  int hook_ = 0;
};

int TiShiMsgBox(const std::u16string& text, int flags, ui::HWND parent);
int TiShiMsgBoxId(uint32_t text_id, int flags, ui::HWND parent);
int TiShiMsgBoxMain(const std::u16string& text, int flags);
int TiShiMsgBoxIdMain(uint32_t text_id, int flags);
// Parent nullptr: the main window.
int TiShiMsgBoxDetail(const std::u16string& text, const std::u16string& detail, int flags, ui::HWND parent);
int TiShiMsgBoxIdDetail(uint32_t text_id, const std::u16string& detail, int flags, ui::HWND parent);
// "清除缓存出问题啦，请稍后重试~~" with an OK button only and the warning icon.
int TiShiCacheErrorBox(const TiShiCaptions& captions, ui::HWND parent);

}  // namespace client
