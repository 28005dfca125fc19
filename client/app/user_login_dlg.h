// The sign-in dialog: a layered 788 x 370 window with the service's page in
// an embedded browser, shown by the explorer, a window of its own kept over
// the dialog. The explorer is a thin shell over sign_in_flow (states and
// timers); the browser's hooks are CTestSink.
//
// While it runs, the dialog's window is the sign-in window of the logic's
// events (set_sign_in_window): the code from the page goes to the logic, and
// the logic's answer (2025 / 2026, a SignInResultMsg) comes back there. The
// dialog frees those payloads, and unregisters before it ends.
//
// UI thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "client/app/sign_in.h"
#include "client/app/sign_in_flow.h"
#include "client/kit/kelto_buttons.h"
#include "platform/ui/browser.h"
#include "platform/ui/dc.h"
#include "platform/ui/window.h"

namespace client {

// A window the explorer keeps over the page (the page's close button): made
// after the browser so that it stays above it, told when the explorer moved.
class page_overlay {
 public:
  virtual ~page_overlay() = default;
  virtual void FollowParent() = 0;
};
using page_overlay_factory = std::function<std::unique_ptr<page_overlay>(ui::HWND explorer)>;

// What the dialog needs besides the installation's values.
struct sign_in_dialog_config {
  // Where the browser keeps its data ("" for memory only); made 0700.
  std::string browser_data_folder;
  // The CA the browser trusts besides the system's ("" for none).
  std::string ca_file;
  host_resolver resolve;              // default: a name look-up
  sign_in_flow::state_source states;  // default: random
  // Hands the code to the logic; default CNimboMgr::LoginWithCode.
  std::function<bool(const std::u16string& code)> login_with_code;
  // The close button over the page; none: only the title strip's.
  page_overlay_factory page_close;
};

// The browser's data folder of the client: "browser" in the data root.
std::string default_browser_data_folder();

class CExplorerDlg;

class CUserLoginDlg : public ui::window_base, public IKeltoButtonMsg, public sign_in_dialog {
 public:
  static constexpr ui::UINT_PTR CLOSE_COMMAND = 2;

  CUserLoginDlg(sign_in_address address, sign_in_dialog_config config);
  ~CUserLoginDlg() override;
  // The client's dialog: the installation's sign-in values and CA file, the
  // browser's data in the data root. nullptr (`error` names the file and the
  // key) when a required value is missing.
  static std::unique_ptr<CUserLoginDlg> FromInstall(std::string* error = nullptr);

  // Runs modally: signed_in (answer filled) after WM_SIGNIN_OK, cancelled
  // by the close button, not_shown when the windows cannot be made.
  sign_in_outcome run(sign_in_answer& answer) override;

  bool OnInitDialog();
  bool PreTranslateMessage(ui::MSG* msg);
  void SetLoginResult(int32_t error, const std::u16string& token, const std::u16string& user_id,
                      const std::u16string& expire_time);
  std::u16string GetAccessToken() const { return token_; }
  std::u16string GetUserId() const { return user_id_; }
  std::u16string GetExpireTime() const { return expire_time_; }
  const std::u16string& code() const { return code_; }

  CExplorerDlg* explorer() const { return explorer_.get(); }
  void InvalidateRect(const ui::RECT* rect) override;

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;

 private:
  void Paint();
  void EndWith(int result);

  // In this order, as received.
  std::u16string code_;
  std::u16string token_;
  std::u16string user_id_;
  std::u16string expire_time_;

  sign_in_address address_;
  sign_in_dialog_config config_;
  std::unique_ptr<CExplorerDlg> explorer_;
  CKeltoButtons buttons_;
  std::array<ui::font_ptr, 4> fonts_;
  std::unique_ptr<CGdiObj> background_, title_strip_, bottom_strip_, logo_;
  bool ended_ = false;
};

// The explorer: the page (the browser over it) or a status picture.
class CExplorerDlg : public ui::window_base, public IKeltoButtonMsg, public sign_in_flow::timers {
 public:
  CExplorerDlg(CUserLoginDlg& dialog, const sign_in_address& address, const sign_in_dialog_config& config);
  ~CExplorerDlg() override;

  bool OnInitDialog();
  void NavigateAuthorize() { flow_->NavigateAuthorize(); }
  // Follows the sign-in dialog and stays over it.
  void FollowDialog();

  sign_in_flow& flow() { return *flow_; }
  ui::browser* browser() const { return browser_.get(); }
  void InvalidateRect(const ui::RECT* rect) override;

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;

 private:
  // The flow's timers are this window's.
  void set(ui::UINT_PTR id, UINT interval_ms) override;
  void kill(ui::UINT_PTR id) override;
  void Paint();

  CUserLoginDlg& dialog_;
  sign_in_address address_;
  sign_in_dialog_config config_;
  std::unique_ptr<ui::browser> browser_;
  std::unique_ptr<sign_in_flow> flow_;
  std::unique_ptr<CTestSink> sink_;
  std::unique_ptr<page_overlay> page_close_;
  std::unique_ptr<CGdiObj> background_, retry_;
  CGifAnimation loading_;
  ui::RECT loading_rect_{};
  ui::font_ptr font_;
  bool over_link_ = false;
};

}  // namespace client
