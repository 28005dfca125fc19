// The download dialog's window: a layered 574 x 264 picture (background,
// title mark, status text and progress bar, or the close confirmation) with
// the kit's four image buttons, and the notification-area icon of a run sent
// to the background.
//
// The window lives on a user-interface thread of its own, so it keeps
// painting and answering while the controller's thread is busy (stopping the
// workers on a cancel). Every download_view call only posts to that thread;
// a call after the window has gone is dropped. The window's clicks and tray
// events go to the attached controller as posted messages (WM_COMMAND with
// the button's id, WM_TRAY_NOTIFY with the mouse message); a close request
// of the window manager is IDCANCEL. Repaints follow the controller's
// paint() calls, and the buttons' own hover and press redraws. A run sent
// to the background hides the window only while a notification area shows
// its icon; without one the window is minimised, and hidden should the icon
// show there within a few seconds.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/ui/types.h"
#include "updater/download_dialog.h"

namespace updater {

inline constexpr char16_t DIALOG_TITLE[] = u"云帆Oru升级";

// The picture's geometry (window pixels).
inline constexpr int DIALOG_WIDTH = 574;
inline constexpr int DIALOG_HEIGHT = 264;
inline constexpr ui::RECT LOGO_RECT{37, 36, 126, 52};
inline constexpr ui::RECT STATUS_RECT{87, 102, 137, 114};
inline constexpr ui::RECT TRACK_RECT{87, 122, 487, 138};
inline constexpr ui::RECT BACKGROUND_BUTTON_RECT{408, 183, 517, 217};
inline constexpr ui::RECT CLOSE_BUTTON_RECT{501, 34, 536, 69};
inline constexpr ui::RECT CONFIRM_PICTURE_RECT{67, 79, 131, 143};
inline constexpr ui::RECT CONFIRM_TEXT_RECT{151, 88, 417, 135};
inline constexpr ui::RECT OK_BUTTON_RECT{289, 183, 398, 217};
inline constexpr ui::RECT CANCEL_BUTTON_RECT{408, 183, 517, 217};
inline constexpr ui::POINT FILL_START{92, 126};
inline constexpr int FILL_END_X = DIALOG_WIDTH - 92;

class download_window final : public download_view {
 public:
  struct options {
    // Runs first on the window's thread (the GTK back end starts there);
    // false: no window at all.
    std::function<bool()> init_backend;
    // False makes no window, as when its creation fails.
    bool create_window = true;
  };

  // nullptr when the back end cannot start (no display): runs stay hidden.
  // Otherwise a view; when its window could not be made, showing it ends
  // the dialog as cancelled.
  static std::unique_ptr<download_window> start(const options& opts);
  ~download_window() override;
  download_window(const download_window&) = delete;
  download_window& operator=(const download_window&) = delete;

  void show() override;
  void paint(const dialog_picture& picture) override;
  void hide_to_tray() override;
  void show_from_tray() override;
  void close() override;
  void attach(CDownloadDialog* dialog) override;

  // The window while it exists (tests look at it).
  ui::HWND hwnd() const;

 private:
  class window;
  download_window() = default;
  void run_thread(options opts);
  void post_view(uint32_t message);
  void forward(uint32_t message, uintptr_t wparam, intptr_t lparam);
  dialog_picture latest_picture() const;
  void window_gone();

  std::thread thread_;
  uint32_t thread_id_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  bool backend_ = false;
  ui::HWND hwnd_ = nullptr;
  dialog_picture picture_;

  std::mutex sink_mutex_;
  CDownloadDialog* dialog_ = nullptr;
};

// The dialog's window made on demand: the window layer starts only when a
// dialog attaches or shows, so a run that shows none never starts it. When
// the back end cannot start, every call is dropped and the run stays
// hidden, as without a view.
class lazy_download_window final : public download_view {
 public:
  explicit lazy_download_window(download_window::options opts) : opts_(std::move(opts)) {}

  void show() override;
  void paint(const dialog_picture& picture) override;
  void hide_to_tray() override;
  void show_from_tray() override;
  void close() override;
  void attach(CDownloadDialog* dialog) override;

  // The window once started (tests look at it); nullptr before.
  download_window* started() const;

 private:
  download_window* start_once();

  download_window::options opts_;
  mutable std::mutex mutex_;
  bool tried_ = false;
  std::unique_ptr<download_window> window_;
};

}  // namespace updater
