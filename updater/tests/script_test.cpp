#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/install_config.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "platform/win_error.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"
#include "updater/helpers.h"
#include "updater/script.h"
#include "updater/tests/updater_test_support.h"
#include "updater/update_batch.h"

namespace {

namespace fs = std::filesystem;
using updater::GetScriptVariable;

class fake_services : public platform::service_manager {
 public:
  uint32_t create_service(const std::string& name, const std::string& binary) override {
    services[name] = binary;
    return 0;
  }
  uint32_t delete_service(const std::string& name) override {
    return services.erase(name) ? 0 : platform::ERROR_SERVICE_DOES_NOT_EXIST;
  }
  std::map<std::string, std::string> services;
};

class UpdaterScript : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(install_);
    fs::create_directories(pkg_ / "data");
    fs::create_directories(root_ / "home/Desktop");
    platform::set_install_folder(install_.string());
  }
  void TearDown() override {
    platform::set_install_folder("");
    platform::set_service_manager(nullptr);
  }

  int run(const std::string& root_attributes, const std::string& actions,
          const updater::script_services& services = {}) {
    updater_test::put(pkg_ / "info.xml", updater_test::script(root_attributes, actions));
    return updater::RunInstallScript((pkg_ / "info.xml").string(), services);
  }

  nimbo_test::temp_dir root_;
  updater_test::private_user user_{root_.path()};
  const fs::path install_ = root_ / "install";
  const fs::path pkg_ = root_ / "pkg";
};

TEST_F(UpdaterScript, VariablesExpandInOnePass) {
  updater::SetScriptFolders("/app", (pkg_ / "data/").string());
  const std::string config = (root_ / "config/").string();
  struct row {
    std::string text, expanded;
  };
  const std::vector<row> rows = {
      {"$destdir$a.dll", "/app/a.dll"},  // the variable adds the missing separator
      {"$sourcedir$x", (pkg_ / "data/x").string()},
      {"$olddir$", install_.string() + "/"},
      {"$$", "/"},
      {"a$$b", "a/b"},
      {"$nosuch$x", "/x"},
      {"cost: 5$", "cost: 5$"},
      {"$CSIDL_APPDATA$NimboSyn", config + "NimboSyn"},
      {"$csidl_appdata$", config},
      {"$CSIDL_DESKTOP$", (root_ / "home/Desktop/").string()},
      {"$CSIDL_WINDOWS$", "/"},  // no such folder here
      {"$CSIDL_NOSUCH$", "/"},
  };
  for (const row& r : rows) {
    std::string t = r.text;
    updater::ExpandScriptVariables(t);
    EXPECT_EQ(t, r.expanded) << r.text;
  }
  // An inserted value is not scanned again.
  EXPECT_EQ(updater::SetScriptVariable("destdir", "/x/$sourcedir$/"), 1);
  std::string t = "$destdir$";
  updater::ExpandScriptVariables(t);
  EXPECT_EQ(t, "/x/$sourcedir$/");
  EXPECT_EQ(updater::SetScriptVariable("Destdir", "/y"), 0);
  EXPECT_EQ(GetScriptVariable("destdir"), "/x/$sourcedir$/");
  EXPECT_EQ(updater::CsidlFromName(" csidl_common_startup "), 24);
  EXPECT_EQ(updater::CsidlFromName("CSIDL_NOSUCH"), -1);
}

