/*
 * Drives the download dialog's controller with no real window or download: scripted workers play
 * the download and the install, and a recording view keeps what would be shown. A test fills in a
 * job, sets the worker callbacks, then lets the dialog run over a temporary install folder.
 * Reports from a callback pass through the dialog, which turns them into its state and picture and
 * hands those to the view. Callbacks also play the user, sending or posting window commands in the
 * middle of the work. Most checks on logs, files and results wait until the run has returned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/temp_dir.h"
#include "updater/download_dialog.h"
#include "updater/helpers.h"
#include "updater/tests/scripted_workers.h"
#include "updater/tests/updater_test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace updater;

using updater_test::scripted_workers;

// Nothing here is locked, so the tests read the log, the fractions and the last picture only after
// the run is over.
class recording_view : public download_view {
 public:
  void show() override { log.push_back("show"); }
  void paint(const dialog_picture& p) override {
    // Repaints at an unchanged percentage fold into one entry: 0, 0, 20, 20 is kept as 0, 20. The
    // picture itself is stored below on every call, as its other fields may have changed.
    if (fractions.empty() || fractions.back() != p.percent) fractions.push_back(p.percent);
    last = p;
  }
  void hide_to_tray() override { log.push_back("tray"); }
  void show_from_tray() override { log.push_back("shown again"); }
  void close() override { log.push_back("close"); }
  std::vector<std::string> log;
  std::vector<int> fractions;
  dialog_picture last;
};

class UpdaterDialog : public ::testing::Test {
 protected:
  // The hash belongs to the text "valid package", so a test that puts exactly these bytes at
  // package() has a package the dialog accepts without downloading.
  UpdateJob job(int mode) {
    UpdateJob j;
    j.mode = mode;
    j.version = "2.0.0.0";
    j.package_url = "https://u/p.zip";
    j.package_hash = nimbo_test::md5_hex("valid package");
    return j;
  }
  // Ends in "/" because file and folder names are appended to it directly.
  std::string install() const { return dir_.str() + "/"; }
  std::string package() const { return install() + PACKAGE_FILE; }

  nimbo_test::temp_dir dir_;
  scripted_workers workers_;
  recording_view view_;
};

TEST_F(UpdaterDialog, DownloadThenInstallFillsTheBar) {
  // The callbacks need the dialog, which is built after them. The pointer is set before run()
  // starts the work, so it is not null by the time they use it.
  CDownloadDialog* d = nullptr;
  std::vector<int> percents;  // the bar after each report, which waits until handled
  workers_.on_download = [&](const ProgressCallback& report, const std::atomic<bool>&) {
    for (int p : {0, 50, 100}) {
      report(DOWNLOAD_PROGRESS, p);
      percents.push_back(d->picture().percent);
    }
    report(REQUEST_OK, 0);
    report(DOWNLOAD_COMPLETE, 0);
  };
  workers_.on_install = [&](const UnzipProgress& unpack, const std::function<void(bool)>& done,
                            const std::atomic<bool>&) {
    for (int p : {50, 100}) {
      // Unpacking covers the 30 points above the download's 40: a report of 50 gives 40 + 15 = 55,
      // and 100 gives 70.
      unpack(p);
      percents.push_back(d->picture().percent);
    }
    // The step to 100 follows from this call, after the last reading above, so it shows up in the
    // view's fractions but not in percents.
    done(true);
  };
  CDownloadDialog dialog(job(UPDATE_BEFORE_RUN), package(), workers_, &view_, install());
  d = &dialog;
  EXPECT_EQ(dialog.run(true), 1);
  EXPECT_TRUE(dialog.installed());
  EXPECT_EQ(dialog.state(), STATE_SUCCEEDED);
  EXPECT_EQ(workers_.log, (std::vector<std::string>{"download https://u/p.zip", "install 2.0.0.0"}));
  // Download to 40 %, unpacking to 70 %, then full.
  EXPECT_EQ(percents, (std::vector<int>{0, 20, 40, 55, 70}));
  EXPECT_EQ(view_.fractions.front(), 0);
  EXPECT_EQ(view_.fractions.back(), 100);
  EXPECT_EQ(view_.log, (std::vector<std::string>{"show", "close"}));
}

// UPDATE_FORCED does one half of the work per run, and a valid package on disk decides which.
// UPDATE_BEFORE_RUN goes on from the download to the install, while UPDATE_NONE ends with the
// download. A failure in either half gives 0.
TEST_F(UpdaterDialog, EndingsByModeAndOutcome) {
  struct row {
    const char* name;
    int mode;
    bool valid_package_on_disk;
    bool download_ok;
    bool install_ok;
    int result;
    std::vector<std::string> work;
  };
  const row rows[] = {
      {"manifest fetched", UPDATE_NONE, false, true, true, 1, {"download https://u/p.zip"}},
      {"manifest not fetched", UPDATE_NONE, false, false, true, 0, {"download https://u/p.zip"}},
      {"forced: download only", UPDATE_FORCED, false, true, true, 1, {"download https://u/p.zip"}},
      {"forced with a valid package: install only", UPDATE_FORCED, true, true, true, 1, {"install 2.0.0.0"}},
      {"install fails", UPDATE_BEFORE_RUN, false, true, false, 0, {"download https://u/p.zip", "install 2.0.0.0"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A package left by the row before would turn a download row into an install row; removing a
    // file that is not there is no error.
    fs::remove(package());
    if (r.valid_package_on_disk) updater_test::put(package(), "valid package");
    // New workers per row start with an empty log. The view is shared on purpose, so the check
    // after the loop covers all rows.
    scripted_workers workers;
    workers.on_download = [&](const ProgressCallback& report, const std::atomic<bool>&) {
      report(r.download_ok ? DOWNLOAD_COMPLETE : DOWNLOAD_FAILED, 0);
    };
    workers.on_install = [&](const UnzipProgress&, const std::function<void(bool)>& done, const std::atomic<bool>&) {
      done(r.install_ok);
    };
    bool installed = false;
    EXPECT_EQ(RunDownloadDialog(job(r.mode), package(), false, workers, &view_, install(), &installed), r.result);
    // A result of 1 alone does not mean installed: "forced: download only" succeeds, but its last
    // work is a download, so the flag must stay false.
    EXPECT_EQ(installed, r.result == 1 && workers.log.back().starts_with("install"));
    EXPECT_EQ(workers.log, r.work);
  }
  EXPECT_TRUE(view_.log.empty());  // hidden runs show nothing
}

TEST_F(UpdaterDialog, CloseAskFirstAndTheTrayKeepTheWorkGoing) {
  CDownloadDialog* d = nullptr;
  std::atomic<int> step{0};
  workers_.on_download = [&](const ProgressCallback& report, const std::atomic<bool>&) {
    report(DOWNLOAD_PROGRESS, 10);
    // send() returns once the dialog has handled the command, which is why the picture can be
    // checked on the next line.
    d->send(WM_COMMAND, ID_CLOSE);
    EXPECT_TRUE(d->picture().confirming);
    EXPECT_TRUE(d->picture().confirm_buttons);
    EXPECT_FALSE(d->picture().background_button);
    d->send(WM_COMMAND, ID_CONFIRM_CANCEL);
    EXPECT_FALSE(d->picture().confirming);
    d->send(WM_COMMAND, ID_BACKGROUND);
    d->send(WM_TRAY_NOTIFY, 0, WM_LBUTTONDOWN);
    d->send(WM_TRAY_NOTIFY, 0, 0x200);  // a mouse move does nothing
    report(DOWNLOAD_PROGRESS, 100);
    step = 1;  // before the last report: the run may end as soon as it is read
    report(DOWNLOAD_COMPLETE, 0);
  };
  workers_.on_install = [](const UnzipProgress&, const std::function<void(bool)>& done, const std::atomic<bool>&) {
    done(true);
  };
  CDownloadDialog dialog(job(UPDATE_BEFORE_RUN), package(), workers_, &view_, install());
  d = &dialog;
  EXPECT_EQ(dialog.run(true), 1);
  EXPECT_EQ(step, 1);
  // The flag stays set after the window is shown again: it follows the tray icon, which remains,
  // and not whether the window is hidden.
  EXPECT_TRUE(view_.last.in_tray);
  EXPECT_EQ(view_.log, (std::vector<std::string>{"show", "tray", "shown again", "close"}));
}

TEST_F(UpdaterDialog, ConfirmedCancelDuringTheInstallPutsTheBackupBack) {
  // The state of an install broken off halfway: a new file in place, the old one in the backup,
  // the unpacked files and the package still there. The valid package makes the forced run start
  // with the install.
  updater_test::put(install() + "a.txt", "half-installed");
  updater_test::put(install() + BACKUP_FOLDER + "/a.txt", "old a");
  updater_test::put(install() + UNPACK_FOLDER + "/info.xml", "<info/>");
  updater_test::put(package(), "valid package");
  CDownloadDialog* d = nullptr;
  workers_.on_install = [&](const UnzipProgress& unpack, const std::function<void(bool)>& done,
                            const std::atomic<bool>& stop) {
    unpack(50);
    // Posted rather than sent, so the worker reaches its loop without waiting for an answer. The
    // first command opens the confirmation that the second accepts.
    d->post(WM_COMMAND, ID_CLOSE);
    d->post(WM_COMMAND, ID_CONFIRM_OK);
    // Reports after the cancel are dropped, and the stop is seen.
    while (!stop) unpack(60);
    done(false);
  };
  CDownloadDialog dialog(job(UPDATE_FORCED), package(), workers_, &view_, install());
  d = &dialog;
  EXPECT_EQ(dialog.run(false), 0);
  EXPECT_EQ(dialog.state(), STATE_FAILED);
  EXPECT_EQ(workers_.log, (std::vector<std::string>{"install 2.0.0.0", "install stopped"}));
  EXPECT_EQ(nimbo_test::read_file(install() + "a.txt"), "old a");
  EXPECT_FALSE(fs::exists(install() + BACKUP_FOLDER));
  EXPECT_FALSE(fs::exists(install() + UNPACK_FOLDER));
  EXPECT_FALSE(fs::exists(package()));
}

TEST_F(UpdaterDialog, CancelDuringTheDownloadWritesNoPackage) {
  CDownloadDialog* d = nullptr;
  workers_.on_download = [&](const ProgressCallback& report, const std::atomic<bool>& stop) {
    report(DOWNLOAD_PROGRESS, 30);
    // Unlike ID_CLOSE, this command cancels without asking, so one message is enough to raise the
    // stop flag.
    d->post(WM_COMMAND, IDCANCEL);
    while (!stop) report(DOWNLOAD_PROGRESS, 31);
    report(DOWNLOAD_FAILED, 0);
  };
  CDownloadDialog dialog(job(UPDATE_BEFORE_RUN), package(), workers_, &view_, install());
  d = &dialog;
  EXPECT_EQ(dialog.run(true), 0);
  EXPECT_FALSE(fs::exists(package()));
  EXPECT_EQ(workers_.log, std::vector<std::string>{"download https://u/p.zip"});
}

}  // namespace
