// The popups that stop the user at a limit or before the automatic
// shutdown, and the pruning of old thumbnails:
// - CAutoShutdownTipDlg counts 10 s down after the last transfer and then
//   answers IDOK (the caller powers the machine off);
// - CCacheLimitMsgDlg offers to empty the file cache when its disk is full,
//   empties it on a worker thread (sparing the copies not uploaded yet and
//   files held open, as the settings dialog's cleaning does) and answers
//   IDOK once done;
// - CCapactiyLimitDlg tells that the cloud space is used up, with a way to
//   the service's space-task page;
// - StartCachePrune deletes thumbnails older than 60 days on a thread of
//   its own, from the main window's start until the exit.
//
// The dialogs are stack objects of their callers, run modally on the UI
// thread. The cleaning worker owns copies of what it needs and reaches its
// box only by a post the layer refuses once the box is gone; a worker still
// running when its box ends goes on and is stopped (with a limit) at the
// exit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "client/kit/button_classes.h"
#include "client/kit/gdi_obj.h"
#include "client/kit/kelto_buttons.h"
#include "client/views/tishi.h"
#include "platform/ui/window.h"

namespace client {

// Posted by the cleaning worker to its box; wParam and lParam 0.
constexpr UINT WM_CACHE_CLEANED = ui::WM_USER + 13002;

constexpr uint32_t IDS_CACHE_FULL = 1094;
constexpr uint32_t IDS_AUTO_SHUTDOWN_TITLE = 1102;
constexpr uint32_t IDS_AUTO_SHUTDOWN_TEXT = 1103;
constexpr UINT IDD_CAPACITY_LIMIT = 146;
constexpr UINT ID_EXPAND_SPACE = 1006;

class CAutoShutdownTipDlg : public CTiShiMsgDlg {
 public:
  static constexpr int kCountdownSeconds = 10;

  explicit CAutoShutdownTipDlg(ui::HWND parent);
  using CTiShiMsgDlg::DoModal;
  // IDOK when the countdown ran out or "立即关机" was pressed.
  int DoModal() { return DoModal(owner_); }

  bool OnInitDialog() override;
  void DrawMessage(ui::dc* dc, const ui::RECT& client, const ui::RECT& clip) override;

  int remaining = kCountdownSeconds;

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;

 private:
  ui::HWND owner_;
};

class CCacheLimitMsgDlg : public CTiShiMsgDlg {
 public:
  CCacheLimitMsgDlg(const std::u16string& text, ui::HWND parent);
  using CTiShiMsgDlg::DoModal;
  // IDOK once the folder was emptied.
  int DoModal() { return DoModal(owner_); }

  bool OnInitDialog() override;
  void DrawMessage(ui::dc* dc, const ui::RECT& client, const ui::RECT& clip) override;
  void OnCleanNow();
  bool cleaning() const { return cleaning_; }

  // The folder to empty, ending with "/"; set before the box runs.
  std::u16string cache_folder;
  // Copies the cleaning leaves (UTF-8 paths as CleanCacheFolder forms
  // them); set before the box runs.
  std::set<std::string> spared;
  CGifAnimation indicator;
  ui::RECT indicator_rect{};

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;

 private:
  void OnTimer();
  ui::HWND owner_;
  bool cleaning_ = false;
};

// Asks a cleaning worker whose box has ended to stop before its next file
// and waits at most `limit_ms` for it.
void WaitCacheCleaners(uint32_t limit_ms);

class CCapactiyLimitDlg : public ui::window_base, public IKeltoButtonMsg {
 public:
  CCapactiyLimitDlg();
  ~CCapactiyLimitDlg() override;

  virtual bool Create(ui::HWND parent);
  virtual bool PreTranslateMessage(ui::MSG* msg);
  virtual bool OnInitDialog();
  // IDOK or IDCANCEL.
  int DoModal(ui::HWND parent);
  void OnExpandSpace();
  void InvalidateRect(const ui::RECT* rect) override;

  CKeltoButtons buttons;
  std::unique_ptr<CGdiObj> space_tips;
  std::unique_ptr<CGdiObj> warning_icon;
  std::unique_ptr<CGdiObj> green_btn;
  std::unique_ptr<CGdiObj> green_btn_click;
  std::unique_ptr<CGdiObj> space_btn;
  ui::cursor hand;
  // The service's space-task page (space_task_page); empty: nowhere.
  std::u16string task_page;

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;

 private:
  void Paint(ui::dc* dc, const ui::RECT& client, const ui::RECT& clip);
  int hook_ = 0;
};

// Set while the pruning may go on; the exit clears it.
extern std::atomic<int> g_cachePruneRun;

// Starts the pruning of `cache_folder` + "ThumnCacho" (the cache folder ends
// with "/") on its own thread, unless one runs.
void StartCachePrune(const std::u16string& cache_folder);
// Clears g_cachePruneRun and waits at most `limit_ms` for the worker; true
// when none runs any more.
bool StopCachePrune(uint32_t limit_ms);
// The worker's body: deletes the regular files directly in the thumbnail
// folder written more than 1440 hours before now; no link is followed.
// Between files it stops once g_cachePruneRun clears; `between` (tests) runs
// after each deletion.
void PruneThumbnailCache(const std::u16string& cache_folder, const std::function<void()>& between = {});

}  // namespace client