TEST_F(UpdaterScript, EveryActionKind) {
  fake_services services;
  platform::set_service_manager(&services);
  updater_test::put(pkg_ / "data/a.so", "new library");
  updater_test::put(install_ / "a.so", "old library");
  updater_test::put(install_ / "old.txt", "x");
  updater_test::put(install_ / "cache/deep/f", "x");
  updater_test::put(install_ / "from.txt", "moved");
  fs::copy_file(updater_test::fixture_com_module(), install_ / "reg.so");
  fs::copy_file(updater_test::fixture_client(1), install_ / "tool");
  fs::copy_file(updater_test::fixture_client(1), install_ / "helper");
  const std::string marker = (root_ / "com_marker").string();
  setenv("NIMBO_FIXTURE_COM_MARKER", marker.c_str(), 1);
  auto helper = platform::child_process::spawn({(install_ / "helper").string(), "--stay"});
  ASSERT_TRUE(helper);
  // The helper is running once it has logged its start.
  for (int i = 0; i < 500 && updater_test::client_starts(install_).empty(); ++i) ::usleep(10000);

  const int result = run("", R"(
    <file method="copy" from="$sourcedir$a.dll" to="$destdir$a.dll" onfail="break"/>
    <FILE method="copy" from="$sourcedir$a.dll" to="$destdir$sub\dir\b.dll" onfail="break"/>
    <file method="delete" from="$destdir$old.txt" onfail="break"/>
    <file method="delete" from="$destdir$never-there.txt" onfail="break"/>
    <file method="deletedir" from="$destdir$cache" onfail="break"/>
    <file method="rename" from="$destdir$from.txt" to="$destdir$to.txt" onfail="break"/>
    <registry keypath="HKEY_CURRENT_USER\Software\NimboOru" entry="Count" value="12 apples" type="DWORD" onfail="break"/>
    <registry keypath=" hkey_local_machine \Software\NimboOru" entry="Path" value="$destdir$" onfail="break"/>
    <registry keypath="HKEY_CURRENT_USER\Software\NimboOru" entry="Gone" value="x" onfail="break"/>
    <registry keypath="HKEY_CURRENT_USER\Software\NimboOru" entry="Gone" method="delete" onfail="break"/>
    <service name="nimbo_svc" path="$destdir$tool.exe" onfail="break"/>
    <service name="old_svc" method="delete" onfail="continue"/>
    <shortcut name="Nimbo.LNK" path="$destdir$tool.exe" onfail="break"/>
    <shortcut name="NimboStart" path="$destdir$tool" where="StartMenu" onfail="continue"/>
    <comregist path="$destdir$reg.dll" onfail="break"/>
    <comregist path="$destdir$reg.dll" method="delete" onfail="break"/>
    <run path="$destdir$tool.exe" param="--write &quot;$destdir$run out.txt&quot; hello" waitfinish="TRUE" onfail="break"/>
    <killporcess name="HELPER.exe" onfail="break"/>
    <unknown anything="at all" onfail="break"/>
  )");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(nimbo_test::read_file(install_ / "a.so"), "new library");
  EXPECT_EQ(nimbo_test::read_file(install_ / "sub/dir/b.so"), "new library");
  EXPECT_FALSE(fs::exists(install_ / "old.txt"));
  EXPECT_FALSE(fs::exists(install_ / "cache"));
  EXPECT_EQ(nimbo_test::read_file(install_ / "to.txt"), "moved");
  using platform::registry_hive;
  EXPECT_EQ(platform::reg_get_dword(registry_hive::current_user, "Software\\NimboOru", "Count"), 12u);
  EXPECT_EQ(platform::reg_get_string(registry_hive::local_machine, "Software\\NimboOru", "Path"),
            install_.string() + "/");
  EXPECT_EQ(platform::reg_get_string(registry_hive::current_user, "Software\\NimboOru", "Gone"), std::nullopt);
  EXPECT_EQ(services.services, (std::map<std::string, std::string>{{"nimbo_svc", (install_ / "tool").string()}}));
  // The entry is the suite's own file; the script's name is shown.
  const std::string entry = nimbo_test::read_file(root_ / "home/Desktop/NimboOru.desktop");
  EXPECT_NE(entry.find("Exec=\"" + (install_ / "tool").string() + "\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Name=Nimbo\n"), std::string::npos) << entry;
  EXPECT_FALSE(fs::exists(root_ / "config/autostart"));  // the folder is not made
  EXPECT_EQ(nimbo_test::read_file(marker), "register\nunregister\n");
  EXPECT_EQ(nimbo_test::read_file(install_ / "run out.txt"), "hello");
  EXPECT_EQ(helper->wait(5000), platform::WAIT_OBJECT_0);
  EXPECT_EQ(helper->exit_code(), 128 + SIGTERM);  // asked to close, and it did
  unsetenv("NIMBO_FIXTURE_COM_MARKER");
}

