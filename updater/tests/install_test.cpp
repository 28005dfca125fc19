#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>

#include "platform/install_config.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"
#include "updater/helpers.h"
#include "updater/install.h"
#include "updater/tests/updater_test_support.h"

namespace {

namespace fs = std::filesystem;
using updater_test::zip_entry;

// Every file below a folder with its content, by relative path.
std::map<std::string, std::string> tree(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[e.path().lexically_relative(folder).string()] = nimbo_test::read_file(e.path());
  return out;
}

class UpdaterInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(install_);
    platform::set_install_folder(install_.string());
    updater_test::put(install_ / "Nimbo_Oru", "client 1");
    updater_test::put(install_ / "a.txt", "old a");
    updater_test::put(install_ / "Updater", "the running updater");
    updater_test::put(install_ / "log/today.txt", "log");
    before_ = tree(install_);
  }
  void TearDown() override { platform::set_install_folder(""); }

  // Writes the package into the install folder and a job for it.
  updater::UpdateJob package(const std::string& script_actions, const std::string& hash = {}) {
    const std::string zip = updater_test::make_zip({
        {"info.xml", updater_test::script("", script_actions)},
        {"data/Nimbo_Oru", "client 2", 0100755},
        {"data/a.txt", "new a"},
        {"data/added.txt", "added"},
    });
    updater_test::put(package_path(), zip);
    updater::UpdateJob job;
    job.mode = updater::UPDATE_BEFORE_RUN;
    job.version = "2.0.0.0";
    job.package_hash = hash.empty() ? nimbo_test::md5_hex(zip) : hash;
    return job;
  }
  std::string package_path() const { return (install_ / updater::PACKAGE_FILE).string(); }
  // The install folder's files without the record of what updates
  // installed, and that record's lines.
  std::map<std::string, std::string> tree_without_record() {
    auto t = tree(install_);
    t.erase(updater::UPDATE_FILES_RECORD);
    return t;
  }
  std::set<std::string> recorded() {
    std::set<std::string> out;
    std::istringstream in(nimbo_test::read_file(install_ / updater::UPDATE_FILES_RECORD));
    for (std::string line; std::getline(in, line);) out.insert(line);
    return out;
  }
  void expect_no_work_entries() {
    EXPECT_FALSE(fs::exists(install_ / updater::PACKAGE_FILE));
    EXPECT_FALSE(fs::exists(install_ / updater::UNPACK_FOLDER));
    EXPECT_FALSE(fs::exists(install_ / updater::BACKUP_FOLDER));
  }

  nimbo_test::temp_dir root_;
  updater_test::private_user user_{root_.path()};
  const fs::path install_ = root_ / "install";
  std::map<std::string, std::string> before_;
};

const char kCopyAll[] = R"(
  <file method="copy" from="$sourcedir$Nimbo_Oru.exe" to="$destdir$Nimbo_Oru.exe" onfail="break"/>
  <file method="copy" from="$sourcedir$a.txt" to="$destdir$a.txt" onfail="break"/>
  <file method="copy" from="$sourcedir$added.txt" to="$destdir$added.txt" onfail="break"/>)";

