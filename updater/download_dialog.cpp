/*
 * Drives one piece of update work as a message loop on the thread that calls run(), while the slow
 * work happens on threads behind update_workers. Worker reports arrive through send() and post(),
 * are handled one at a time by handle(), and change the state and the picture that the view
 * paints. Progress and download events are sent, so the worker waits until they are handled; the
 * install result is only posted. One non-recursive mutex guards the queue and the picture, so a
 * handler must release it before repaint(). Setting ended_ drops later messages and wakes waiting
 * senders, which lets the loop's thread join a worker.
 */
#include "updater/download_dialog.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "updater/helpers.h"
#include "updater/install.h"

namespace updater {

namespace {

// Each kind of work has its own thread and cancel flag, and the flags are polled by the work
// itself. The threads use this object's members through `this`, so the destructor stops and joins
// both before those members go.
class thread_workers : public update_workers {
 public:
  thread_workers(const download_options& download, std::function<void(const std::string&)> launch_program,
                 uint32_t run_wait_limit_ms)
      : download_(download), launch_(std::move(launch_program)), run_wait_limit_ms_(run_wait_limit_ms) {
    // The options are a private copy, so pointing them at the own flag replaces a cancel pointer
    // the caller may have set.
    download_.cancel = &download_cancel_;
  }
  ~thread_workers() override {
    stop_download();
    stop_install();
  }

  void start_download(const std::string& source, const std::string& local_path, ProgressCallback report) override {
    // The old thread must be joined before the flag is cleared; cleared earlier, a cancelled
    // download could miss the cancel and run on. Assigning to a std::thread that is still joinable
    // would also end the process.
    stop_download();
    download_cancel_ = false;
    DownloadRequest request{source, local_path, std::move(report)};
    download_thread_ = std::thread([this, request] { DownloadWorker(request, download_); });
  }

  void start_install(const std::string& package_path, const UpdateJob& job, UnzipProgress unpack,
                     std::function<void(bool)> done) override {
    stop_install();
    install_cancel_ = false;
    // The download's last event started this and waits for it to be
    // handled: the install thread, not this one, waits for the download's
    // end, so that no finished thread is left unjoined when a script ends
    // the process from inside.
    std::thread download = std::move(download_thread_);
    install_thread_ = std::thread([this, package_path, job, unpack, done, download = std::move(download)]() mutable {
      // Nothing is joinable here when the install began without a download, as for a package
      // already on disk.
      if (download.joinable()) download.join();
      install_services services;
      services.script.launch_program = launch_;
      services.script.cancel = &install_cancel_;
      services.script.run_wait_limit_ms = run_wait_limit_ms_;
      services.unzip_progress = unpack;
      const int result = InstallPackage(package_path, job, services);
      if (done) done(result != 0);
    });
  }

  void stop_download() override {
    download_cancel_ = true;
    if (download_thread_.joinable()) download_thread_.join();
  }

  void stop_install() override {
    // When the install thread has taken over the download thread, this join also covers the
    // download, because the install thread joins it first.
    install_cancel_ = true;
    if (install_thread_.joinable()) install_thread_.join();
  }

  // Sets no cancel flag, so the work runs to its own end; the callbacks must not be blocked on the
  // calling thread at that time.
  void join() override {
    if (download_thread_.joinable()) download_thread_.join();
    if (install_thread_.joinable()) install_thread_.join();
  }

 private:
  download_options download_;
  std::function<void(const std::string&)> launch_;
  uint32_t run_wait_limit_ms_;
  std::atomic<bool> download_cancel_{false};
  std::atomic<bool> install_cancel_{false};
  std::thread download_thread_, install_thread_;
};

}  // namespace

std::unique_ptr<update_workers> make_thread_workers(const download_options& download,
                                                    std::function<void(const std::string&)> launch_program,
                                                    uint32_t run_wait_limit_ms) {
  return std::make_unique<thread_workers>(download, std::move(launch_program), run_wait_limit_ms);
}

CDownloadDialog::CDownloadDialog(const UpdateJob& job, std::string local_path, update_workers& workers,
                                 download_view* view, std::string install_folder)
    : job_(job),
      local_path_(std::move(local_path)),
      workers_(workers),
      view_(view),
      install_folder_(std::move(install_folder)) {}

// The view is detached first, so that no click reaches a dialog that is going. Since run() returns
// only in the failed or succeeded state, the two stop branches apply when the object is destroyed
// in another state.
CDownloadDialog::~CDownloadDialog() {
  if (view_) view_->attach(nullptr);
  {
    std::lock_guard<std::mutex> g(mutex_);
    ended_ = true;
  }
  handled_cv_.notify_all();
  // A worker still at work when the run ends is stopped as on a cancel;
  // one that is finishing is waited for.
  if (state_ == STATE_DOWNLOADING) workers_.stop_download();
  if (state_ == STATE_INSTALLING) {
    workers_.stop_install();
    RemoveFile(local_path_);
    DeleteDirectoryTree(install_folder_ + UNPACK_FOLDER);
  }
  workers_.join();
}

void CDownloadDialog::post(uint32_t message_id, uintptr_t wparam, intptr_t lparam) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (ended_) return;
    // The number is taken under the same lock as the push, so queue order and sequence order
    // agree; send() relies on that.
    queue_.push_back({message_id, wparam, lparam, next_seq_++});
  }
  queue_cv_.notify_one();
}