// Each row: one action under onfail="break" that must be refused, leaving
// the files as they were.
TEST_F(UpdaterScript, ActionsOutsideTheInstallFolderAreRefused) {
  const fs::path outside = root_ / "outside";
  fs::create_directories(outside);
  updater_test::put(outside / "victim.txt", "keep");
  updater_test::put(install_ / "keep.txt", "keep");
  updater_test::put(pkg_ / "data/a.txt", "a");
  fs::create_directory_symlink(outside, install_ / "link");
  fs::copy_file(updater_test::fixture_client(1), outside / "prog");
  // The user's folders: another program's settings and data, a desktop file,
  // the suite's registry store, a program the package might drop there.
  const fs::path other_config = root_ / "config/otherapp", other_data = root_ / "data/otherapp";
  updater_test::put(other_config / "settings", "keep");
  updater_test::put(other_data / "db", "keep");
  updater_test::put(root_ / "home/Desktop/other.desktop", "keep");
  platform::reg_create_key(platform::registry_hive::current_user, "Software\\NimboOru");
  std::vector<fs::path> stores;
  for (const auto& e : fs::recursive_directory_iterator(root_ / "config"))
    if (e.is_regular_file() && e.path().parent_path() != other_config) stores.push_back(e.path());
  ASSERT_FALSE(stores.empty());
  fs::copy_file(updater_test::fixture_client(1), root_ / "data/dropped");
  fs::create_directories(root_ / "config/autostart");
  const std::string out = outside.string();
  struct row {
    const char* name;
    std::string action;
    bool logged;
  };
  const std::vector<row> rows = {
      {"copy out", R"(<file method="copy" from="$sourcedir$a.txt" to=")" + out + R"(/victim.txt"/>)", false},
      {"copy out by ..", R"(<file method="copy" from="$sourcedir$a.txt" to="$destdir$..\outside\victim.txt"/>)", false},
      {"copy through a link", R"(<file method="copy" from="$sourcedir$a.txt" to="$destdir$link/victim.txt"/>)", false},
      {"copy in from outside", R"(<file method="copy" from=")" + out + R"(/victim.txt" to="$destdir$v.txt"/>)", false},
      {"copy into autostart", R"(<file method="copy" from="$sourcedir$a.txt" to="$CSIDL_STARTUP$x.desktop"/>)", false},
      {"copy into the data folder",
       R"(<file method="copy" from="$sourcedir$a.txt" to="$CSIDL_LOCAL_APPDATA$x.sh"/>)", false},
      {"relative path", R"(<file method="copy" from="$sourcedir$a.txt" to="victim.txt"/>)", false},
      {"delete out", R"(<file method="delete" from=")" + out + R"(/victim.txt"/>)", true},
      {"delete a desktop file", R"(<file method="delete" from="$CSIDL_DESKTOP$other.desktop"/>)", true},
      {"delete the registry store", R"(<file method="delete" from=")" + stores[0].string() + R"("/>)", true},
      {"deletedir of the install folder", R"(<file method="deletedir" from="$destdir$"/>)", true},
      {"deletedir of a user folder", R"(<file method="deletedir" from="$CSIDL_APPDATA$"/>)", true},
      {"deletedir of another program's settings", R"(<file method="deletedir" from="$CSIDL_APPDATA$otherapp"/>)", true},
      {"deletedir of another program's data", R"(<file method="deletedir" from="$CSIDL_LOCAL_APPDATA$otherapp"/>)",
       true},
      {"deletedir out", R"(<file method="deletedir" from=")" + out + R"("/>)", true},
      {"rename out", R"(<file method="rename" from="$destdir$keep.txt" to=")" + out + R"(/k.txt"/>)", false},
      {"rename in from outside", R"(<file method="rename" from=")" + out + R"(/victim.txt" to="$destdir$v.txt"/>)",
       true},
      {"empty from", R"(<file method="copy" to="$destdir$x"/>)", false},
      {"copy without to", R"(<file method="copy" from="$sourcedir$a.txt"/>)", false},
      {"run out", R"(<run path=")" + out + R"(/prog" waitfinish="true"/>)", true},
      {"run from the data folder", R"(<run path="$CSIDL_LOCAL_APPDATA$dropped" waitfinish="true"/>)", true},
      {"comregist out", R"(<comregist path=")" + out + R"(/prog"/>)", false},
      {"shortcut to outside", R"(<shortcut name="x" path=")" + out + R"(/prog"/>)", false},
      {"shortcut name with a folder", R"(<shortcut name="../x" path="$destdir$keep.txt"/>)", false},
      {"short registry root", R"(<registry keypath="HKCU\Software\X" entry="a" value="1"/>)", false},
      {"registry root without a key", R"(<registry keypath="HKEY_CURRENT_USER" entry="a" value="1"/>)", false},
      {"a hive the store lacks", R"(<registry keypath="HKEY_USERS\X" entry="a" value="1"/>)", false},
      {"services are refused per user", R"(<service name="s" path="$destdir$keep.txt"/>)", false},
      {"killporcess of no running program", R"(<killporcess name="nothing.exe"/>)", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string action = r.action;
    action.insert(action.size() - 2, " onfail=\"break\"");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run("", action + R"(<file method="copy" from="$sourcedir$a.txt" to="$destdir$after.txt"/>)"), 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("refused") != std::string::npos, r.logged) << log;
    EXPECT_EQ(nimbo_test::read_file(outside / "victim.txt"), "keep");
    EXPECT_EQ(nimbo_test::read_file(install_ / "keep.txt"), "keep");
    EXPECT_EQ(nimbo_test::read_file(other_config / "settings"), "keep");
    EXPECT_EQ(nimbo_test::read_file(other_data / "db"), "keep");
    EXPECT_EQ(nimbo_test::read_file(root_ / "home/Desktop/other.desktop"), "keep");
    for (const fs::path& f : stores) EXPECT_TRUE(fs::exists(f)) << f;
    EXPECT_TRUE(fs::is_empty(root_ / "config/autostart"));
    EXPECT_FALSE(fs::exists(root_ / "data/x.sh"));
    EXPECT_FALSE(fs::exists(install_ / "after.txt"));  // nothing after the break ran
    EXPECT_FALSE(fs::exists(root_ / "home/Desktop/NimboOru.desktop"));
    EXPECT_TRUE(updater_test::client_starts(root_ / "data").empty());
    EXPECT_TRUE(updater_test::client_starts(outside).empty());
  }
  // A destdir outside the install folder refuses the whole script, the
  // user's data folder too.
  for (const std::string& destdir : {out, std::string("$CSIDL_LOCAL_APPDATA$Nimbo")}) {
    EXPECT_EQ(run("destdir=\"" + destdir + "\"", R"(<file method="delete" from="$destdir$victim.txt"/>
                  <file method="copy" from="$sourcedir$a.txt" to="$destdir$a.txt"/>)"),
              0);
    EXPECT_EQ(nimbo_test::read_file(outside / "victim.txt"), "keep");
    EXPECT_FALSE(fs::exists(root_ / "data/Nimbo/a.txt"));
  }
  // One inside the install folder is accepted.
  EXPECT_EQ(run(R"(destdir="$olddir$sub")",
                R"(<file method="copy" from="$sourcedir$a.txt" to="$destdir$a.txt" onfail="break"/>)"),
            1);
  EXPECT_EQ(nimbo_test::read_file(install_ / "sub/a.txt"), "a");
}

