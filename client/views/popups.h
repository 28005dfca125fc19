// Four small windows of the client: the account popup under the main
// window's account area, the search box that drops down under the search
// button, the hidden list of failed operations, and the close button that
// sits on the embedded sign-in page.
//
// The account popup, the debug list and the sign-in close button are
// dialogs of the program's resources (145, 144 and 158); the search box is a
// common popup of the kit. UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client/app/user_login_dlg.h"
#include "client/kit/gdi_obj.h"
#include "client/kit/kelto_buttons.h"
#include "client/kit/window_bases.h"
#include "platform/ui/dc.h"
#include "platform/ui/window.h"

namespace client {

// Posted by the search box to its parent: wParam a heap std::u16string* (the
// receiver takes and frees it), lParam 0 for a search request.
constexpr UINT WM_NAVIGATE_SELECT = 14027;
// The main window's log-out command.
constexpr UINT ID_MAIN_LOGOUT = 32818;

constexpr UINT IDD_DEBUG = 144;
constexpr UINT IDD_USER_INFO = 145;
constexpr UINT IDD_SIGN_IN_CLOSE = 158;

constexpr UINT ID_USER_INFO_LOGOUT = 1010;
constexpr UINT ID_QUERY_EDIT = 2000;
constexpr UINT ID_QUERY_RETURN = 1000;
constexpr UINT ID_DEBUG_LIST = 1003;

// The service's space-task page on `task_host` (host[:port]).
std::u16string space_task_page(const std::string& task_host);

// The account popup: avatar, display name, quota bar, log out and exit.
// Created once, hidden, by the main window; the main window shows it.
class CUserInfoDlg : public ui::window_base, public IKeltoButtonMsg {
 public:
  static constexpr int kWidth = 260;
  static constexpr int kHeight = 133;
  static constexpr int kHeaderHeight = 70;

  CUserInfoDlg();
  ~CUserInfoDlg() override;

  // Resource 145 as a hidden popup of `parent`.
  virtual bool Create(ui::HWND parent);
  virtual bool PreTranslateMessage(ui::MSG* msg);
  virtual bool OnInitDialog();
  // Repaints with the background erased (the header band and the white
  // area), unlike the other popups.
  void InvalidateRect(const ui::RECT* rect) override;

  void OnLogOut();
  void OnExit();
  void OnExpandSpace();

  // Set by the main window before the popup is painted; not owned. Until
  // then the placeholder head picture is drawn.
  CGdiObj* avatar = nullptr;
  CKeltoButtons buttons;
  ui::RECT quota_rect{};
  ui::cursor hand;
  // Where command 20014 leads (space_task_page); empty: nowhere.
  std::u16string task_page;

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;

 private:
  void OnPaint();
  void PaintBackground(ui::dc* dc, const ui::RECT& client);
  void Paint(ui::dc* dc, const ui::RECT& client, const ui::RECT& clip);
  ui::HWND MainWindow() const;

  std::unique_ptr<CGdiObj> head_logo_;
  std::unique_ptr<CGdiObj> progress_fore_, progress_back_, progress_warning_;
  int hook_ = 0;
};

// The search box: an edit with a grey hint and a return button. Enter or the
// button posts the keyword to the parent. Deletes itself with its window.
class CQueryWnd : public CCommonWnd {
 public:
  static constexpr int kWidth = 180;
  static constexpr int kHeight = 26;
  static constexpr int kKeywordLimit = 80;

  CQueryWnd();
  ~CQueryWnd() override;

  // Opens a search box under the search button (`button` in screen
  // coordinates), right-aligned with it; nullptr when it cannot be made.
  static CQueryWnd* Open(ui::HWND parent, const ui::RECT& button);

  bool PreTranslateMessage(ui::MSG* msg) override;
  void DrawContent(ui::dc* dc, const ui::RECT* rect) override;
  void CreateControls() override;

  void ShowHint();
  void OnEditChange();
  void OnSearch();

  ui::HWND edit = nullptr;
  CKeltoButtons buttons2;
  std::unique_ptr<CLayeredWindow> hint;

  bool hint_visible() const;

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;
  void on_final_message() override { delete this; }

 private:
  void HideHint();
  void ShowHintNoActivate();
  bool OnReturnButton(ui::POINT pt) const;
  bool composing_ = false;
  bool searched_ = false;
};

// The list of failed operations: task id, error, cloud path, local path,
// newest first. Created hidden with the main window; Cancel hides it.
class CDebugDlg : public ui::window_base {
 public:
  CDebugDlg() = default;
  ~CDebugDlg() override;

  // Resource 144 as a hidden popup of `parent`.
  bool Create(ui::HWND parent);
  bool OnInitDialog();
  void AddRow(int64_t task_id, int32_t error, const std::u16string& cloud_path, const std::u16string& local_path);

  ui::HWND list = nullptr;

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;
};

// The 35 x 35 close button over the sign-in page; its Cancel closes the
// sign-in dialog (the parent of its parent window).
class CloseDlg : public ui::window_base, public IKeltoButtonMsg, public page_overlay {
 public:
  static constexpr int kSize = 35;
  static constexpr ui::POINT kOffset{685, 5};
  static constexpr ui::RECT kBackgroundPart{720, 35, 755, 70};

  CloseDlg();
  ~CloseDlg() override;

  // Resource 158 over `parent`, shown at its place.
  virtual bool Create(ui::HWND parent);
  virtual bool PreTranslateMessage(ui::MSG* msg);
  virtual bool OnInitDialog();
  virtual void OnCancel();
  void InvalidateRect(const ui::RECT* rect) override;
  // Keeps the place beside the parent after the parent moved.
  void FollowParent() override;

  CKeltoButtons buttons;
  std::unique_ptr<CGdiObj> background;
  ui::RECT button_rect{0, 0, kSize, kSize};

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;

 private:
  void Paint(ui::dc* dc);
  int hook_ = 0;
  bool ended_ = false;
};

// The sign-in page's close button over the explorer window; nullptr when it
// cannot be made.
std::unique_ptr<page_overlay> MakeSignInPageClose(ui::HWND explorer);

}  // namespace client