TEST_F(UpdaterInstall, InstallsAndLeavesNoWorkEntries) {
  std::vector<int> unpacked;
  updater::install_services s;
  s.unzip_progress = [&](int p) { unpacked.push_back(p); };
  // Letter case of the hash does not matter.
  updater::UpdateJob job = package(kCopyAll);
  for (char& c : job.package_hash) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(updater::InstallPackage(package_path(), job, s), 1);
  EXPECT_EQ(unpacked, (std::vector<int>{25, 50, 75, 100}));
  auto expected = before_;
  expected["Nimbo_Oru"] = "client 2";
  expected["a.txt"] = "new a";
  expected["added.txt"] = "added";
  EXPECT_EQ(tree_without_record(), expected);
  // The uninstaller learns from the record what the update brought.
  EXPECT_EQ(recorded(), (std::set<std::string>{"Nimbo_Oru", "a.txt", "added.txt"}));
  EXPECT_EQ(fs::status(install_ / "Nimbo_Oru").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  expect_no_work_entries();
}

TEST_F(UpdaterInstall, AWrongHashTouchesNothing) {
  for (const std::string hash : {"0123456789abcdef0123456789abcdef", "-"}) {
    updater::UpdateJob job = package(kCopyAll, hash);
    if (hash == "-") job.package_hash.clear();  // no hash never matches
    EXPECT_EQ(updater::InstallPackage(package_path(), job, {}), 0);
    expect_no_work_entries();
    EXPECT_EQ(tree(install_), before_);
  }
}

TEST_F(UpdaterInstall, AFailingScriptPutsEveryOldFileBack) {
  // Left over from an interrupted run: rebuilt before use.
  updater_test::put(install_ / updater::BACKUP_FOLDER / "a.txt", "stale");
  updater_test::put(install_ / updater::UNPACK_FOLDER / "stale", "stale");
  const updater::UpdateJob job =
      package(std::string(kCopyAll) + R"(<killporcess name="nothing.exe" onfail="break"/>)");
  EXPECT_EQ(updater::InstallPackage(package_path(), job, {}), 0);
  auto expected = before_;
  expected["added.txt"] = "added";  // files the backup does not hold stay
  EXPECT_EQ(tree_without_record(), expected);
  EXPECT_EQ(recorded(), (std::set<std::string>{"Nimbo_Oru", "a.txt", "added.txt"}));  // so the uninstaller finds them
  expect_no_work_entries();
}

TEST_F(UpdaterInstall, ACancelledRunInstallsNothing) {
  std::atomic<bool> cancel{true};
  updater::install_services s;
  s.script.cancel = &cancel;
  EXPECT_EQ(updater::InstallPackage(package_path(), package(kCopyAll), s), 0);
  auto now = tree(install_);
  now.erase(updater::PACKAGE_FILE);
  EXPECT_EQ(now, before_);
}

TEST_F(UpdaterInstall, BackupCopyLeavesOutTheUpdaterAndLogs) {
  updater_test::put(install_ / "sub/updater", "x");
  updater_test::put(install_ / "sub/log/x", "x");
  updater_test::put(install_ / "Log/kept.txt", "x");
  updater_test::put(install_ / "logbook.txt", "x");
  updater_test::put(install_ / updater::PACKAGE_FILE, "x");
  fs::create_symlink("a.txt", install_ / "link");
  const fs::path backup = root_ / "backup";
  updater::CopyFolderTree(install_.string() + "/", backup.string());
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(backup))
    if (!e.is_directory()) names.insert(e.path().lexically_relative(backup).string());
  EXPECT_EQ(names, (std::set<std::string>{"Nimbo_Oru", "a.txt", "Log/kept.txt", "logbook.txt", "link"}));
  EXPECT_TRUE(fs::is_symlink(backup / "link"));
}

