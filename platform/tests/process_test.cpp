/*
 * Exercises processes, named objects, user folders, desktop entries, services and COM registration
 * against the real system. Children are small system programs or a shell whose exit code or output
 * tells what they saw. Tests that touch per-user places first create a user_folders, which points
 * the environment into a temp folder and restores it at the end. The environment, the descriptor
 * table and the service manager belong to the whole process, so each test has to undo what it
 * changes there.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/com_registration.h"
#include "platform/named_objects.h"
#include "platform/process.h"
#include "platform/program_info.h"
#include "platform/service_manager.h"
#include "platform/shortcut.h"
#include "platform/special_folders.h"
#include "platform/win_error.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

namespace {

namespace fs = std::filesystem;

// HOME, the XDG folders and TMPDIR in a temp folder for one test.
class user_folders {
 public:
  // Saves the old values before anything is changed. Each is copied into a string because setenv
  // may invalidate the pointer from getenv, and nullopt marks a variable that was not set at all.
  user_folders() {
    for (const char* n : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"}) {
      const char* v = std::getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
    nimbo_test::use_private_user_folders(root.path());
    // Left unset so that the cache folder has to fall back to ~/.cache, which the special folder
    // test expects.
    unsetenv("XDG_CACHE_HOME");
    fs::create_directories(root / "tmp");
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
  }
  // Runs before the members are destroyed, so the environment no longer points into root when root
  // goes. A variable that was unset is unset again, not left as an empty string.
  ~user_folders() {
    for (const auto& [n, v] : saved_) v ? setenv(n.c_str(), v->c_str(), 1) : unsetenv(n.c_str());
  }
  nimbo_test::temp_dir root;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(Process, SpawnWaitWithALimitAndEnd) {
  nimbo_test::temp_dir dir;
  // A program that starts and then fails still counts as spawned; its failure shows in
  // exit_code().
  auto done = platform::child_process::spawn({"/bin/false"});
  ASSERT_TRUE(done);
  EXPECT_EQ(done->wait(10000), platform::WAIT_OBJECT_0);
  EXPECT_EQ(done->exit_code(), 1);

  // Arguments arrive one by one, blanks and quotes untouched; the working
  // folder is the one given.
  auto touch = platform::child_process::spawn({"/usr/bin/touch", "a b \"c\"; rm -rf x"}, dir.str());
  ASSERT_TRUE(touch);
  EXPECT_EQ(touch->wait(10000), platform::WAIT_OBJECT_0);
  // The file proves two things at once: no shell split the argument at its blanks, quotes or
  // semicolon, and the relative name was resolved in dir.
  EXPECT_TRUE(fs::exists(dir / "a b \"c\"; rm -rf x"));

  // A descriptor of ours (not close-on-exec) stays ours.
  int fd = ::dup(0);
  ASSERT_GE(fd, 3);
  // The test command ends with 1 when the path doesn't exist, so exit code 1 is the wanted result
  // here.
  auto probe = platform::child_process::spawn({"/bin/sh", "-c", "test -e /proc/self/fd/" + std::to_string(fd)});
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->wait(10000), platform::WAIT_OBJECT_0);
  EXPECT_EQ(probe->exit_code(), 1);
  ::close(fd);

  auto sleeper = platform::child_process::spawn({"/bin/sleep", "30"});
  ASSERT_TRUE(sleeper);
  // A wait that times out leaves the child running, and the same object can be waited on again.
  EXPECT_EQ(sleeper->wait(50), platform::WAIT_TIMEOUT);
  EXPECT_TRUE(platform::process_running(sleeper->pid()));
  bool listed = false;
  for (const auto& p : platform::list_processes())
    if (p.pid == sleeper->pid()) listed = p.name == "sleep" && p.exe.ends_with("/sleep");
  EXPECT_TRUE(listed);
  EXPECT_TRUE(platform::terminate_process(sleeper->pid()));
  EXPECT_EQ(sleeper->wait(10000), platform::WAIT_OBJECT_0);
  // A child ended by a signal reports 128 plus the signal number: SIGKILL is 9, so 137.
  EXPECT_EQ(sleeper->exit_code(), 128 + 9);
  // Asked after the wait, because a killed child keeps its process id until its parent has
  // collected it.
  EXPECT_FALSE(platform::process_running(sleeper->pid()));

  // A program that can't be started gives an empty result in the parent, not a child that exits
  // with an error.
  EXPECT_FALSE(platform::child_process::spawn({(dir / "missing").string()}));
  EXPECT_EQ(platform::last_error(), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(platform::child_process::spawn({}));

  // The list holds this process under its program file.
  bool self = false;
  for (const auto& p : platform::list_processes()) self = self || (p.pid == ::getpid() && p.exe == platform::program_path());
  EXPECT_TRUE(self);
}

// Descriptors handed to a child arrive under their new numbers with what was
// written into them, and nothing else of ours is open there: the child
// (a shell, as argv) prints what it read and every descriptor from 3 up.
TEST(Process, HandsChosenDescriptorsToTheChildOnly) {
  struct pipe_in {
    std::string text;
    int parent;  // the read end is placed here in this process
    // The number under which the child must find the pipe.
    int child;
  };
  struct row {
    const char* name;
    std::vector<pipe_in> pipes;
    int stray;  // a descriptor of ours, not close-on-exec, that must stay ours (-1: none)
  };
  // The stray 20 lies below the inherited 100, so closing just the descriptors above the highest
  // inherited one would let it through.
  const std::vector<row> rows = {
      {"key and secret on 3", {{"appkey appsecret", 200, 3}}, -1},
      // Each number is the other's target: placing one must not overwrite the other.
      {"swapped numbers", {{"first", 200, 201}, {"second", 201, 200}}, -1},
      {"a stray below the highest number", {{"k", 202, 100}}, 20},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    platform::spawn_options options;
    // The child's standard output becomes the write end of our pipe, so everything the script
    // echoes can be read back here.
    options.inherit.push_back({out[1], 1});
    std::string script, expected;
    for (const pipe_in& p : r.pipes) {
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      // Written before the child exists; the text is short enough for the pipe to hold without a
      // reader. The newline lets the shell's read finish with success.
      ASSERT_EQ(::write(fds[1], (p.text + "\n").data(), p.text.size() + 1), static_cast<ssize_t>(p.text.size() + 1));
      ::close(fds[1]);
      // A copy made by dup2 is not close-on-exec, even though the pipe was opened that way. It
      // would therefore reach the child under its old number too, unless spawn takes care of it.
      ASSERT_EQ(::dup2(fds[0], p.parent), p.parent);
      ::close(fds[0]);
      options.inherit.push_back({p.parent, p.child});
      const std::string n = std::to_string(p.child);
      // Opens the descriptor through /proc because shells need not accept numbers of more than one
      // digit in a redirection such as <&200.
      script += "read -r line </proc/$$/fd/" + n + "; echo \"" + n + ":$line\"; ";
      expected += n + ":" + p.text + "\n";
    }
    std::vector<int> open;
    for (const pipe_in& p : r.pipes) open.push_back(p.child);
    // The script counts upward, so the expected lines must be in ascending order: the swapped row
    // lists 201 and 200 but prints "open 200" first. For the first row the whole output is
    // "3:appkey appsecret" and then "open 3".
    std::sort(open.begin(), open.end());
    for (int n : open) expected += "open " + std::to_string(n) + "\n";
    if (r.stray >= 0) {
      ASSERT_EQ(::dup2(0, r.stray), r.stray);
    }
    // Looks at 3 to 299, which takes in every number used in the rows. The final exit 0 keeps the
    // exit code independent of the last test in the loop.
    script += "n=3; while [ $n -lt 300 ]; do [ -e /proc/$$/fd/$n ] && echo \"open $n\"; n=$((n+1)); done; exit 0";
    auto child = platform::child_process::spawn({"/bin/sh", "-c", script}, options);
    ::close(out[1]);
    // Our copies can go as soon as spawn has returned, since the child holds its own.
    for (const pipe_in& p : r.pipes) ::close(p.parent);
    if (r.stray >= 0) ::close(r.stray);
    ASSERT_TRUE(child);
    std::string got;
    char buf[256];
    // Reading ends at end of file, which comes once no write end is left: ours was closed after
    // the spawn, and the child's goes when it exits. Reading before the wait also keeps the child
    // from blocking on a full pipe.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    EXPECT_EQ(child->wait(10000), platform::WAIT_OBJECT_0);
    EXPECT_EQ(child->exit_code(), 0);
    EXPECT_EQ(got, expected);
  }

  // Refused before anything starts.
  struct refused {
    std::vector<platform::inherited_fd> inherit;
    uint32_t error;
  };
  // In turn: two sources for one child number, a negative number, the limit itself (the highest
  // usable number is one less), and a source that is not open.
  const std::vector<refused> refusals = {
      {{{0, 3}, {0, 3}}, platform::ERROR_INVALID_PARAMETER},
      {{{0, -1}}, platform::ERROR_INVALID_PARAMETER},
      {{{0, platform::kMaxInheritedFd}}, platform::ERROR_INVALID_PARAMETER},
      {{{0, 3}, {250, 4}}, platform::ERROR_INVALID_HANDLE},  // 250 is not open
  };
  for (const refused& r : refusals) {
    platform::spawn_options options;
    options.inherit = r.inherit;
    EXPECT_FALSE(platform::child_process::spawn({"/bin/true"}, options));
    EXPECT_EQ(platform::last_error(), r.error);
  }
}

TEST(NamedObjects, InstanceLockAndEvents) {
  user_folders user;
  auto first = platform::instance_lock::acquire("nimboupdate_flax.exe");
  ASSERT_TRUE(first);
  // The lock excludes a second holder even within the same process.
  EXPECT_FALSE(platform::instance_lock::acquire("nimboupdate_flax.exe"));
  EXPECT_EQ(platform::last_error(), platform::ERROR_ALREADY_EXISTS);
  // A slash in the name is accepted. The lock is a temporary and is released at the end of the
  // statement, while first stays held.
  EXPECT_TRUE(platform::instance_lock::acquire("another/name"));
  // Destroying the lock object releases the name, so the next acquire can succeed.
  first.reset();
  EXPECT_TRUE(platform::instance_lock::acquire("nimboupdate_flax.exe"));
  // The objects live in a folder of this user only.
  struct stat st {};
  ASSERT_EQ(::stat(platform::named_objects_folder().c_str(), &st), 0);
  // Full access for the owner and none for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(platform::named_objects_folder(), (user.root / "tmp").string() + "/nimbo-" + std::to_string(::geteuid()) + "/named");

  auto a = platform::named_event::open_or_create("NimboSyncUpdateEvent_Flax");
  // A second object on the same name, not a copy of a: setting b below has to wake the waiter on
  // a.
  auto b = platform::named_event::open_or_create("NimboSyncUpdateEvent_Flax");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->wait(0), platform::WAIT_TIMEOUT);
  std::thread setter([&] {
    // The delay gives the main thread time to be inside its wait, so a real wake-up is tested and
    // not just a signal already there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    b->set();
  });
  EXPECT_EQ(a->wait(5000), platform::WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(b->wait(0), platform::WAIT_TIMEOUT);  // auto-reset: one waiter takes it
  auto manual = platform::named_event::open_or_create("manual", true);
  // With manual reset the signal outlasts both waits below, until reset() takes it back.
  manual->set();
  EXPECT_EQ(manual->wait(0), platform::WAIT_OBJECT_0);
  EXPECT_EQ(manual->wait(0), platform::WAIT_OBJECT_0);
  manual->reset();
  EXPECT_EQ(manual->wait(20), platform::WAIT_TIMEOUT);
}

TEST(SpecialFolders, MapOntoTheXdgLayout) {
  user_folders user;
  const std::string home = (user.root / "home").string();
  // The stream below doesn't create folders, so the config folder has to exist first.
  fs::create_directories(user.root / "config");
  std::ofstream(user.root / "config/user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                                                        "XDG_MUSIC_DIR=\"/elsewhere/music\"\n"
                                                        "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n";
  using platform::special_folder;
  struct row {
    special_folder f;
    std::string path;
  };
  // Desktop, music and downloads come from the lines in user-dirs.dirs, with $HOME expanded.
  // Documents has no line there and falls back to ~/Documents. Applications and autostart hang
  // below the data and config folders.
  const row rows[] = {
      {special_folder::config, (user.root / "config").string()},
      {special_folder::data, (user.root / "data").string()},
      {special_folder::cache, home + "/.cache"},
      {special_folder::desktop, home + "/Schreibtisch"},
      {special_folder::documents, home + "/Documents"},
      {special_folder::music, "/elsewhere/music"},
      {special_folder::downloads, home + "/Herunterladen"},
      {special_folder::applications, (user.root / "data/applications").string()},
      {special_folder::autostart, (user.root / "config/autostart").string()},
      {special_folder::home, home},
  };
  for (const row& r : rows) EXPECT_EQ(platform::special_folder_path(r.f, false), r.path);
  // With true the folder is also created if it is missing, as the next check shows.
  EXPECT_EQ(platform::special_folder_path(special_folder::desktop, true), home + "/Schreibtisch");
  EXPECT_TRUE(fs::is_directory(home + "/Schreibtisch"));
  // Without its line the download folder is ~/Downloads.
  std::ofstream(user.root / "config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n";
  // The rewritten file counts at the next call, so the earlier "Herunterladen" must not linger.
  EXPECT_EQ(platform::special_folder_path(special_folder::downloads, false), home + "/Downloads");
  EXPECT_EQ(platform::special_folder_from_csidl(26), special_folder::config);
  EXPECT_EQ(platform::special_folder_from_csidl(25), special_folder::desktop);
  EXPECT_EQ(platform::special_folder_from_csidl(24), special_folder::autostart);
  EXPECT_EQ(platform::special_folder_from_csidl(35), special_folder::data);
  // A number without a counterpart gives nullopt instead of some default folder.
  EXPECT_EQ(platform::special_folder_from_csidl(36), std::nullopt);  // the system's folder

  // A private temporary folder that someone else made is not used.
  const std::string temp = platform::special_folder_path(special_folder::temp, true);
  EXPECT_EQ(temp, (user.root / "tmp").string() + "/nimbo-" + std::to_string(::geteuid()));
  // The real folder has to go first, because a link can't be created over an existing name.
  fs::remove_all(temp);
  fs::create_directory_symlink(user.root / "home", temp);
  // The link leads to an existing folder of the same user and is still refused. The refusal shows
  // as an empty path, so callers must check for that before joining a file name to it.
  EXPECT_EQ(platform::special_folder_path(special_folder::temp, true), "");
}

TEST(Shortcuts, DesktopEntriesAndAutostart) {
  user_folders user;
  const fs::path desk = user.root / "home/Desktop";
  fs::create_directories(desk);
  // Holds the characters that are special in an Exec line: quote, dollar, percent and backslash.
  const std::string target = "/opt/My \"App\" $x/50%\\run";
  ASSERT_TRUE(platform::create_desktop_entry((desk / "App.desktop").string(), target, "My\nApp"));
  // Exec is escaped twice, once for the quoted argument and once for the string value. A quote
  // becomes \" and then \\", a single backslash ends up as four, and % is doubled. Path holds the
  // target's folder without this escaping, and the line break in the name turns into a blank so
  // that it can't start a new line in the entry.
  EXPECT_EQ(nimbo_test::read_file(desk / "App.desktop"),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=My App\n"
            "Exec=\"/opt/My \\\\\"App\\\\\" \\\\$x/50%%\\\\\\\\run\"\n"
            "Path=/opt/My \"App\" $x\nTerminal=false\n");
  EXPECT_EQ(fs::status(desk / "App.desktop").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // A link at the entry's name is replaced, never written through.
  nimbo_test::write_file(user.root / "victim", "keep");
  fs::create_symlink(user.root / "victim", desk / "Link.desktop");
  ASSERT_TRUE(platform::create_desktop_entry((desk / "Link.desktop").string(), "/bin/true", "x"));
  EXPECT_FALSE(fs::is_symlink(desk / "Link.desktop"));
  // Had the entry been written through the link, this text would be gone.
  EXPECT_EQ(nimbo_test::read_file(user.root / "victim"), "keep");
  // The folder must exist.
  EXPECT_FALSE(platform::create_desktop_entry((user.root / "none/x.desktop").string(), "/bin/true", "x"));

  EXPECT_FALSE(platform::autostart_entry_exists("NimboOru"));
  ASSERT_TRUE(platform::create_autostart_entry("NimboOru", "/opt/nimbo/Nimbo_Oru"));
  EXPECT_TRUE(platform::autostart_entry_exists("NimboOru"));
  EXPECT_NE(nimbo_test::read_file(user.root / "config/autostart/NimboOru.desktop").find("Exec=\"/opt/nimbo/Nimbo_Oru\""),
            std::string::npos);
  EXPECT_TRUE(platform::remove_autostart_entry("NimboOru"));
  // Removing an entry that is already gone counts as success.
  EXPECT_TRUE(platform::remove_autostart_entry("NimboOru"));
  EXPECT_FALSE(platform::autostart_entry_exists("NimboOru"));
  // The name becomes a file name in the autostart folder, so one that would lead out of it is
  // refused.
  EXPECT_FALSE(platform::create_autostart_entry("../x", "/bin/true"));
}

TEST(Services, APerUserInstallationRefusesThemUnlessATestManagerIsIn) {
  auto& m = platform::current_service_manager();
  // Without a test manager the call answers with an error code and does not throw.
  EXPECT_EQ(m.create_service("s", "/bin/true"), platform::ERROR_ACCESS_DENIED);
  EXPECT_EQ(m.delete_service("s"), platform::ERROR_ACCESS_DENIED);
  // Counts the calls and reports success: the comma expression increments calls and then returns
  // 0.
  struct counting : platform::service_manager {
    uint32_t create_service(const std::string&, const std::string&) override { return ++calls, 0; }
    uint32_t delete_service(const std::string&) override { return ++calls, 0; }
    int calls = 0;
  } fake;
  // Returns the manager that was set before, here null because none had been.
  EXPECT_EQ(platform::set_service_manager(&fake), nullptr);
  EXPECT_EQ(platform::current_service_manager().create_service("s", "/bin/true"), 0u);
  EXPECT_EQ(fake.calls, 1);
  // Null brings back the default. This must happen before fake goes out of scope, since the
  // manager is held by pointer.
  EXPECT_EQ(platform::set_service_manager(nullptr), &fake);
}

TEST(ComRegistration, NeedsALoadableModuleWithTheEntry) {
  nimbo_test::temp_dir dir;
  // A module that can't be loaded gives E_FAIL, which sets it apart from one that loads but lacks
  // the registration entry.
  EXPECT_EQ(platform::register_com_module((dir / "missing.so").string(), false), E_FAIL);
  // The platform runtime loads but registers nothing.
  EXPECT_EQ(platform::register_com_module(std::string(NIMBO_BIN_DIR) + "/libnimbo_platform.so", false),
            CLASS_E_CLASSNOTAVAILABLE);
}

}  // namespace
