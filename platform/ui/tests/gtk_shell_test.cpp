// Handing files and addresses to other programs through GIO, under an Xvfb
// server of the test's own: a desktop entry of the test is the default
// program for text files, folders and https addresses, and records what it
// is given. Names with shell characters reach it as they are, and nothing
// runs them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/text.h"
#include "platform/ui/backend.h"
#include "platform/ui/shell.h"
#include "platform/ui/tests/support/ui_test_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;

std::unique_ptr<ui_test::xvfb> g_server;
std::unique_ptr<nimbo_test::temp_dir> g_root;

fs::path marker() { return g_root->path() / "opened.txt"; }

class GtkShell : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_root = std::make_unique<nimbo_test::temp_dir>();
    const fs::path data = g_root->path() / "data", config = g_root->path() / "config";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    const fs::path opener = g_root->path() / "opener.sh";
    nimbo_test::write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + marker().string() + "'\n");
    ::chmod(opener.c_str(), 0755);
    nimbo_test::write_file(data / "applications" / "nimbo-test-opener.desktop",
                           "[Desktop Entry]\nType=Application\nName=Nimbo test opener\nExec=" + opener.string() +
                               " %u\nMimeType=text/plain;inode/directory;x-scheme-handler/https;\nNoDisplay=true\n");
    nimbo_test::write_file(config / "mimeapps.list",
                           "[Default Applications]\ntext/plain=nimbo-test-opener.desktop\n"
                           "inode/directory=nimbo-test-opener.desktop\n"
                           "x-scheme-handler/https=nimbo-test-opener.desktop\n");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // No session bus: the file manager's interface is not there.
    setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    g_server = std::make_unique<ui_test::xvfb>(1024, 768);
    ASSERT_TRUE(g_server->running()) << "Xvfb is required (scripts/deps.sh installs it)";
    ASSERT_TRUE(ui::init_gtk());
  }
  static void TearDownTestSuite() { g_root.reset(); }

  // The lines the opener wrote once `n` are there.
  static std::string opened(size_t n) {
    std::string text;
    nimbo_test::wait_until(
        [&] {
          std::error_code ec;
          text = fs::exists(marker(), ec) ? nimbo_test::read_file(marker()) : std::string();
          return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= n;
        },
        std::chrono::seconds(20));
    return text;
  }
};

TEST_F(GtkShell, OpensFilesFoldersAndAddressesWithTheDefaultProgram) {
  fs::remove(marker());
  const fs::path note = g_root->path() / "a note; touch pwned.txt.txt";
  nimbo_test::write_file(note, "plain text\n");
  ASSERT_TRUE(ui::shell_open(platform::utf8_to_utf16(note.string())));
  // The program gets the path as one argument, as it is.
  std::string text = opened(1);
  EXPECT_EQ(text, note.string() + "\n");

  ASSERT_TRUE(ui::shell_open(u"https://example.test/path?q=1"));
  text = opened(2);
  EXPECT_NE(text.find("https://example.test/path?q=1\n"), std::string::npos) << text;

  // Without the file manager's interface the folder is opened.
  ASSERT_TRUE(ui::shell_show_in_folder(platform::utf8_to_utf16(note.string())));
  text = opened(3);
  EXPECT_NE(text.find("\n" + g_root->path().string() + "\n"), std::string::npos) << text;

  // Neither a relative path nor a text without a scheme is opened.
  EXPECT_FALSE(ui::shell_open(u"relative/file.txt"));
  EXPECT_FALSE(ui::shell_open(u""));
  // Nothing ran the name as a command.
  EXPECT_FALSE(fs::exists("pwned.txt"));
  EXPECT_FALSE(fs::exists(g_root->path() / "pwned.txt"));
}

TEST_F(GtkShell, TheOpenWithChooserCancelledOpensNothing) {
  fs::remove(marker());
  const fs::path note = g_root->path() / "chosen.txt";
  nimbo_test::write_file(note, "x\n");
  // The chooser is closed from a timer while its modal loop runs.
  bool closed = false;
  std::function<void()> look = [&] {
    if (auto w = ui_test::x_find_window("Open chosen.txt with")) {
      ui_test::x_close_window(w->id);
      closed = true;
    } else {
      ui_test::run_steps_from_timer({look}, 50);  // another look
    }
  };
  ui_test::run_steps_from_timer({look}, 50);
  EXPECT_FALSE(ui::shell_open_with(nullptr, platform::utf8_to_utf16(note.string()), u"Open chosen.txt with"));
  EXPECT_TRUE(closed);
  EXPECT_FALSE(fs::exists(marker()));
}

}  // namespace