// Must not be called on the thread of run(): that thread alone advances handled_seq_, so it would
// wait for itself.
void CDownloadDialog::send(uint32_t message_id, uintptr_t wparam, intptr_t lparam) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (ended_) return;
  const uint64_t seq = next_seq_++;
  queue_.push_back({message_id, wparam, lparam, seq});
  queue_cv_.notify_one();
  // The wait releases the mutex, so the loop can fetch the message. Comparing with >= still wakes
  // a sender whose number was passed: with seq 5, a handled_seq_ of 6 is enough.
  handled_cv_.wait(lock, [&] { return ended_ || handled_seq_ >= seq; });
}

int CDownloadDialog::state() const {
  std::lock_guard<std::mutex> g(mutex_);
  return state_;
}

dialog_picture CDownloadDialog::picture() const {
  std::lock_guard<std::mutex> g(mutex_);
  return picture_;
}

int CDownloadDialog::run(bool visible) {
  if (view_) view_->attach(this);
  if (visible && view_) view_->show();
  repaint();
  post(WM_START_UPDATE);
  for (;;) {
    message m{};
    bool got = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The window's 100 ms timer repaints while nothing comes.
      queue_cv_.wait_for(lock, std::chrono::milliseconds(100), [&] { return !queue_.empty(); });
      if (!queue_.empty()) {
        m = queue_.front();
        queue_.pop_front();
        got = true;
      }
    }
    // Called without the mutex, because the handlers lock it themselves. The made-up timer message
    // has no place in the queue, so it is not recorded as handled.
    handle(got ? m : message{WM_TIMER, 1, 0, 0});
    if (got) {
      {
        std::lock_guard<std::mutex> g(mutex_);
        // Recorded only after handle() has returned, so a sender continues when the effects of its
        // message are complete.
        handled_seq_ = m.seq;
      }
      handled_cv_.notify_all();
    }
    const int s = state();
    if (s == STATE_FAILED || s == STATE_SUCCEEDED) return s == STATE_SUCCEEDED ? 1 : 0;
  }
}

void CDownloadDialog::handle(const message& m) {
  switch (m.id) {
    case WM_START_UPDATE:
      // A forced update installs only a package that is already on disk with the right hash.
      // Otherwise it downloads one and ends, and a later run finds it here.
      if (job_.mode == UPDATE_FORCED && CheckPackageHash(local_path_, job_.package_hash))
        start_install();
      else
        start_download();
      break;
    case WM_DOWNLOAD_EVENT:
      on_download_event(static_cast<int>(m.wparam), m.lparam);
      break;
    case WM_INSTALL_PHASE1: {
      std::lock_guard<std::mutex> g(mutex_);
      // Unpacking fills the bar from 0.4 to 0.7: 50 percent gives 0.4 + 0.5 * 0.3 = 0.55, shown as
      // 55. The picture is painted by a later repaint.
      picture_.fraction = 0.4f + static_cast<float>(m.wparam) / 100.0f * 0.3f;
      picture_.percent = static_cast<int>(picture_.fraction * 100);
      break;
    }
    case WM_INSTALL_RESULT: {
      {
        std::lock_guard<std::mutex> g(mutex_);
        picture_.fraction = 1;
        picture_.percent = 100;
        installed_ = m.lparam != 0;
      }
      // The inner scope has released the mutex by now; picture() locks it again and would
      // otherwise deadlock.
      repaint();
      end_with_state(m.lparam != 0 ? STATE_SUCCEEDED : STATE_FAILED);
      break;
    }
    case WM_TRAY_NOTIFY:
      if ((m.lparam == WM_LBUTTONDOWN || m.lparam == WM_RBUTTONDOWN) && view_) view_->show_from_tray();
      break;
    case WM_COMMAND:
      on_command(m.wparam);
      break;
    case WM_KIT_REDRAW:
    case WM_TIMER:
      repaint();
      break;
    default:
      break;
  }
}

