// The client's start-up on the headless window layer: the log's bytes, the
// version text, the UI face, the phase lines of a whole start against the
// real host and logic with the fake service (signed in and cancelled), the
// stops for a missing installation value and a missing host library, and
// the single instance with the program itself as the second process.
#include "client/app/app_startup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/app/app_log.h"
#include "client/app/host_binding.h"
#include "client/app/logic_events.h"
#include "client/app/main_window_factory.h"
#include "client/app/nimbo_mgr.h"
#include "client/app/tests/app_test_support.h"
#include "client/app/tests/code_sign_in.h"
#include "client/base/sync_database.h"
#include "client/kit/fonts.h"
#include "platform/install_config.h"
#include "platform/process.h"
#include "platform/program_info.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/message_box.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "platform/ui/window.h"
#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

namespace {

namespace fs = std::filesystem;
using namespace client;
using strings = std::vector<std::string>;

// The log's lines read back from its UTF-16LE bytes.
strings log_lines(const fs::path& file) {
  const std::string bytes = nimbo_test::read_file(file);
  std::u16string text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  strings lines;
  size_t at = 0;
  for (size_t end; (end = text.find(u"\r\n", at)) != std::u16string::npos; at = end + 2)
    lines.push_back(platform::utf16_to_utf8(text.substr(at, end - at)));
  return lines;
}

// TMPDIR (the named objects' place) and the user folders inside the test's
// own folder, put back afterwards.
class private_environment {
 public:
  explicit private_environment(const fs::path& root) {
    if (const char* t = getenv("TMPDIR")) old_tmpdir_ = t;
    fs::create_directories(root / "tmp");
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
    nimbo_test::use_private_user_folders(root);
  }
  ~private_environment() {
    if (old_tmpdir_)
      setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> old_tmpdir_;
};

TEST(StartupLog, WritesUtf16LinesWithoutMarkAndStartsEmpty) {
  nimbo_test::temp_dir root;
  platform::set_program_directory(root.str());
  OpenLogFile();
  app_log("InitVersion Begin");
  app_log("云帆");
  const std::string bytes = nimbo_test::read_file(root / "Log" / "Log.txt");
  EXPECT_EQ(bytes, std::string("I\0n\0i\0t\0V\0e\0r\0s\0i\0o\0n\0 \0B\0e\0g\0i\0n\0\r\0\n\0", 38) +
                       std::string("\x91\x4E\x06\x5E\r\0\n\0", 8));
  // Each start truncates the last one's log.
  OpenLogFile();
  app_log("again");
  EXPECT_EQ(log_lines(root / "Log" / "Log.txt"), strings{"again"});
  set_app_log_sink({});
  platform::set_program_directory("");
}

TEST(StartupPhases, VersionTextAndUiFace) {
  const struct {
    platform::product_version version;
    const char16_t* text;
  } versions[] = {{{2, 1, 3, 1007}, u"2.1.3"}, {{0, 0, 0, 0}, u"0.0.0"}};
  for (const auto& v : versions) {
    platform::set_program_product_version(v.version);
    EXPECT_EQ(InitVersion(), v.text);
  }
  platform::reset_program_product_version();

  InitFont([](const std::u16string&) { return true; });
  EXPECT_EQ(g_uiFaceName, u"微软雅黑");
  EXPECT_TRUE(g_preferredFaceInUse);
  // Without the preferred face the fallback is named, installed or not.
  std::vector<std::u16string> asked;
  InitFont([&](const std::u16string& face) {
    asked.push_back(face);
    return false;
  });
  EXPECT_EQ(g_uiFaceName, u"宋体");
  EXPECT_FALSE(g_preferredFaceInUse);
  EXPECT_EQ(asked, std::vector<std::u16string>{u"微软雅黑"});
}


class Startup : public ::testing::Test {
 protected:
  Startup() : env(root.path()), install(root / "install") {
    ui::init_headless();
    cloud.set_app(nimbo_test::TEST_APP_KEY, nimbo_test::TEST_APP_SECRET, nimbo_test::TEST_REDIRECT_URI);
  }
  ~Startup() override {
    set_main_window(nullptr);
    while (HostBindingCount() > 0) ReleaseHostBinding();
    while (SyncDatabase::instance()) SyncDatabaseRef::Release();
    set_app_log_sink({});
    platform::set_program_directory("");
    platform::set_install_folder("");
  }

