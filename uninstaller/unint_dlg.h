// The uninstaller's dialog: one layered 674 x 444 picture with kit buttons
// (the uninstaller's container build) on three pages: 0 the reason choice,
// 1 the progress while the uninstall thread runs, 2 finished.
//
// Keys are swallowed, so the keyboard never closes it; the window manager's
// close request goes to OnCancel, which is ignored while the uninstallation
// runs. A press outside the buttons the page can show drags the window.
//
// UI thread only, apart from the uninstall thread it starts (which shares
// only the real progress and posts WM_UNINSTALL_FINISHED).
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "client/kit/gdi_obj.h"
#include "client/kit/kelto_buttons.h"
#include "platform/ui/window.h"
#include "uninstaller/uninstall_steps.h"

namespace uninstaller {

// Button ids (those of the original dialog template).
constexpr UINT ID_CANCEL = 2;
constexpr UINT ID_MINIMIZE = 1006;
constexpr UINT ID_REASON_SPACE = 1002;
constexpr UINT ID_REASON_SPEED = 1003;
constexpr UINT ID_REASON_OTHER = 1004;
constexpr UINT ID_FEEDBACK = 1005;
constexpr UINT ID_KEEP_USING = 1000;
constexpr UINT ID_UNINSTALL = 1001;
constexpr UINT ID_FINISH = 1;

constexpr ui::UINT_PTR PROGRESS_TIMER = 1;
constexpr UINT PROGRESS_TIMER_MS = 100;
// How long closing waits for a finished uninstall thread to return.
constexpr uint32_t THREAD_WAIT_LIMIT_MS = 10000;

constexpr char16_t DIALOG_TITLE[] = u"云帆Oru卸载";
constexpr char16_t MESSAGE_CAPTION[] = u"云帆Oru";
constexpr char16_t CLIENT_RUNNING_AT_START[] = u"系统检测到云帆Oru正在运行。\n请关闭云帆Oru后选择“重试”继续卸载。";
constexpr char16_t CLIENT_RUNNING_AT_UNINSTALL[] = u"系统检测到云帆Oru正在运行。\n请先关闭云帆Oru后继续卸载。";

// One tick of the bar's animation: the shown progress moves towards the real
// one by a third of the gap, at most 0.1, and never past it.
float NextShownProgress(float shown, float real);

// The message the running uninstaller's watcher posts to its dialog when a
// second start asks for it: restored and brought to the front.
UINT bring_to_front_message();

// Watches the named event a second start sets, on a thread of its own, and
// posts bring_to_front_message() to the window; stopped by stop() or the
// destructor. Its waits are slices, so stopping takes at most one.
class front_watcher {
 public:
  front_watcher() = default;
  ~front_watcher() { stop(); }
  front_watcher(const front_watcher&) = delete;
  front_watcher& operator=(const front_watcher&) = delete;
  void start(ui::HWND target);
  void stop();
  bool running() const { return thread_.joinable(); }

 private:
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

struct dialog_options {
  uninstall_options uninstall;
  // Whether the client runs; the real test by default.
  std::function<bool()> client_running = IsClientRunning;
  // The uninstaller's own folder; "" for the program's.
  std::string own_folder;
};

class CnimboCloudUnintDlg : public ui::window_base {
 public:
  static constexpr int WIDTH = 674;
  static constexpr int HEIGHT = 444;

  explicit CnimboCloudUnintDlg(dialog_options options = {});
  ~CnimboCloudUnintDlg() override;

  // Creates, initialises and runs the dialog modally: IDOK after "确定",
  // IDCANCEL when closed otherwise, -1 when the window cannot be made.
  int DoModal();
  // Creation and initialisation without the loop (DoModal's first half).
  bool Create();

  void OnReason(int reason);
  void OnUninstall();
  void OnTimer();
  void OnFinished();
  void OnCancel();
  void OnOK();
  void OnMinimize();
  void OpenProductPage();
  void UpdateLayered();
  bool PreTranslateMessage(ui::MSG& msg);

  // The page shown follows the state: 0 reasons, 1 progress, 2 finished.
  int state() const { return state_; }
  int reason() const { return reason_; }
  float shown_progress() const { return shown_progress_; }
  bool ended() const { return ended_; }
  int result() const { return result_; }
  const client::CKeltoButtons& buttons() const { return buttons_; }
  const ui::RECT& reason_rect(int reason) const { return reason_rects_[static_cast<size_t>(reason)]; }
  const uninstall_paths& paths() const { return paths_; }
  bool watching() const { return watcher_.running(); }

 protected:
  ui::LRESULT on_message(UINT msg, ui::WPARAM wp, ui::LPARAM lp) override;

 private:
  bool OnInitDialog();
  void LoadImages();
  void FreeImages();
  void AddButton(UINT id, const ui::RECT& rect, const char* images, bool visible);
  void DrawProgressBar(ui::dc& d);
  void WaitForThread();
  void EndDialog(int result);
  // The rectangles of the buttons the page can show; a press elsewhere drags.
  bool OnPageButton(ui::POINT pt) const;

  // In the order of the original dialog's state.
  ui::image_ptr icon_;
  int state_ = 0;
  std::thread worker_;
  int height_ = HEIGHT;
  int width_ = WIDTH;
  int reason_ = 0;
  float shown_progress_ = 0.0f;
  std::unique_ptr<client::CGdiObj> background_, logo_, progress_picture_, finish_caption_, bar_frame_, bar_left_,
      bar_tile_, bar_right_;
  std::array<std::unique_ptr<client::CGdiObj>, 3> reason_panels_;
  std::array<std::unique_ptr<client::CGdiObj>, 3> reason_texts_;
  std::vector<std::unique_ptr<client::CGdiObj>> button_images_;
  client::CKeltoButtons buttons_;
  uninstall_paths paths_;
  std::array<ui::RECT, 3> reason_rects_{};

  dialog_options options_;
  std::future<void> worker_done_;  // ready once the uninstall thread has run
  front_watcher watcher_;
  int hook_ = 0;
  bool ended_ = false;
  int result_ = ui::IDCANCEL;
};

}  // namespace uninstaller