TEST_F(UpdaterScript, ShortcutsWriteOnlyTheSuitesEntry) {
  updater_test::put(install_ / "tool", "x");
  fs::create_directories(root_ / "config/autostart");
  updater_test::put(root_ / "config/autostart/otherapp.desktop", "keep");
  updater_test::put(root_ / "home/Desktop/otherapp.desktop", "keep");
  EXPECT_EQ(run("", R"(<shortcut name="otherapp" path="$destdir$tool" where="startmenu" onfail="break"/>
                       <shortcut name="otherapp.lnk" path="$destdir$tool" onfail="break"/>)"),
            1);
  EXPECT_EQ(nimbo_test::read_file(root_ / "config/autostart/otherapp.desktop"), "keep");
  EXPECT_EQ(nimbo_test::read_file(root_ / "home/Desktop/otherapp.desktop"), "keep");
  for (const fs::path& entry : {root_ / "config/autostart/NimboOru.desktop", root_ / "home/Desktop/NimboOru.desktop"})
    EXPECT_NE(nimbo_test::read_file(entry).find("Name=otherapp\n"), std::string::npos) << entry;
}

TEST_F(UpdaterScript, FailuresBreakOnlyWhenAskedAndTheRootMustBeInfo) {
  updater_test::put(pkg_ / "data/a.txt", "a");
  EXPECT_EQ(run("", R"(<killporcess name="nothing.exe"/>
                       <file method="copy" from="$sourcedir$a.txt" to="$destdir$a.txt"/>)"),
            1);
  EXPECT_TRUE(fs::exists(install_ / "a.txt"));
  updater_test::put(pkg_ / "info.xml", R"(<other><file method="copy" from="x" to="y"/></other>)");
  EXPECT_EQ(updater::RunInstallScript((pkg_ / "info.xml").string(), {}), 0);
  updater_test::put(pkg_ / "info.xml", "not xml <");
  EXPECT_EQ(updater::RunInstallScript((pkg_ / "info.xml").string(), {}), 0);
  EXPECT_EQ(updater::RunInstallScript((pkg_ / "missing.xml").string(), {}), 0);
}