  // The install folder as the program would run from it.
  void stage(const std::string& drop_key = {}) {
    nimbo_test::stage_client_install(NIMBO_BIN_DIR, install, {cloud.https_host(), cloud.https_host(), cloud.storage_host()},
                                     {cloud.https_host(), cloud.diagnosis_host(), cloud.https_host(), "",
                                      cloud.ca_file().string()});
    fs::copy_file(fs::path(NIMBO_BIN_DIR) / "Nimbo_dl_stat.so", install / "Nimbo_dl_stat.so");
    if (!drop_key.empty()) {
      std::string ini = nimbo_test::read_file(install / "nimbo_install.ini");
      const size_t at = ini.find("\n" + drop_key + "=");
      ini.erase(at + 1, ini.find('\n', at + 1) - at);
      nimbo_test::write_file(install / "nimbo_install.ini", ini);
    }
    platform::set_program_directory(install.string());
    platform::set_install_folder(install.string());
  }

  startup_hooks hooks(sign_in_dialog& dialog) {
    startup_hooks h;
    h.dialog = &dialog;
    h.fatal = [this](const std::u16string& text) { fatal.push_back(platform::utf16_to_utf8(text)); };
    h.show_main_window = false;
    return h;
  }
  strings log() { return log_lines(install / "Log" / "Log.txt"); }

