// The client program's start-up and exit (CNimboFlaxApp), in one fixed
// order: single instance, log file, version text, UI font, the binding to
// the component host and the logic, the crash filter, the update check, the
// sign-in and last the main window. Each phase writes its lines to the
// client log ("Log/Log.txt" beside the program).
//
// Single instance: a process holds the instance lock for its life. A second
// start sets the restore event and ends; the first instance's watcher thread
// turns the event into a restore message posted to its main window (when it
// has one), which the user-interface thread's hook shows and brings to the
// front. A start with "restart_by_yourself" in an argument (the client's own
// restart) first waits RESTART_WAIT_MS for the quitting instance, then takes
// the lock within RESTART_LOCK_LIMIT_MS; a lock still held then means
// another instance runs, and the start ends as a second start.
//
// Log: UTF-16 little-endian, each line ending "\r\n", no byte order mark;
// truncated at each start; each line one write.
//
// SIGTERM during Run (the updater closing the client before it installs)
// ends the program as its own exit does: the loops end as on WM_QUIT, the
// main window leaves, ExitInstance releases the logic and the stores.
//
// Failures that stop the start-up (a required installation value missing,
// the component host or the logic not loading) show a message box and end
// the program with exit code 1 through the ordinary exit.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/app/sign_in.h"
#include "platform/named_objects.h"
#include "platform/ui/types.h"

namespace client {

inline constexpr char INSTANCE_LOCK_NAME[] = "{94478C92}Nimbo";
inline constexpr char INSTANCE_RESTORE_EVENT[] = "{94478C92}Nimbo.restore";
inline constexpr char RESTART_TEXT[] = "restart_by_yourself";
inline constexpr uint32_t RESTART_WAIT_MS = 2000;
inline constexpr uint32_t RESTART_LOCK_LIMIT_MS = 5000;

// String table entries of the UI face.
inline constexpr uint32_t IDS_PREFERRED_FACE = 131;
inline constexpr uint32_t IDS_FALLBACK_FACE = 132;

// The message the watcher posts to the main window; the user-interface
// thread's hook restores the window on it.
UINT restore_instance_message();
// SW_RESTORE when visible (and so possibly minimised), else SW_SHOW; then
// the window goes to the front.
void restore_main_window(ui::HWND hwnd);
// The calling thread's hook that restores on that message; its id for
// ui::remove_pretranslate_hook.
int add_restore_hook();

// The process's single-instance state.
class instance_guard {
 public:
  instance_guard() = default;
  ~instance_guard();
  instance_guard(const instance_guard&) = delete;
  instance_guard& operator=(const instance_guard&) = delete;

  // 1 when this instance must end (the restore event is then set), 0 to go on
  // with the lock held.
  int check(const std::vector<std::string>& args, uint32_t restart_wait_ms = RESTART_WAIT_MS,
            uint32_t lock_limit_ms = RESTART_LOCK_LIMIT_MS);
  bool holds_lock() const { return lock_ != nullptr; }

  // Watches the restore event on a thread of its own, posting
  // restore_instance_message() to the main window of `class_name` found
  // when the event comes. Stopped (and joined) by stop_watcher or the
  // destructor.
  void start_watcher(const std::u16string& class_name);
  void stop_watcher();

 private:
  std::unique_ptr<platform::instance_lock> lock_;
  std::thread watcher_;
  std::atomic<bool> stop_{false};
};

// The phases, for the start-up and its tests.
int CheckSingleInstance(instance_guard& guard, const std::vector<std::string>& args);
// The suite's per-user key and the value naming the install folder, which
// the uninstaller works on.
inline constexpr char SUITE_KEY[] = "Software\\NimboOru";
inline constexpr char INSTALL_PATH_VALUE[] = "InstallPath";
// Records the program's folder as "InstallPath" when no folder is recorded
// yet (as an installer would); a recorded one stays.
void RecordInstallPath();
// Opens "<program folder>/Log/Log.txt" anew and points app_log at it; the
// log stays open for the process (a later call replaces it).
void OpenLogFile();
// "a.b.c" of the program's product version "a.b.c.d".
std::u16string InitVersion();
// Sets g_uiFaceName and g_preferredFaceInUse: string 131 when that face is
// installed, else string 132.
void InitFont();
void InitFont(const std::function<bool(const std::u16string& face)>& installed);

// The installation values the client needs ("nimbo_install.ini").
struct client_install {
  std::string oauth_host;
  std::string redirect_uri;
  std::string app_key;
  std::string app_secret;
  std::string task_host;
  std::string ca_file;  // absolute; "" for the system's CAs
};
// False with `error` naming the file and the missing key.
bool load_client_install(client_install& out, std::string& error);

// What the start-up shows and asks through; tests replace them.
struct startup_hooks {
  // A stopping failure's text (a message box by default).
  std::function<void(const std::u16string& text)> fatal;
  // The sign-in dialog; none: the program's own (the embedded browser's).
  sign_in_dialog* dialog = nullptr;
  // Whether the main window is shown (tests may keep it hidden).
  bool show_main_window = true;
};

class CNimboFlaxApp {
 public:
  CNimboFlaxApp();
  ~CNimboFlaxApp();
  CNimboFlaxApp(const CNimboFlaxApp&) = delete;
  CNimboFlaxApp& operator=(const CNimboFlaxApp&) = delete;

  // The whole start-up. True always, as the framework wants; main_window()
  // tells whether the message loop should run.
  bool InitInstance(const std::vector<std::string>& args, startup_hooks hooks = {});
  // The exit: the binding, the main window object and the record database
  // go; the exit code (1 after a stopping failure).
  int ExitInstance();
  // InitInstance, the message loop when there is a main window, ExitInstance.
  int Run(const std::vector<std::string>& args, startup_hooks hooks = {});

  // Before ui::init_*: the single-instance check alone (the program asks it
  // before it opens the display).
  int CheckInstance(const std::vector<std::string>& args);

  ui::HWND main_window() const { return main_window_; }
  const std::u16string& version() const { return version_; }
  const client_install& install() const { return install_; }

 private:
  bool InitProc();
  void fail(const std::u16string& text);

  instance_guard guard_;
  int instance_result_ = -1;  // CheckSingleInstance's answer once asked
  startup_hooks hooks_;
  std::u16string version_;
  client_install install_;
  ui::HWND main_window_ = nullptr;
  int restore_hook_ = 0;
  int exit_code_ = 0;
  bool bound_ = false;
};

// Whether any argument holds RESTART_TEXT.
bool has_restart_switch(const std::vector<std::string>& args);

}  // namespace client
