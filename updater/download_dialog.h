// The download dialog's controller: drives one piece of update work (fetch
// the manifest, download a package, install one, or download and install),
// owns its workers through update_workers, turns their reports into a
// progress picture and ends in success or failure. The window that paints the
// picture implements download_view; without one the dialog runs hidden.
//
// Messages reach the controller from any thread: post() queues one, send()
// queues one and waits until it is handled. Once the dialog has ended (its
// window gone) a send returns at once and the message is dropped, so a worker
// blocked in a report never holds up a cancel. The controller itself runs on
// the thread that calls run().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "updater/downloader.h"
#include "updater/unzipper.h"
#include "updater/update_job.h"

namespace updater {

// The dialog's messages.
constexpr uint32_t WM_DOWNLOAD_EVENT = 0x401;  // wparam download_code, lparam percent
constexpr uint32_t WM_START_UPDATE = 0x402;
constexpr uint32_t WM_INSTALL_RESULT = 0x467;  // lparam 1 installed, 0 failed
constexpr uint32_t WM_INSTALL_PHASE1 = 0x468;  // wparam unpack percent
constexpr uint32_t WM_TRAY_NOTIFY = 0x469;     // lparam the mouse message
constexpr uint32_t WM_KIT_REDRAW = 0x7EA;
constexpr uint32_t WM_COMMAND = 0x111;         // wparam the command id
constexpr uint32_t WM_TIMER = 0x113;
constexpr intptr_t WM_LBUTTONDOWN = 0x201;
constexpr intptr_t WM_RBUTTONDOWN = 0x204;

// Commands: the buttons' ids.
constexpr uintptr_t IDOK = 1;
constexpr uintptr_t IDCANCEL = 2;         // the system's close request
constexpr uintptr_t ID_BACKGROUND = 3;    // "后台升级": to the notification area
constexpr uintptr_t ID_CLOSE = 4;         // "关闭": asks for confirmation
constexpr uintptr_t ID_CONFIRM_OK = 1007;      // "确定": cancel the work
constexpr uintptr_t ID_CONFIRM_CANCEL = 1008;  // "取消": back to the progress

enum dialog_state : int {
  STATE_CREATED = 0,
  STATE_DOWNLOADING = 1,
  STATE_FAILED = 2,
  STATE_SUCCEEDED = 3,
  STATE_INSTALLING = 4,
};

// What the window shows.
struct dialog_picture {
  float fraction = 0;  // of the progress bar: download 0-0.4, unpack 0.4-0.7, done 1
  int percent = 0;     // fraction * 100, cut
  bool confirming = false;  // the close confirmation replaces the progress
  bool background_button = true;  // id 3
  bool close_button = true;       // id 4
  bool confirm_buttons = false;   // ids 1007 and 1008
  bool in_tray = false;
};

class CDownloadDialog;

class download_view {
 public:
  virtual ~download_view() = default;
  virtual void show() = 0;  // visible runs only: centred, topmost, active
  virtual void paint(const dialog_picture& picture) = 0;
  virtual void hide_to_tray() = 0;    // hide, add the notification-area icon
  virtual void show_from_tray() = 0;  // topmost and shown again; the icon stays
  virtual void close() = 0;           // the window and the icon go
  // The controller that the window's clicks and tray events are posted to;
  // nullptr before it goes. On return the window no longer uses the old one.
  virtual void attach(CDownloadDialog* dialog) { (void)dialog; }
};

// The dialog's worker threads.
class update_workers {
 public:
  virtual ~update_workers() = default;
  virtual void start_download(const std::string& source, const std::string& local_path, ProgressCallback report) = 0;
  virtual void start_install(const std::string& package_path, const UpdateJob& job, UnzipProgress unpack,
                             std::function<void(bool installed)> done) = 0;
  // Stop a worker at once: on return it writes nothing any more.
  virtual void stop_download() = 0;
  virtual void stop_install() = 0;
  // Wait for the workers that are still running to end on their own.
  virtual void join() = 0;
};

// Workers on threads of their own: the download worker of downloader.h and
// InstallPackage, each with a cancel flag that stops it.
std::unique_ptr<update_workers> make_thread_workers(const download_options& download,
                                                    std::function<void(const std::string&)> launch_program,
                                                    uint32_t run_wait_limit_ms);

class CDownloadDialog {
 public:
  // `install_folder` (ending in "/") holds the work entries a cancel removes.
  CDownloadDialog(const UpdateJob& job, std::string local_path, update_workers& workers, download_view* view,
                  std::string install_folder);
  ~CDownloadDialog();
  CDownloadDialog(const CDownloadDialog&) = delete;
  CDownloadDialog& operator=(const CDownloadDialog&) = delete;

  void post(uint32_t message, uintptr_t wparam = 0, intptr_t lparam = 0);
  void send(uint32_t message, uintptr_t wparam = 0, intptr_t lparam = 0);

  // Runs the work to its end: 1 when it ended in success, 0 otherwise.
  int run(bool visible);

  int state() const;
  dialog_picture picture() const;
  // The run installed a package (not only downloaded one).
  bool installed() const { return installed_; }

 private:
  struct message {
    uint32_t id;
    uintptr_t wparam;
    intptr_t lparam;
    uint64_t seq;
  };

  void handle(const message& m);
  void on_download_event(int code, intptr_t value);
  void on_command(uintptr_t id);
  void start_download();
  void start_install();
  void cancel();
  void end_with_state(int state);
  void repaint();

  UpdateJob job_;
  std::string local_path_;
  update_workers& workers_;
  download_view* view_;
  std::string install_folder_;

  mutable std::mutex mutex_;
  std::condition_variable queue_cv_, handled_cv_;
  std::deque<message> queue_;
  uint64_t next_seq_ = 1;
  uint64_t handled_seq_ = 0;
  bool ended_ = false;  // the window is gone: messages are dropped

  int state_ = STATE_CREATED;
  dialog_picture picture_;
  bool installed_ = false;
};

// Runs one dialog to its end. With a null view nothing is shown.
int RunDownloadDialog(const UpdateJob& job, const std::string& local_path, bool visible, update_workers& workers,
                      download_view* view, const std::string& install_folder, bool* installed = nullptr);

}  // namespace updater
