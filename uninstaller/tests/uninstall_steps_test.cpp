// The removal steps on a temp installation and a temp registry store: what
// goes, what stays, in which order the progress moves, and the install folder
// removed only when "InstallPath" names the uninstaller's own folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "client/app/autostart.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/shortcut.h"
#include "platform/text.h"
#include "tests/support/wait.h"
#include "uninstaller/tests/uninstall_fixture.h"
#include "uninstaller/uninstall_steps.h"

using namespace uninstaller;
using uninstall_test::installation;
using uninstall_test::listing;
namespace fs = std::filesystem;

namespace {

std::vector<float> run_steps(const uninstall_paths& paths) {
  std::vector<float> progress;
  uninstall_options options;
  options.finish_delay_ms = 0;
  options.on_progress = [&](float p) { progress.push_back(p); };
  UninstallThread(paths, options);
  return progress;
}

TEST(UninstallSteps, RemovesTheSuiteAndKeepsEverythingElse) {
  installation inst;
  const uninstall_paths paths = ReadUninstallPaths(inst.install.string());
  EXPECT_EQ(paths.install_path, platform::utf8_to_utf16(inst.install.string()));
  EXPECT_EQ(paths.cache_path, platform::utf8_to_utf16(inst.cache.string() + "/"));

  const std::vector<float> progress = run_steps(paths);
  EXPECT_EQ(progress, (std::vector<float>{0.04f, 0.08f, 0.12f, 0.15f, 0.33f, 0.36f, 0.8f, 1.0f}));
  EXPECT_EQ(g_realProgress.load(), 1.0f);

  EXPECT_FALSE(inst.suite_key());
  EXPECT_FALSE(inst.app_paths_key());
  EXPECT_FALSE(inst.uninstall_key());
  EXPECT_FALSE(inst.run_value());
  EXPECT_FALSE(platform::autostart_entry_exists(client::AUTOSTART_VALUE));
  EXPECT_FALSE(fs::exists(inst.applications / PROGRAMS_FOLDER));
  EXPECT_FALSE(fs::exists(inst.applications / DesktopEntryFileName("云帆Oru.lnk")));
  // The desktop's entry goes with the finishing button, not here.
  EXPECT_TRUE(fs::exists(inst.desktop / DesktopEntryFileName("云帆Oru.lnk")));
  EXPECT_TRUE(inst.neighbours_intact());

  // The uninstaller's own file stays until it ends; the link out went, not
  // what it points at; nothing else was there, so no note of what stays.
  EXPECT_EQ(listing(inst.install), "unsetup ");
  EXPECT_EQ(listing(inst.outside), "keep.txt ");
  EXPECT_EQ(listing(inst.data_root), "Log.txt users/ users/123/ users/123/user_flax.db ");
  EXPECT_EQ(listing(inst.cache), "note.txt other/ other/c.txt ");

  EXPECT_TRUE(RemoveInstallFolderRest(paths.install_path));
  EXPECT_FALSE(fs::exists(inst.install));
  EXPECT_TRUE(inst.neighbours_intact());
}

// The install folder may hold the user's own files: they stay, with the
// folder, and the log names them; the suite's entries go all the same.
TEST(UninstallSteps, TheUsersFilesInTheInstallFolderStay) {
  installation inst;
  nimbo_test::write_file(inst.install / "my_notes.txt", "mine");
  fs::create_directories(inst.install / "photos");
  nimbo_test::write_file(inst.install / "photos" / "p.txt", "photo");
  const uninstall_paths paths = ReadUninstallPaths(inst.install.string());
  ::testing::internal::CaptureStderr();
  run_steps(paths);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(listing(inst.install), "my_notes.txt photos/ photos/p.txt unsetup unsetup.log ");
  EXPECT_EQ(nimbo_test::read_file(inst.install / "my_notes.txt"), "mine");
  EXPECT_EQ(nimbo_test::read_file(inst.install / "photos" / "p.txt"), "photo");
  const std::string log = nimbo_test::read_file(inst.install / "unsetup.log");
  for (const char* left : {"left: my_notes.txt\n", "left: photos/\n"}) {
    EXPECT_NE(log.find(left), std::string::npos) << log;
    EXPECT_NE(err.find(left), std::string::npos) << err;
  }
  EXPECT_EQ(log.find("unsetup\n"), std::string::npos) << log;

  // The uninstaller's own file goes when it ends; the folder stays with them.
  EXPECT_FALSE(RemoveInstallFolderRest(paths.install_path));
  EXPECT_EQ(listing(inst.install), "my_notes.txt photos/ photos/p.txt unsetup.log ");
  EXPECT_EQ(listing(inst.outside), "keep.txt ");
}

TEST(UninstallSteps, OnlyTheOwnFolderCountsAsTheInstallFolder) {
  struct row {
    const char* name;
    int install_path;  // 0 none, 1 another folder, 2 the own folder with a trailing "/", 3 a link to it,
                       // 4 the own folder relative to the working folder
    bool removed;
  };
  for (const row& r : {row{"missing", 0, false}, row{"another folder", 1, false}, row{"trailing slash", 2, true},
                       row{"link to it", 3, true}, row{"relative", 4, false}}) {
    SCOPED_TRACE(r.name);
    installation inst;
    const fs::path other = inst.root / "other_install";
    fs::create_directories(other / "sub");
    nimbo_test::write_file(other / "Nimbo_Oru", "x");
    fs::create_directory_symlink(inst.install, inst.root / "install_link");
    const auto hkcu = platform::registry_hive::current_user;
    switch (r.install_path) {
      case 0: platform::reg_delete_value(hkcu, SUITE_KEY, INSTALL_PATH_VALUE); break;
      case 1: platform::reg_set_string(hkcu, SUITE_KEY, INSTALL_PATH_VALUE, other.string()); break;
      case 2: platform::reg_set_string(hkcu, SUITE_KEY, INSTALL_PATH_VALUE, inst.install.string() + "/"); break;
      case 3:
        platform::reg_set_string(hkcu, SUITE_KEY, INSTALL_PATH_VALUE, (inst.root / "install_link").string());
        break;
      default:
        platform::reg_set_string(hkcu, SUITE_KEY, INSTALL_PATH_VALUE, "install");
    }
    const fs::path working = fs::current_path();
    if (r.install_path == 4) fs::current_path(inst.root.path());
    const uninstall_paths paths = ReadUninstallPaths(inst.install.string());
    fs::current_path(working);
    EXPECT_EQ(paths.install_path.empty(), !r.removed);
    const std::string before = listing(inst.install);
    run_steps(paths);
    EXPECT_EQ(listing(inst.install), r.removed ? "unsetup " : before);
    RemoveInstallFolderRest(paths.install_path);
    EXPECT_EQ(fs::exists(inst.install), !r.removed);
    EXPECT_EQ(listing(other), "Nimbo_Oru sub/ ");
    // The rest of the steps ran all the same.
    EXPECT_FALSE(inst.suite_key());
  }
}

TEST(UninstallSteps, OnlyTheTwoCachesGoAndNoLinkIsFollowed) {
  struct row {
    const char* name;
    int cache_path;  // 0 empty, 1 the folder, 2 a link to the folder, 3 the folder whose file cache is a link
    const char* left;
  };
  const char* whole = "FileCacho/ FileCacho/a.bin ThumnCacho/ ThumnCacho/b.m note.txt other/ other/c.txt ";
  for (const row& r : {row{"empty", 0, whole}, row{"folder", 1, "note.txt other/ other/c.txt "},
                       row{"link", 2, whole}, row{"cache link", 3, "note.txt other/ other/c.txt "}}) {
    SCOPED_TRACE(r.name);
    installation inst;
    uninstall_paths paths = ReadUninstallPaths(inst.install.string());
    if (r.cache_path == 0) paths.cache_path.clear();
    if (r.cache_path == 2) {
      fs::create_directory_symlink(inst.cache, inst.root / "cache_link");
      paths.cache_path = platform::utf8_to_utf16((inst.root / "cache_link").string());
    }
    if (r.cache_path == 3) {
      fs::rename(inst.cache / FILE_CACHE_FOLDER, inst.root / "elsewhere");
      fs::create_directory_symlink(inst.root / "elsewhere", inst.cache / FILE_CACHE_FOLDER);
    }
    run_steps(paths);
    EXPECT_EQ(listing(inst.cache), r.left);
    if (r.cache_path == 3) {
      EXPECT_EQ(listing(inst.root / "elsewhere"), "a.bin ");
    }
  }
}

TEST(UninstallSteps, TheClientIsTheUsersProgramOfThatExactName) {
  for (const char* name : {"nimbo_oru", "Nimbo_Oru.exe", "Nimbo_Oru2", "Nimbo", ""})
    EXPECT_FALSE(IsClientProgramName(name)) << name;
  EXPECT_TRUE(IsClientProgramName("Nimbo_Oru"));

  // A real process of that name.
  nimbo_test::temp_dir dir;
  const fs::path program = dir / "Nimbo_Oru";
  fs::copy_file("/bin/sleep", program);
  auto child = platform::child_process::spawn({program.string(), "30"});
  ASSERT_TRUE(child);
  EXPECT_TRUE(nimbo_test::wait_until([] { return IsClientRunning(); }));
  platform::terminate_process(child->pid());
  child->wait(5000);
}

}  // namespace