TEST_F(UpdaterInstall, VersionRecordAndHelpers) {
  EXPECT_EQ(updater::WriteVersionRegistry("2.0.0.0"), 1);
  using platform::registry_hive;
  const char* uninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\云帆Oru";
  EXPECT_EQ(platform::reg_get_string(registry_hive::local_machine, uninstall, "DisplayName"), "云帆Oru 2.0.0.0");
  EXPECT_EQ(platform::reg_get_string(registry_hive::local_machine, uninstall, "DisplayVersion"), "2.0.0.0");
  EXPECT_EQ(platform::reg_get_string(registry_hive::current_user, "Software\\Nimbo_Oru", "Version"), "2.0.0.0");

  EXPECT_EQ(updater::FileMd5((root_ / "missing").string()), "");
  updater_test::put(root_ / "empty", "");
  EXPECT_EQ(updater::FileMd5((root_ / "empty").string()), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(updater::GetFileVersionText(updater_test::fixture_client(2).string()), "2.0.0.0");
  EXPECT_EQ(updater::GetFileVersionText((install_ / "a.txt").string()), "");

  EXPECT_EQ(updater::GetDirOfPath("/a/b/"), "/a/");
  EXPECT_EQ(updater::GetNameOfPath("/a/b/"), "b");
  EXPECT_EQ(updater::GetDirOfPath("name"), "name");
  EXPECT_EQ(updater::GetDirOfPath("C:\\a\\b\\"), "C:\\a\\");
  EXPECT_TRUE(updater::FileExists(install_.string() + "/"));

  const std::string text = (root_ / "t.txt").string();
  EXPECT_TRUE(updater::WriteTextFile(text, "ab", true));  // append to a missing file creates it
  EXPECT_TRUE(updater::WriteTextFile(text, "cd", true));
  EXPECT_EQ(nimbo_test::read_file(text), "abcd");
  EXPECT_TRUE(updater::WriteTextFile(text, "e", false));
  EXPECT_EQ(nimbo_test::read_file(text), "e");
}

TEST_F(UpdaterInstall, OnlyTheInstallationsProgramsAreEnded) {
  fs::copy_file(updater_test::fixture_client(1), install_ / "Nimbo_Oru", fs::copy_options::overwrite_existing);
  fs::create_directories(install_ / updater::BACKUP_FOLDER);
  fs::copy_file(updater_test::fixture_client(1), install_ / updater::BACKUP_FOLDER / "Nimbo_Oru");
  fs::create_directories(root_ / "other");
  fs::copy_file(updater_test::fixture_client(1), root_ / "other/Nimbo_Oru");
  fs::create_directories(install_ / "otherapp");
  fs::copy_file(updater_test::fixture_client(1), install_ / "otherapp/otherapp");
  std::vector<platform::child_process> children;
  for (const fs::path& p : {install_ / "Nimbo_Oru", install_ / updater::BACKUP_FOLDER / "Nimbo_Oru",
                            root_ / "other/Nimbo_Oru", install_ / "otherapp/otherapp"}) {
    auto c = platform::child_process::spawn({p.string(), "--stay"});
    ASSERT_TRUE(c);
    children.push_back(std::move(*c));
  }
  for (int i = 0; i < 500 && (updater_test::client_starts(install_).empty() ||
                              updater_test::client_starts(install_ / updater::BACKUP_FOLDER).empty() ||
                              updater_test::client_starts(root_ / "other").empty() ||
                              updater_test::client_starts(install_ / "otherapp").empty());
       ++i)
    ::usleep(10000);
  updater::KillInstalledPrograms(install_.string() + "/", updater::InstallationPrograms());
  EXPECT_EQ(children[0].wait(5000), platform::WAIT_OBJECT_0);
  EXPECT_EQ(children[1].wait(200), platform::WAIT_TIMEOUT);
  EXPECT_EQ(children[2].wait(200), platform::WAIT_TIMEOUT);
  EXPECT_EQ(children[3].wait(200), platform::WAIT_TIMEOUT);  // another program in the same folder
  for (auto& c : children) platform::terminate_process(c.pid());
  for (auto& c : children) c.wait(5000);
}

// A program is asked to close first and gets the time it needs; one that
// does not close is killed once the grace runs out. The script's
// killporcess does the same.
TEST_F(UpdaterInstall, ProgramsAreAskedToCloseBeforeTheyAreKilled) {
  fs::copy_file(updater_test::fixture_client(1), install_ / "Nimbo_Oru", fs::copy_options::overwrite_existing);
  struct row {
    const char* name;
    const char* mode;
    std::chrono::milliseconds grace;
    int exit_code;
    bool by_script;
  } rows[] = {
      {"closes when asked", "--stay", updater::CLOSE_GRACE, 128 + SIGTERM, false},
      {"does not close", "--stay-deaf", std::chrono::milliseconds(300), 128 + SIGKILL, false},
      {"closes when asked, by the script", "--stay", updater::CLOSE_GRACE, 128 + SIGTERM, true},
      {"does not close, by the script", "--stay-deaf", std::chrono::milliseconds(300), 128 + SIGKILL, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove(install_ / "client_started.log");
    auto child = platform::child_process::spawn({(install_ / "Nimbo_Oru").string(), r.mode});
    ASSERT_TRUE(child);
    for (int i = 0; i < 500 && updater_test::client_starts(install_).empty(); ++i) ::usleep(10000);
    const auto start = std::chrono::steady_clock::now();
    if (r.by_script)
      EXPECT_TRUE(updater::KillProcessByName("Nimbo_Oru.exe", install_.string() + "/", r.grace));
    else
      updater::KillInstalledPrograms(install_.string() + "/", updater::InstallationPrograms(), r.grace);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(child->wait(5000), platform::WAIT_OBJECT_0);
    EXPECT_EQ(child->exit_code(), r.exit_code);
    if (r.exit_code == 128 + SIGKILL) {
      EXPECT_GE(took, r.grace);
    } else {
      EXPECT_LT(took, std::chrono::seconds(5));
    }
  }
}

// Installed beside another program: a failing script puts back only the
// suite's files, and only the suite's programs are ended.
TEST_F(UpdaterInstall, AnotherProgramInTheFolderIsLeftAlone) {
  fs::copy_file(updater_test::fixture_client(1), install_ / "Nimbo_Oru", fs::copy_options::overwrite_existing);
  fs::create_directories(install_ / "otherapp");
  fs::copy_file(updater_test::fixture_client(1), install_ / "otherapp/otherapp");
  updater_test::put(install_ / "otherapp/data.txt", "other's old data");
  updater_test::put(install_ / "tool", "old tool");
  std::vector<platform::child_process> running;
  for (const fs::path& p : {install_ / "Nimbo_Oru", install_ / "otherapp/otherapp"}) {
    auto c = platform::child_process::spawn({p.string(), "--stay"});
    ASSERT_TRUE(c);
    running.push_back(std::move(*c));
  }
  for (int i = 0; i < 500 && (updater_test::client_starts(install_).empty() ||
                              updater_test::client_starts(install_ / "otherapp").empty());
       ++i)
    ::usleep(10000);
  // The other program writes its data while the script runs (the package's
  // tool stands in for it), then the script fails.
  const std::string zip = updater_test::make_zip({
      {"info.xml", updater_test::script("", std::string(kCopyAll) + R"(
          <file method="copy" from="$sourcedir$tool" to="$destdir$tool" onfail="break"/>
          <run path="$destdir$tool" param="--write &quot;$destdir$otherapp/data.txt&quot; new" waitfinish="true"/>
          <killporcess name="nothing.exe" onfail="break"/>)")},
      {"data/Nimbo_Oru", "client 2", 0100755},
      {"data/a.txt", "new a"},
      {"data/added.txt", "added"},
      {"data/tool", nimbo_test::read_file(updater_test::fixture_client(2)), 0100755},
  });
  updater_test::put(package_path(), zip);
  updater::UpdateJob job;
  job.version = "2.0.0.0";
  job.package_hash = nimbo_test::md5_hex(zip);
  EXPECT_EQ(updater::InstallPackage(package_path(), job, {}), 0);
  EXPECT_EQ(running[0].wait(5000), platform::WAIT_OBJECT_0);  // the suite's client was ended
  EXPECT_EQ(running[1].wait(200), platform::WAIT_TIMEOUT);    // the other program runs on
  EXPECT_EQ(nimbo_test::read_file(install_ / "otherapp/data.txt"), "new");
  EXPECT_EQ(nimbo_test::read_file(install_ / "a.txt"), "old a");
  EXPECT_EQ(nimbo_test::read_file(install_ / "tool"), "old tool");
  EXPECT_EQ(nimbo_test::read_file(install_ / "Nimbo_Oru"), nimbo_test::read_file(updater_test::fixture_client(1)));
  expect_no_work_entries();
  for (auto& c : running) platform::terminate_process(c.pid());
  for (auto& c : running) c.wait(5000);
}

// A package that would unpack beyond the installation's bound is refused
// before the installation is touched, and leaves nothing behind.
TEST_F(UpdaterInstall, APackageBeyondTheUnpackLimitIsRefused) {
  updater_test::put(install_ / "nimbo_install.ini", "[install]\nupdate_unpack_limit=1000000\n");
  before_ = tree(install_);
  EXPECT_EQ(updater::UnpackLimit(install_.string()), 1000000u);
  const std::string zip = updater_test::make_zip({
      {"info.xml", updater_test::script("", kCopyAll)},
      {"data/a.txt", "new a"},
      {"data/zeros.bin", std::string(8 << 20, '\0')},
  });
  ASSERT_LT(zip.size(), 100000u);
  updater_test::put(package_path(), zip);
  updater::UpdateJob job;
  job.package_hash = nimbo_test::md5_hex(zip);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(updater::InstallPackage(package_path(), job, {}), 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("refused"), std::string::npos) << log;
  EXPECT_EQ(tree(install_), before_);
  expect_no_work_entries();

  // Not a number: the default holds.
  updater_test::put(install_ / "nimbo_install.ini", "[install]\nupdate_unpack_limit=lots\n");
  EXPECT_EQ(updater::UnpackLimit(install_.string()), updater::DEFAULT_UNPACK_LIMIT);
}

}  // namespace