TEST_F(UpdaterScript, SelfUpdateAndOldFolderEndingsWriteTheBatchAndHandOver) {
  updater_test::put(pkg_ / "data/Updater", "new updater");
  std::vector<std::string> calls;
  updater::script_services s;
  s.launch_program = [&](const std::string& p) { calls.push_back("launch " + p); };
  s.before_exit = [&] { calls.push_back("before exit"); };
  s.run_batch_and_exit = [&](const std::string& batch, const std::string& folder) {
    calls.push_back("batch " + batch + " in " + folder);
    return false;  // could not start: the script answers 1
  };
  const std::string copy = R"(<file method="copy" from="$sourcedir$Updater" to="$destdir$update.exe_" onfail="break"/>)";
  EXPECT_EQ(run(R"(updateself="YES" deloldpath="yes")", copy, s), 1);
  const std::string inst = install_.string();
  EXPECT_EQ(calls, (std::vector<std::string>{"launch " + inst + "/Nimbo_Oru", "before exit",
                                             "batch " + inst + "/~update.bat in " + inst}));
  EXPECT_EQ(nimbo_test::read_file(install_ / "~update.bat"),
            "ping 127.0.0.1 -n 2 > nul\r\ndel updater.exe\r\nren update.exe_ updater.exe\r\ndel ~update.bat\r\n");
  EXPECT_EQ(nimbo_test::read_file(install_ / "update.exe_"), "new updater");

  // The old folder is the new one, or holds it: removing it would remove the
  // installation just made, so there is no old-folder ending, and the log
  // says it was refused rather than letting it pass as done.
  for (const char* root : {R"(deloldpath="yes")", R"(deloldpath="yes" destdir="$olddir$")",
                                  R"(deloldpath="yes" destdir="$olddir$new")"}) {
    SCOPED_TRACE(root);
    calls.clear();
    fs::remove(install_ / "~update.bat");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run(root, "", s), 1);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("removal of the old folder " + inst + " refused"), std::string::npos) << log;
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(fs::exists(install_ / "~update.bat"));
    EXPECT_FALSE(fs::exists(install_ / "new/~update.bat"));
  }

  // A failure under break writes no batch.
  calls.clear();
  fs::remove(install_ / "~update.bat");
  EXPECT_EQ(run(R"(updateself="yes")", R"(<killporcess name="nothing.exe" onfail="break"/>)", s), 0);
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(fs::exists(install_ / "~update.bat"));
}

TEST_F(UpdaterScript, TheBatchRunnerDoesOnlyItsOwnLines) {
  // The self-update batch: the old program goes, the new one takes its name.
  updater_test::put(install_ / "Updater", "old");
  updater_test::put(install_ / "update.exe_", "new");
  updater_test::put(install_ / "~update.bat", updater::SelfUpdateBatchText());
  const fs::path cwd = fs::current_path();
  fs::current_path(install_);
  EXPECT_EQ(updater::RunUpdateBatch("~update.bat", install_.string()), 0);
  fs::current_path(cwd);
  EXPECT_EQ(nimbo_test::read_file(install_ / "Updater"), "new");
  EXPECT_FALSE(fs::exists(install_ / "update.exe_"));
  EXPECT_FALSE(fs::exists(install_ / "~update.bat"));

  // The old-folder batch removes the runner's own folder and nothing else.
  const fs::path old = root_ / "old folder";
  updater_test::put(old / "x", "x");
  updater_test::put(install_ / "~update.bat", "rd /s /q " + install_.string() + "\r\nrd /s /q " + old.string() +
                                                       "\r\ndel ../outside\r\nformat c:\r\ndel ~update.bat\r\n");
  updater_test::put(root_ / "outside", "keep");
  fs::current_path(install_);
  EXPECT_EQ(updater::RunUpdateBatch("~update.bat", old.string()), 1);
  fs::current_path(cwd);
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(install_ / "Updater"));
  EXPECT_TRUE(fs::exists(root_ / "outside"));
  EXPECT_FALSE(fs::exists(install_ / "~update.bat"));
}

}  // namespace
