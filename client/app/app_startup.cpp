/*
 * Takes the client from launch to exit on the user-interface thread. Run sets up SIGTERM handling,
 * InitInstance works through the phases, and the message loop runs only if they produced a main
 * window; ExitInstance then releases whatever was reached. A phase that stops the start leaves
 * main_window_ null, and fail also sets the exit code. Two helper threads, for SIGTERM and for
 * restore requests, reach the user interface by posting messages.
 */
#include "client/app/app_startup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "client/app/app_log.h"
#include "client/app/crash_dump.h"
#include "client/app/host_binding.h"
#include "client/app/logic_events.h"
#include "client/app/logic_services.h"
#include "client/app/main_window_factory.h"
#include "client/app/nimbo_mgr.h"
#include "client/app/sign_in_window.h"
#include "client/app/stat_client.h"
#include "client/app/update_check.h"
#include "client/base/sync_database.h"
#include "client/kit/fonts.h"
#include "platform/install_config.h"
#include "platform/process.h"
#include "platform/program_info.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/ui/dc.h"
#include "platform/ui/message_box.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/resources.h"
#include "platform/ui/window.h"

namespace client {

namespace {

constexpr char16_t MESSAGE_CAPTION[] = u"Nimbo";
// How often the restarting instance asks for the lock, and how often the
// watcher looks at its stop flag.
constexpr uint32_t LOCK_POLL_MS = 100;
constexpr uint32_t WATCH_SLICE_MS = 200;

// The log's descriptor; -1 while closed. Written under app_log's own lock.
std::mutex g_log_fd_mutex;
int g_log_fd = -1;

// Stores each UTF-16 unit low byte first, whatever the machine's byte order: 'A' (0x0041) becomes
// the bytes 41 00. The conversion is done before locking, so the lock covers only the descriptor
// and the write.
void write_log_line(std::string_view line) {
  std::u16string text = platform::utf8_to_utf16(line);
  text += u"\r\n";
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  std::lock_guard<std::mutex> g(g_log_fd_mutex);
  if (g_log_fd < 0) return;
  // One write per line, so lines of different threads never mix.
  const ssize_t written = ::write(g_log_fd, bytes.data(), bytes.size());
  (void)written;
}

// The write end the SIGTERM handler wakes the watcher through; -1 when none.
std::atomic<int> g_term_fd{-1};

// errno is put back because the signal can land between a failed call and the code that reads its
// errno.
void on_sigterm(int) {
  const int saved = errno;
  const int fd = g_term_fd.load();
  const char c = 'T';
  if (fd >= 0) {
    const ssize_t n = ::write(fd, &c, 1);
    (void)n;
  }
  errno = saved;
}

// While it lives, SIGTERM (the updater's or the session's request to close)
// ends the user-interface thread's loops as WM_QUIT does, so the program
// leaves as after its own exit command: the main window's leaving, then
// ExitInstance's release of the logic and the stores. A handler can do no
// more than write a byte; a thread of its own posts the quit.
class sigterm_quit {
 public:
  // If the pipe fails, no handler is installed and the destructor finds nothing to undo. g_term_fd
  // is set before the handler goes in, so the first signal already has a pipe to write to.
  explicit sigterm_quit(uint32_t ui_thread) {
    if (::pipe2(fds_, O_CLOEXEC) != 0) return;
    g_term_fd = fds_[1];
    struct sigaction sa {};
    sa.sa_handler = on_sigterm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    installed_ = ::sigaction(SIGTERM, &sa, &previous_) == 0;
    watcher_ = std::thread([this, ui_thread] {
      for (;;) {
        char c = 0;
        const ssize_t n = ::read(fds_[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // 'T' keeps the loop going, so a further SIGTERM posts again; the destructor's 'S' or a
        // failed read ends the thread.
        if (n != 1 || c != 'T') return;
        app_log("SIGTERM: leaving");
        ui::post_thread_message(ui_thread, ui::WM_QUIT, 0, 0);
      }
    });
  }
  // The old handler is restored and g_term_fd cleared first, so later signals no longer use the
  // pipe. 'S' then ends the watcher, and the descriptors are closed only after the join because
  // the watcher reads fds_[0] until then.
  ~sigterm_quit() {
    if (installed_) ::sigaction(SIGTERM, &previous_, nullptr);
    g_term_fd = -1;
    if (watcher_.joinable()) {
      const char stop = 'S';
      const ssize_t n = ::write(fds_[1], &stop, 1);
      (void)n;
      watcher_.join();
    }
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  sigterm_quit(const sigterm_quit&) = delete;
  sigterm_quit& operator=(const sigterm_quit&) = delete;

 private:
  int fds_[2] = {-1, -1};
  struct sigaction previous_ {};
  bool installed_ = false;
  std::thread watcher_;
};

}  // namespace

UINT restore_instance_message() {
  static const UINT message = ui::register_window_message(u"NimboOru.RestoreInstance");
  return message;
}

void restore_main_window(ui::HWND hwnd) {
  ui::show_window(hwnd, ui::is_window_visible(hwnd) ? ui::SW_RESTORE : ui::SW_SHOW);
  ui::set_foreground_window(hwnd);
}

int add_restore_hook() {
  return ui::add_pretranslate_hook([message = restore_instance_message()](ui::MSG& m) {
    if (m.message != message) return false;
    if (m.hwnd && ui::is_window(m.hwnd)) restore_main_window(m.hwnd);
    return true;
  });
}

bool has_restart_switch(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a.find(RESTART_TEXT) != std::string::npos; });
}

instance_guard::~instance_guard() { stop_watcher(); }

// The restart path tries at least once, even with a limit of 0, because the deadline is tested
// after the attempt. With the defaults it sleeps 2000 ms, then retries every 100 ms for up to 5000
// ms, giving up after about 7 seconds.
int instance_guard::check(const std::vector<std::string>& args, uint32_t restart_wait_ms, uint32_t lock_limit_ms) {
  if (has_restart_switch(args)) {
    // The quitting instance needs a moment to let go of its files.
    platform::sleep_ms(restart_wait_ms);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_limit_ms);
    for (;;) {
      lock_ = platform::instance_lock::acquire(INSTANCE_LOCK_NAME);
      if (lock_ || std::chrono::steady_clock::now() >= deadline) break;
      platform::sleep_ms(LOCK_POLL_MS);
    }
  } else {
    lock_ = platform::instance_lock::acquire(INSTANCE_LOCK_NAME);
  }
  if (lock_) return 0;
  // Another instance runs: it brings its main window to the front.
  if (auto event = platform::named_event::open_or_create(INSTANCE_RESTORE_EVENT)) event->set();
  return 1;
}

// The old watcher must be joined first: assigning to a joinable std::thread terminates the
// program, and clearing stop_ too early would let the old loop run on. If the event cannot be
// opened, the instance runs without a watcher.
void instance_guard::start_watcher(const std::u16string& class_name) {
  stop_watcher();
  auto event = platform::named_event::open_or_create(INSTANCE_RESTORE_EVENT);
  if (!event) return;
  event->reset();  // a request left over from before this instance ran
  stop_ = false;
  const UINT message = restore_instance_message();
  watcher_ = std::thread([this, event = std::move(event), class_name, message] {
    while (!stop_) {
      // A stop does not set the event, so the wait is cut into 200 ms slices. stop_ is read again
      // afterwards so that an event arriving during a stop posts nothing.
      if (event->wait(WATCH_SLICE_MS) != platform::WAIT_OBJECT_0 || stop_) continue;
      // Without a main window (the sign-in still asking) nothing shows.
      if (ui::HWND hwnd = ui::find_window(&class_name, nullptr)) ui::post_message(hwnd, message, 0, 0);
    }
  });
}

void instance_guard::stop_watcher() {
  stop_ = true;
  if (watcher_.joinable()) watcher_.join();
}

int CheckSingleInstance(instance_guard& guard, const std::vector<std::string>& args) { return guard.check(args); }

void RecordInstallPath() {
  const std::string folder = platform::program_directory();
  if (folder.empty()) return;
  const auto stored = platform::reg_get_string(platform::registry_hive::current_user, SUITE_KEY, INSTALL_PATH_VALUE);
  // An empty stored value counts as none and is overwritten.
  if (stored && !stored->empty()) return;
  platform::reg_set_string(platform::registry_hive::current_user, SUITE_KEY, INSTALL_PATH_VALUE, folder);
}

// A folder that cannot be made shows up as a failed open: fd is then -1, the sink is left empty
// and the client runs without a log. O_NOFOLLOW makes a symbolic link in place of Log.txt fail the
// same way.
void OpenLogFile() {
  const std::string folder = platform::program_directory() + "/Log";
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) ::mkdir(folder.c_str(), 0755);
  const int fd = ::open((folder + "/Log.txt").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  {
    std::lock_guard<std::mutex> g(g_log_fd_mutex);
    if (g_log_fd >= 0) ::close(g_log_fd);
    g_log_fd = fd;
  }
  // Called after g_log_fd_mutex is released. app_log holds its own mutex while write_log_line
  // takes this one, so calling set_app_log_sink inside the block would take the two in the
  // opposite order and could deadlock.
  set_app_log_sink(fd >= 0 ? app_log_sink(write_log_line) : app_log_sink());
}

std::u16string InitVersion() {
  const std::optional<platform::product_version> v = platform::program_product_version();
  const platform::product_version pv = v.value_or(platform::product_version{});
  std::u16string text = platform::utf8_to_utf16(std::to_string(pv.major) + "." + std::to_string(pv.minor) + "." +
                                                std::to_string(pv.build) + "." + std::to_string(pv.revision));
  const size_t dot = text.rfind(u'.');
  if (dot != std::u16string::npos) text.resize(dot);
  return text;
}

void InitFont() { InitFont([](const std::u16string& face) { return ui::face_installed(face); }); }

void InitFont(const std::function<bool(const std::u16string& face)>& installed) {
  const std::u16string wanted = ui::load_string(IDS_PREFERRED_FACE);
  g_uiFaceName.clear();
  if (!wanted.empty() && installed(wanted)) g_uiFaceName = wanted;
  if (g_uiFaceName.empty()) g_uiFaceName = ui::load_string(IDS_FALLBACK_FACE);
  g_preferredFaceInUse = !wanted.empty() && g_uiFaceName == wanted;
}

// The first missing value stops the reading, so on false `out` may be partly filled. The CA file
// is the only optional value.
bool load_client_install(client_install& out, std::string& error) {
  const platform::install_config config = platform::current_install_config();
  try {
    out.oauth_host = config.required(platform::INSTALL_SECTION, platform::INSTALL_OAUTH_HOST);
    out.redirect_uri = config.required(platform::INSTALL_SECTION, platform::INSTALL_REDIRECT_URI);
    out.app_key = config.required(platform::INSTALL_SECTION, platform::INSTALL_APP_KEY);
    out.app_secret = config.required(platform::INSTALL_SECTION, platform::INSTALL_APP_SECRET);
    out.task_host = config.required(platform::INSTALL_SECTION, platform::INSTALL_TASK_HOST);
  } catch (const platform::install_config_error& e) {
    error = e.what();
    return false;
  }
  std::string ca = config.value(platform::INSTALL_SECTION, platform::INSTALL_CA_FILE).value_or("");
  // A relative name is appended with no separator added: folder "/opt/app/" and "ca.pem" give
  // "/opt/app/ca.pem". An empty name stays empty instead of becoming the folder's path.
  if (!ca.empty() && ca[0] != '/') ca = platform::install_folder() + ca;
  out.ca_file = ca;
  return true;
}

CNimboFlaxApp::CNimboFlaxApp() = default;

CNimboFlaxApp::~CNimboFlaxApp() {
  if (restore_hook_) ui::remove_pretranslate_hook(restore_hook_);
}

// Logs first, so the text is written before a message box waits for the user. The caller still has
// to return to end the start-up.
void CNimboFlaxApp::fail(const std::u16string& text) {
  app_log(platform::utf16_to_utf8(text));
  if (hooks_.fatal)
    hooks_.fatal(text);
  else
    ui::message_box(nullptr, text, MESSAGE_CAPTION, ui::MB_OK | ui::MB_ICONERROR);
  exit_code_ = 1;
}

bool CNimboFlaxApp::InitProc() {
  std::string error;
  if (!load_client_install(install_, error)) {
    fail(platform::utf8_to_utf16(error));
    return false;
  }
  stat_client::instance().load(install_.app_key, [](const std::u16string& text) {
    ui::message_box(nullptr, text, MESSAGE_CAPTION, ui::MB_OK | ui::MB_ICONWARNING);
  });
  stat_client::instance().report_start();

  AcquireHostBinding();
  // Set before the check, so ExitInstance releases the binding even when only part of it loaded.
  bound_ = true;
  if (!bound_logic() || !bound_setting() || !bound_event_sink()) {
    fail(u"The component host (kdm.so) or the logic component could not be loaded from " +
         platform::utf8_to_utf16(platform::program_directory()) + u".");
    return false;
  }
  bound_event_sink()->set_restart(
      [](const std::vector<std::string>& argv) {
        auto child = platform::child_process::spawn(argv);
        if (!child) return false;
        child->detach();
        return true;
      },
      1000);
  CNimboMgr::Instance()->SetAppCredentials(platform::utf8_to_utf16(install_.app_key),
                                           platform::utf8_to_utf16(install_.app_secret));
  ISetting* setting = bound_setting();
  static constexpr char SECTION[] = "init_setting";
  static constexpr char HTTPS_KEY[] = "enable_https";
  static constexpr char CA_KEY[] = "ca_file";
  // The lengths leave out the terminating zero: sizeof SECTION is 13 for the 12 characters of
  // "init_setting".
  setting->SetBool(sizeof SECTION - 1, SECTION, sizeof HTTPS_KEY - 1, HTTPS_KEY, 1);
  // The logic trusts the installation's CA bundle as the updater does.
  setting->SetString(sizeof SECTION - 1, SECTION, sizeof CA_KEY - 1, CA_KEY, static_cast<int32_t>(install_.ca_file.size()),
                     install_.ca_file.c_str());
  return true;
}

// Keeping the answer spares InitInstance a second restart wait and a second try for a lock this
// process already holds.
int CNimboFlaxApp::CheckInstance(const std::vector<std::string>& args) {
  if (instance_result_ < 0) instance_result_ = CheckSingleInstance(guard_, args);
  return instance_result_;
}

bool CNimboFlaxApp::InitInstance(const std::vector<std::string>& args, startup_hooks hooks) {
  hooks_ = std::move(hooks);
  // A second start must leave before OpenLogFile, which would truncate the log the running
  // instance is writing. Its exit code stays 0.
  if (CheckInstance(args) == 1) return true;
  ui::set_orphan_handler([](const ui::MSG& m) { free_logic_payload(m.message, m.wParam, m.lParam); });
  OpenLogFile();
  RecordInstallPath();
  guard_.start_watcher(MAIN_WINDOW_CLASS);
  restore_hook_ = add_restore_hook();

  app_log("InitVersion Begin");
  version_ = InitVersion();
  app_log("InitVersion End");
  app_log("InitFont Begin");
  InitFont();
  app_log("InitFont End");

  app_log("InitProc Begin");
  if (!InitProc()) {
    app_log("InitProc Failed");
    return true;
  }
  app_log("InitProc End");

  app_log("CreateCrashDumpFile Begin");
  crash_dump::install(report_crash_to_statistics);
  crash_dump::protect();
  app_log("CreateCrashDumpFile End");

  UpdateProc();
  app_log("UpdateProc End");

  std::unique_ptr<sign_in_dialog> own_dialog;
  if (!hooks_.dialog) own_dialog = make_program_sign_in_dialog(install_);
  // A result of 0 ends the start without calling fail, so the exit code stays 0.
  if (LoginInLogicProc(hooks_.dialog ? *hooks_.dialog : *own_dialog) == 0) {
    app_log("LoginInLogicProc Failed");
    return true;
  }
  app_log("LoginInLogicProc End");

  main_window_ = create_main_window(ui::make_rect(0, 0, 500, 600));
  if (!main_window_) {
    fail(u"The main window could not be created.");
    return true;
  }
  ui::center_window(main_window_, nullptr);
  set_main_window(main_window_);
  if (hooks_.show_main_window) {
    ui::show_window(main_window_, ui::SW_SHOW);
    ui::set_foreground_window(main_window_);
  }
  return true;
}

// Works from any point the start-up reached, since each release is guarded. The watcher stops
// first, so it posts nothing to a window being destroyed. The message loop may already have
// destroyed the window, hence is_window, and clearing bound_ keeps a second call from releasing
// the binding twice.
int CNimboFlaxApp::ExitInstance() {
  guard_.stop_watcher();
  set_main_window(nullptr);
  if (main_window_ && ui::is_window(main_window_)) ui::destroy_window(main_window_);
  main_window_ = nullptr;
  if (bound_) {
    ReleaseHostBinding();
    bound_ = false;
  }
  if (SyncDatabase::instance()) SyncDatabaseRef::Release();
  return exit_code_;
}

// on_sigterm outlives ExitInstance, so a SIGTERM during the phases or the exit also becomes a quit
// message. Call this on the user-interface thread, because the quit goes to the calling thread's
// queue.
int CNimboFlaxApp::Run(const std::vector<std::string>& args, startup_hooks hooks) {
  const sigterm_quit on_sigterm(ui::queue_thread_id());
  InitInstance(args, std::move(hooks));
  if (main_window_) {
    ui::run_message_loop();
  }
  return ExitInstance();
}

}  // namespace client
