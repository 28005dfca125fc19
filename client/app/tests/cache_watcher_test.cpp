// The cache watcher on a real temp folder with its real thread: what an
// editor's save, a delete and a change in a subfolder tell, a second start,
// a stop and restart, and a folder that cannot be watched.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "client/app/cache_watcher.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using client::cache_watcher;
using nimbo_test::write_file;

class ClientCacheWatcher : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(folder / "sub"); }

  std::vector<std::u16string> changes() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
  std::vector<std::u16string> notices_told() {
    std::lock_guard<std::mutex> lock(mutex);
    return notices;
  }
  void forget() {
    std::lock_guard<std::mutex> lock(mutex);
    seen.clear();
  }
  bool told(const std::u16string& name) {
    for (const auto& c : changes())
      if (c == name) return true;
    return false;
  }
  // Writes `name` until the watcher tells it: the watches are in place once
  // it does (they are set on the watcher's thread, after start()).
  void write_until_told(const std::string& name) {
    const std::u16string wide(name.begin(), name.end());
    ASSERT_TRUE(nimbo_test::wait_until([&] {
      write_file(folder / name, "probe");
      return nimbo_test::wait_until([&] { return told(wide); }, std::chrono::milliseconds(50));
    })) << name;
  }
  // Everything told up to the marker's change, in order, marker included.
  std::vector<std::u16string> changes_until_marker() {
    write_file(folder / "marker", "m");
    EXPECT_TRUE(nimbo_test::wait_until([&] { return told(u"marker"); }));
    return changes();
  }

  cache_watcher make_watcher(const fs::path& watched) {
    return cache_watcher(
        watched.u16string(),
        [this](std::u16string path) {
          std::lock_guard<std::mutex> lock(mutex);
          seen.push_back(std::move(path));
        },
        [this](const std::u16string& text) {
          std::lock_guard<std::mutex> lock(mutex);
          notices.push_back(text);
        });
  }

  nimbo_test::temp_dir dir;
  fs::path folder = dir.path() / "cache";
  std::mutex mutex;
  std::vector<std::u16string> seen;
  std::vector<std::u16string> notices;
};

TEST_F(ClientCacheWatcher, SaveDeleteSubfolderAndSecondStart) {
  cache_watcher watcher = make_watcher(folder);
  watcher.start();
  watcher.start();  // a started watcher: nothing happens (a second thread would tell everything twice)
  EXPECT_TRUE(watcher.started());
  write_until_told("ready");
  write_file(folder / "report.doc", "v1");
  ASSERT_TRUE(nimbo_test::wait_until([&] { return told(u"report.doc"); }));
  forget();

  // An editor's save: a temporary file, then renamed onto the document.
  write_file(folder / "~report.tmp", "v2");
  fs::rename(folder / "~report.tmp", folder / "report.doc");
  // A deleted file tells nothing.
  fs::remove(folder / "report.doc");
  // A change in a subfolder tells the path below the watched folder.
  write_file(folder / "sub" / "notes.txt", "n");
  EXPECT_EQ(changes_until_marker(),
            (std::vector<std::u16string>{u"~report.tmp", u"report.doc", u"sub/notes.txt", u"marker"}));

  // A subfolder made while watching is watched too.
  fs::create_directory(folder / "new");
  write_until_told("new/probe");
  forget();
  write_file(folder / "new" / "a.txt", "a");
  EXPECT_EQ(changes_until_marker(), (std::vector<std::u16string>{u"new/a.txt", u"marker"}));
  EXPECT_TRUE(notices_told().empty());
}

TEST_F(ClientCacheWatcher, StopEndsTheThreadAndRestartWatchesTheNewFolder) {
  cache_watcher watcher = make_watcher(folder);
  watcher.start();
  write_until_told("ready");
  watcher.stop();
  EXPECT_FALSE(watcher.started());
  watcher.stop();  // stopping a stopped watcher does nothing

  forget();
  write_file(folder / "after_stop.txt", "x");
  fs::create_directory(dir.path() / "other");
  folder = dir.path() / "other";
  watcher.set_folder(folder.u16string());
  watcher.start();
  write_until_told("ready");
  for (const auto& c : changes()) EXPECT_NE(c, u"after_stop.txt");
}

TEST_F(ClientCacheWatcher, MissingFolderIsToldAfterTwoTries) {
  cache_watcher watcher = make_watcher(dir.path() / "missing");
  watcher.set_retry_delay_ms(10);
  watcher.start();
  ASSERT_TRUE(nimbo_test::wait_until([&] { return !notices_told().empty(); }));
  EXPECT_EQ(notices_told(), std::vector<std::u16string>{cache_watcher::WATCH_FAILED_TEXT});
  // The thread has ended on its own; the owner's stop still finds its event.
  watcher.stop();
  EXPECT_FALSE(watcher.started());
}

}  // namespace