// The outcome of a single request falls to the default case, since the worker retries by itself
// and reports the final result as complete or failed.
void CDownloadDialog::on_download_event(int code, intptr_t value) {
  switch (code) {
    case DOWNLOAD_PROGRESS: {
      std::lock_guard<std::mutex> g(mutex_);
      // The download fills the first 0.4 of the bar: 50 percent gives 0.2, shown as 20.
      picture_.fraction = static_cast<float>(value) / 100.0f * 0.4f;
      picture_.percent = static_cast<int>(picture_.fraction * 100);
      break;
    }
    case DOWNLOAD_COMPLETE:
      if (job_.mode == UPDATE_BEFORE_RUN || job_.mode == UPDATE_MANUAL)
        start_install();
      else
        end_with_state(STATE_SUCCEEDED);  // the manifest, or a package left for a later run
      break;
    case DOWNLOAD_FAILED:
      end_with_state(STATE_FAILED);
      break;
    default:
      break;
  }
}

void CDownloadDialog::on_command(uintptr_t id) {
  switch (id) {
    case ID_BACKGROUND: {
      {
        std::lock_guard<std::mutex> g(mutex_);
        picture_.in_tray = true;
      }
      if (view_) view_->hide_to_tray();
      break;
    }
    case ID_CLOSE:
    case ID_CONFIRM_CANCEL: {
      const bool confirming = id == ID_CLOSE;
      {
        std::lock_guard<std::mutex> g(mutex_);
        // Asking and going back are mirror images: the confirm buttons and the background button
        // are never shown together.
        picture_.confirming = confirming;
        picture_.background_button = !confirming;
        picture_.confirm_buttons = confirming;
      }
      repaint();
      break;
    }
    case ID_CONFIRM_OK:
    // The system's close request cancels at once, without the confirmation that ID_CLOSE asks for.
    case IDCANCEL:
      cancel();
      break;
    default:
      break;
  }
}

void CDownloadDialog::start_download() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    state_ = STATE_DOWNLOADING;
  }
  // The cast drops the fraction of the percent, so 41.7 arrives as 41.
  workers_.start_download(job_.package_url, local_path_,
                          [this](int code, double value) { send(WM_DOWNLOAD_EVENT, static_cast<uintptr_t>(code),
                                                                static_cast<intptr_t>(value)); });
}

void CDownloadDialog::start_install() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    state_ = STATE_INSTALLING;
  }
  workers_.start_install(
      local_path_, job_, [this](int percent) { send(WM_INSTALL_PHASE1, static_cast<uintptr_t>(percent)); },
      [this](bool installed) { post(WM_INSTALL_RESULT, 0, installed ? 1 : 0); });
}

void CDownloadDialog::cancel() {
  // Reports of the workers are dropped from here on, so none of them waits
  // on this thread while it stops them.
  {
    std::lock_guard<std::mutex> g(mutex_);
    ended_ = true;
  }
  handled_cv_.notify_all();
  workers_.stop_download();
  // Nothing has changed state_ yet, so it still tells which work was cut off. The files are
  // removed only after stop_install(), when the worker can no longer write them.
  const bool installing = state() == STATE_INSTALLING;
  workers_.stop_install();
  if (installing) {
    RemoveFile(local_path_);
    DeleteDirectoryTree(install_folder_ + UNPACK_FOLDER);
  }
  RestoreBackup(install_folder_);
  end_with_state(STATE_FAILED);
}

// The state and ended_ change together under the lock; run() sees the final state after the
// current handler and returns.
void CDownloadDialog::end_with_state(int state) {
  {
    std::lock_guard<std::mutex> g(mutex_);
    state_ = state;
    ended_ = true;
  }
  handled_cv_.notify_all();
  if (view_) view_->close();
}

void CDownloadDialog::repaint() {
  // Paints a copy, so the view works without the mutex held and workers can go on reporting.
  if (view_) view_->paint(picture());
}

int RunDownloadDialog(const UpdateJob& job, const std::string& local_path, bool visible, update_workers& workers,
                      download_view* view, const std::string& install_folder, bool* installed) {
  CDownloadDialog dialog(job, local_path, workers, visible ? view : nullptr, install_folder);
  const int result = dialog.run(visible);
  // A run that only downloaded returns 1 but leaves this false. The dialog's destructor then joins
  // the workers before the caller gets the result.
  if (installed) *installed = dialog.installed();
  return result;
}

}  // namespace updater
