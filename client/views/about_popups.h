// The about, network-check and update-check popups: common popups of the
// kit over the main window, sharing one background picture, caption and
// white OK button. Each deletes itself after its window is destroyed.
//
// The network check waits for the logic's diagnosis report, which the event
// sink posts to the window registered with set_net_check_window. The update
// check runs the manifest check on a worker of its own that only posts its
// answer (a post to a window that is gone fails and the worker frees the
// text). UI thread only, apart from that worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/app/logic_events.h"
#include "client/kit/gdi_obj.h"
#include "client/kit/window_bases.h"
#include "client/views/url_edit.h"
#include "platform/ui/dc.h"
#include "platform/ui/window.h"

namespace client {

constexpr UINT ID_NETCHECK_START = 101;
constexpr UINT ID_POPUP_EDIT = 10000;

// The about box: product name, version and company.
class CNimboAboutWnd : public CCommonWnd {
 public:
  CNimboAboutWnd();
  ~CNimboAboutWnd() override;

  void DrawBackground(ui::dc* dc, const ui::RECT* rect) override;
  void DrawContent(ui::dc* dc, const ui::RECT* rect) override;
  void CreateControls() override;

  std::unique_ptr<CGdiObj> background;
  std::unique_ptr<CGdiObj> ok_normal;
  std::unique_ptr<CGdiObj> ok_hover;
  std::unique_ptr<CGdiObj> ok_pressed;
  std::u16string company_name;
  std::u16string product_name;
  std::u16string product_version;
  ui::font_ptr window_font;
  std::unique_ptr<CGdiObj> small_icon;

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;
  void on_final_message() override { delete this; }
  // The title and the small icon in the caption band.
  void DrawPopupCaption(ui::dc* dc);
  // The common controls, the size of the background, centred on the parent.
  void CreateFrame();
  // The program's company, product name and version (cut before its last dot).
  void ReadVersionBlock();
  CKeltoButton* ok_button() const { return buttons.FindButton(ui::IDOK); }
};

// The network check: a start button, the busy animation while the logic
// diagnoses, then the report with a button that sends it to the service.
class CNetCheckWnd : public CNimboAboutWnd {
 public:
  CNetCheckWnd();
  ~CNetCheckWnd() override;

  void DrawContent(ui::dc* dc, const ui::RECT* rect) override;
  void CreateControls() override;

  void OnStart();
  void OnNetCheckResult(ui::WPARAM wp);
  void OnReport();

  int waiting = 1;
  int start_count = 0;
  std::u16string report;
  CUrlEdit report_edit;
  CGifAnimation busy;
  std::unique_ptr<CGdiObj> start_normal;
  std::unique_ptr<CGdiObj> start_hover;
  std::unique_ptr<CGdiObj> start_pressed;
  ui::font_ptr edit_font;
  int64_t request_id = 0;
  int auto_start = 0;

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;
};

// What the update popup's worker runs: the decision (as check_client_update
// answers, or UPDATE_NOT_CHECKED when there is no address to check), the
// release notes and the latest version.
using update_check_fn = std::function<int(std::u16string& notes, std::u16string& version)>;
inline constexpr int UPDATE_NOT_CHECKED = -1;

// The update check: the current version, then either the up-to-date text,
// the text that no check could be made, or the available version with its
// notes and "立即升级".
class CUpdateCheckWnd : public CNimboAboutWnd {
 public:
  CUpdateCheckWnd();
  ~CUpdateCheckWnd() override;

  void DrawContent(ui::dc* dc, const ui::RECT* rect) override;
  void CreateControls() override;

  void OnUpdateCheckResult(ui::WPARAM wp, ui::LPARAM lp);
  void OnUpgrade();
  // The one line drawn in the middle; "" while the notes are shown.
  std::u16string StateText() const;

  int checking = 1;
  int up_to_date = 0;
  // Nothing was checked (the installation names no update address).
  int not_checked = 0;
  std::u16string available_version;
  CUrlEdit notes_edit;
  ui::font_ptr edit_font;

  // The check and the updater's start; the installation's by default.
  update_check_fn check;
  std::function<bool()> launch;

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;
};

// Runs `check` on a thread of its own and posts WM_UPDATE_CHECK_RESULT to
// `target`: (1, heap "version-notes") for decisions 0 and 3, (2, 0) when
// nothing was checked, else (0, 0).
// Only the handle and the function are used there. The thread is joined
// when a later check starts, by WaitUpdateChecks, or at the program's end.
void UpdateCheckThread(ui::HWND target, update_check_fn check);
// Waits at most `limit_ms` for the update checks still running (a check is
// not cut short) and joins those that ended; true when none runs any more.
bool WaitUpdateChecks(uint32_t limit_ms);

// The main window opens them over `parent` (the network check with a new
// request id, started at once with `auto_start`); nullptr when the window
// cannot be made. A popup lives until it closes.
CNimboAboutWnd* OpenAboutWnd(ui::HWND parent);
CNetCheckWnd* OpenNetCheckWnd(ui::HWND parent, int64_t request_id, bool auto_start);
CUpdateCheckWnd* OpenUpdateCheckWnd(ui::HWND parent, update_check_fn check = nullptr,
                                    std::function<bool()> launch = nullptr);

}  // namespace client