  nimbo_test::temp_dir root;
  private_environment env;
  fs::path install;
  nimbo_test::fake_cloud cloud{{root / "cloud"}};
  strings fatal;
};

const strings FIRST_PHASES = {"InitVersion Begin", "InitVersion End",           "InitFont Begin",
                              "InitFont End",      "InitProc Begin",            "InitProc End",
                              "CreateCrashDumpFile Begin", "CreateCrashDumpFile End"};

TEST_F(Startup, SignsInAndOpensTheMainWindow) {
  stage();
  client_test::code_sign_in dialog(cloud);
  {
    CNimboFlaxApp app;
    ASSERT_TRUE(app.InitInstance({}, hooks(dialog)));
    ASSERT_NE(app.main_window(), nullptr) << testing::PrintToString(log()) << testing::PrintToString(fatal);
    EXPECT_EQ(ui::get_class_name(app.main_window()), MAIN_WINDOW_CLASS);
    EXPECT_EQ(ui::get_window_text(app.main_window()), u"云帆Oru");
    EXPECT_EQ(main_window(), app.main_window());
    EXPECT_EQ(dialog.runs, 1);
    strings expected = FIRST_PHASES;
    for (const char* l : {"UpdateProc: no update_url in the installation, no update check", "UpdateProc End",
                          "Restarted for no ini file", "LoginInLogicProc End"})
      expected.push_back(l);
    EXPECT_EQ(log(), expected);
    EXPECT_TRUE(fatal.empty());
    // The logic talks HTTPS and trusts the installation's CA.
    int32_t https = 0;
    ASSERT_NE(bound_setting(), nullptr);
    EXPECT_EQ(bound_setting()->GetBool(12, "init_setting", 12, "enable_https", &https), S_OK);
    EXPECT_EQ(https, 1);
    EXPECT_EQ(app.ExitInstance(), 0);
    EXPECT_EQ(HostBindingCount(), 0);
    EXPECT_FALSE(ui::is_window(app.main_window()));
  }
  // The next start signs in from the stored account, without the dialog.
  {
    CNimboFlaxApp app;
    ASSERT_TRUE(app.InitInstance({}, hooks(dialog)));
    EXPECT_NE(app.main_window(), nullptr);
    EXPECT_EQ(dialog.runs, 1);
    EXPECT_EQ(log().back(), "LoginInLogicProc End");
    // Closing the main window ends the loop with code 0.
    ui::post_message(app.main_window(), ui::WM_CLOSE, 0, 0);
    EXPECT_EQ(ui::run_message_loop(), 0);
    EXPECT_EQ(app.ExitInstance(), 0);
  }
}

TEST_F(Startup, ACancelledSignInEndsWithoutAMainWindow) {
  stage();
  client_test::code_sign_in dialog(cloud, true);  // cancels
  CNimboFlaxApp app;
  ASSERT_TRUE(app.InitInstance({}, hooks(dialog)));
  EXPECT_EQ(app.main_window(), nullptr);
  strings expected = FIRST_PHASES;
  for (const char* l : {"UpdateProc: no update_url in the installation, no update check", "UpdateProc End",
                        "Restarted for no ini file", "LoginInLogicProc Failed"})
    expected.push_back(l);
  EXPECT_EQ(log(), expected);
  EXPECT_EQ(app.ExitInstance(), 0);
}

// The uninstaller works on the folder recorded as "InstallPath": a start
// records its own folder when none is recorded, and leaves a recorded one.
TEST_F(Startup, RecordsTheInstallFolderWhenNoneIsRecorded) {
  stage();
  client_test::code_sign_in dialog(cloud, true);  // cancels
  const auto hkcu = platform::registry_hive::current_user;
  ASSERT_FALSE(platform::reg_get_string(hkcu, SUITE_KEY, INSTALL_PATH_VALUE));
  {
    CNimboFlaxApp app;
    ASSERT_TRUE(app.InitInstance({}, hooks(dialog)));
    EXPECT_EQ(app.ExitInstance(), 0);
  }
  EXPECT_EQ(platform::reg_get_string(hkcu, SUITE_KEY, INSTALL_PATH_VALUE), install.string());
  platform::reg_set_string(hkcu, SUITE_KEY, INSTALL_PATH_VALUE, (root / "installed elsewhere").string());
  {
    CNimboFlaxApp app;
    ASSERT_TRUE(app.InitInstance({}, hooks(dialog)));
    EXPECT_EQ(app.ExitInstance(), 0);
  }
  EXPECT_EQ(platform::reg_get_string(hkcu, SUITE_KEY, INSTALL_PATH_VALUE), (root / "installed elsewhere").string());
}

// SIGTERM (the updater closing the client) leaves as the exit does: the
// loop ends, the main window goes, the logic and the stores are released,
// and the exit code is 0; afterwards SIGTERM is as it was.
TEST_F(Startup, SigtermLeavesInOrder) {
  stage();
  client_test::code_sign_in dialog(cloud);
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &before), 0);
  CNimboFlaxApp app;
  std::atomic<bool> sent{false};
  std::thread closer([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!main_window() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!main_window()) return;
    sent = ::kill(::getpid(), SIGTERM) == 0;
  });
  const int code = app.Run({}, hooks(dialog));
  closer.join();
  ASSERT_TRUE(sent) << testing::PrintToString(log());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(main_window(), nullptr);
  EXPECT_FALSE(ui::is_window(app.main_window()));
  EXPECT_EQ(HostBindingCount(), 0);
  EXPECT_EQ(SyncDatabase::instance(), nullptr);
  const strings lines = log();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SIGTERM: leaving"), lines.end()) << testing::PrintToString(lines);
  struct sigaction after {};
  ASSERT_EQ(::sigaction(SIGTERM, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST_F(Startup, StopsWithExitCode1OnAMissingValueOrHost) {
  for (const char* key : {"oauth_host", "redirect_uri", "app_key", "app_secret", "task_host"}) {
    SCOPED_TRACE(key);
    fs::remove_all(install);
    fatal.clear();
    stage(key);
    client_test::code_sign_in dialog(cloud);
    CNimboFlaxApp app;
    ASSERT_TRUE(app.InitInstance({}, hooks(dialog)));
    EXPECT_EQ(app.main_window(), nullptr);
    ASSERT_EQ(fatal.size(), 1u);
    EXPECT_NE(fatal[0].find("nimbo_install.ini"), std::string::npos) << fatal[0];
    EXPECT_NE(fatal[0].find(key), std::string::npos) << fatal[0];
    EXPECT_EQ(log().back(), "InitProc Failed");
    EXPECT_EQ(dialog.runs, 0);
    EXPECT_EQ(app.ExitInstance(), 1);
  }
  // No component host in the install folder.
  fs::remove_all(install);
  fatal.clear();
  stage();
  fs::remove(install / "kdm.so");
  client_test::code_sign_in dialog(cloud);
  CNimboFlaxApp app;
  ASSERT_TRUE(app.InitInstance({}, hooks(dialog)));
  EXPECT_EQ(app.main_window(), nullptr);
  ASSERT_EQ(fatal.size(), 1u);
  EXPECT_NE(fatal[0].find("kdm.so"), std::string::npos) << fatal[0];
  EXPECT_EQ(dialog.runs, 0);
  EXPECT_EQ(app.ExitInstance(), 1);
  EXPECT_EQ(HostBindingCount(), 0);
}

// The first instance is this test; the second is the program itself, which
// ends in its single-instance check before it needs a display.
class SingleInstance : public ::testing::Test {
 protected:
  SingleInstance() : env(root.path()) {
    ui::init_headless();
    unsetenv("DISPLAY");
    ui::register_class(ui::window_class{MAIN_WINDOW_CLASS, nullptr, 0, nullptr, 0xFFFFFFFF});
    main = ui::create_window_ex(0, MAIN_WINDOW_CLASS, u"main", ui::WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr);
    ui::show_window(main, ui::SW_SHOW);
    ui::show_window(main, ui::SW_MINIMIZE);
    hook = add_restore_hook();
  }
  ~SingleInstance() override {
    ui::remove_pretranslate_hook(hook);
    ui::destroy_window(main);
  }

  int run_second(const strings& args) {
    strings argv{CLIENT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = platform::child_process::spawn(argv);
    EXPECT_TRUE(child.has_value());
    if (!child) return -1;
    // Serve the restore while the second one runs.
    bool ended = false;
    ui_test::pump_until([&] { return ended = child->wait(0) == platform::WAIT_OBJECT_0; }, 30000);
    EXPECT_TRUE(ended);
    return ended ? child->exit_code() : -1;
  }
  bool restored() {
    ui_test::pump_until([&] { return !ui::is_iconic(main); }, 10000);
    return !ui::is_iconic(main) && ui::is_window_visible(main) && ui::get_foreground_window() == main;
  }

  nimbo_test::temp_dir root;
  private_environment env;
  ui::HWND main = nullptr;
  int hook = 0;
};

TEST_F(SingleInstance, ASecondStartRestoresTheFirstAndEnds) {
  instance_guard first;
  ASSERT_EQ(first.check({}), 0);
  first.start_watcher(MAIN_WINDOW_CLASS);
  EXPECT_EQ(run_second({"--anything"}), 0);
  EXPECT_TRUE(restored());

  // A restart whose lock stays held past its time limit is a second start.
  ui::show_window(main, ui::SW_MINIMIZE);
  EXPECT_EQ(run_second({"-restart_by_yourself"}), 0);
  EXPECT_TRUE(restored());
}

TEST_F(SingleInstance, ARestartTakesTheLockOnceTheQuittingInstanceLetsGo) {
  auto first = std::make_unique<instance_guard>();
  ASSERT_EQ(first->check({}), 0);
  strings argv{CLIENT_PROGRAM, "-restart_by_yourself"};
  auto child = platform::child_process::spawn(argv);
  ASSERT_TRUE(child.has_value());
  // The quitting instance ends while the restart waits.
  first.reset();
  ASSERT_EQ(child->wait(30000), platform::WAIT_OBJECT_0);
  // It went past the single-instance check: only the missing display ended it.
  EXPECT_EQ(child->exit_code(), 1);
  // And it held the lock then: this one could not have it while it ran, and
  // can now.
  instance_guard again;
  EXPECT_EQ(again.check({}), 0);
}

}  // namespace
