// The updater program itself, run as a user would meet it: copied into an
// install folder with the fixture client, against the fake update service
// over HTTPS.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/named_objects.h"
#include "platform/process.h"
#include "platform/program_info.h"
#include "platform/registry.h"
#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/fake_cloud/fake_update.h"
#include "tests/support/temp_dir.h"
#include "updater/helpers.h"
#include "updater/tests/updater_test_support.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own install folder holding the updater, its platform library and the version
// 1 client, set up to ask a fake service for updates. A test typically offers a package, runs the
// real program as a child process and then judges it from outside: files on disk, the recorded
// version, the list of client starts and the requests the service received.
class UpdaterRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(install_);
    for (const char* f : {"Updater", "libnimbo_platform.so"}) fs::copy_file(fs::path(NIMBO_BIN_DIR) / f, install_ / f);
    fs::copy_file(updater_test::fixture_client(1), install_ / "Nimbo_Oru");
    updater_test::put(install_ / "nimbo_install.ini", "[install]\nupdate_url=" + update_.manifest_url() +
                                                          "\nca_file=" + cloud_.ca_file().string() + "\n");
    updater_test::put(install_ / "readme.txt", "old readme");
  }

  // A package that puts the version 2 client and a readme in place, then
  // runs `more` actions.
  void offer_update(const std::string& method, const std::string& more = {}) {
    // The script names the client the Windows way, with .exe, while the archive and the install
    // folder hold it without; the updater has to match the two.
    const std::string zip = updater_test::make_zip({
        {"info.xml", updater_test::script("", R"(
            <file method="copy" from="$sourcedir$Nimbo_Oru.exe" to="$destdir$Nimbo_Oru.exe" onfail="break"/>
            <file method="copy" from="$sourcedir$readme.txt" to="$destdir$readme.txt" onfail="break"/>)" + more)},
        {"data/Nimbo_Oru", nimbo_test::read_file(updater_test::fixture_client(2)), 0100755},
        {"data/readme.txt", "new readme"},
    });
    package_size_ = zip.size();
    update_.set_package(zip);
    update_.set_manifest(R"(<?xml version="1.0" encoding="UTF-8"?>
<versions latest="2.0.0.0" minvalidversion="0.0.0.1" updatemethod=")" + method + R"(" updatepackage=")" +
                         update_.package_url() + R"(" packagehash=")" + nimbo_test::md5_hex(zip) +
                         R"("><version no="2.0.0.0" pubdate="today"><function description="faster"/></version></versions>)");
  }

  // Runs the updater to its end; its exit code.
  int run_updater() {
    auto child = platform::child_process::spawn({(install_ / "Updater").string()}, install_.string());
    EXPECT_TRUE(child);
    // A fatal ASSERT needs a function that returns void, so a failed start is reported above and
    // ends here with -1.
    if (!child) return -1;
    EXPECT_EQ(child->wait(120000), platform::WAIT_OBJECT_0);
    return child->exit_code();
  }

  std::string installed_client_version() const {
    return updater::GetFileVersionText((install_ / "Nimbo_Oru").string());
  }
  std::optional<std::string> recorded_version() const {
    return platform::reg_get_string(platform::registry_hive::current_user, "Software\\Nimbo_Oru", "Version");
  }
  // Holds after a finished install and after a rolled-back one; a package that is only downloaded
  // stays in place until the next run.
  void expect_no_work_entries() const {
    for (const char* name : {updater::PACKAGE_FILE, updater::UNPACK_FOLDER, updater::BACKUP_FOLDER})
      EXPECT_FALSE(fs::exists(install_ / name)) << name;
  }

  // Members are built in this order and destroyed in reverse: the user, the cloud and the install
  // path need root_, and update_ needs cloud_, so reordering them breaks the setup.
  nimbo_test::temp_dir root_;
  updater_test::private_user user_{root_.path()};
  nimbo_test::fake_cloud cloud_{{root_ / "cloud"}};
  nimbo_test::fake_update_service update_{cloud_};
  const fs::path install_ = root_ / "install";
  size_t package_size_ = 0;
};

TEST_F(UpdaterRun, UpdatesThroughACutDownloadAndStartsTheNewClient) {
  offer_update("mustbeforerun");
  // The manifest answer uses up the first cut without being shortened; the
  // package answer breaks off halfway.
  cloud_.cut_after(package_size_ / 2, 2);
  auto running = platform::child_process::spawn({(install_ / "Nimbo_Oru").string(), "--stay"});
  ASSERT_TRUE(running);
  for (int i = 0; i < 500 && updater_test::client_starts(install_).empty(); ++i) ::usleep(10000);
  // Opened before the updater is launched, so the test already holds the event whenever the signal
  // comes.
  auto event = platform::named_event::open_or_create("NimboSyncUpdateEvent_Flax");
  ASSERT_TRUE(event);

  auto updater = platform::child_process::spawn({(install_ / "Updater").string()}, install_.string());
  ASSERT_TRUE(updater);
  // The event comes as soon as the client is started, before the updater ends.
  EXPECT_EQ(event->wait(60000), platform::WAIT_OBJECT_0);
  // A wait of 0 only polls: a timeout means the updater is still running after the event.
  EXPECT_EQ(updater->wait(0), platform::WAIT_TIMEOUT);
  ASSERT_EQ(updater->wait(60000), platform::WAIT_OBJECT_0);
  EXPECT_EQ(updater->exit_code(), 0);

  EXPECT_EQ(running->wait(5000), platform::WAIT_OBJECT_0);  // the old client was ended
  EXPECT_EQ(installed_client_version(), "2.0.0.0");
  EXPECT_EQ(nimbo_test::read_file(install_ / "readme.txt"), "new readme");
  EXPECT_EQ(updater_test::client_starts(install_), (std::vector<std::string>{"started 1.0.0.0", "started 2.0.0.0"}));
  EXPECT_EQ(recorded_version(), "2.0.0.0");
  // The first request has no range; the second resumes where the answer broke off, so a 1000-byte
  // package would give bytes=500-.
  EXPECT_EQ(updater_test::package_ranges(cloud_),
            (std::vector<std::string>{"", "bytes=" + std::to_string(package_size_ / 2) + "-"}));
  expect_no_work_entries();
}

TEST_F(UpdaterRun, AFailingScriptLeavesTheOldInstallationAndStartsIt) {
  // The added action runs after both copies, so the new client and readme are already in place
  // when it fails and breaks the script; the old ones have to be put back.
  offer_update("mustbeforerun", R"(<killporcess name="not-running.exe" onfail="break"/>)");
  // A failed install still ends with exit code 0, so the code tells nothing about success.
  EXPECT_EQ(run_updater(), 0);
  EXPECT_EQ(installed_client_version(), "1.0.0.0");
  EXPECT_EQ(nimbo_test::read_file(install_ / "readme.txt"), "old readme");
  EXPECT_EQ(updater_test::client_starts(install_), std::vector<std::string>{"started 1.0.0.0"});
  EXPECT_EQ(recorded_version(), std::nullopt);
  expect_no_work_entries();
}

// The two runs share one install folder: the first leaves the package there and starts the old
// client, the second installs from it without another download and starts the new one.
TEST_F(UpdaterRun, AForcedUpdateDownloadsFirstAndInstallsOnTheNextRun) {
  offer_update("mustupdate");
  EXPECT_EQ(run_updater(), 0);
  // Downloaded only: the package waits, the version is not recorded.
  EXPECT_EQ(installed_client_version(), "1.0.0.0");
  EXPECT_TRUE(fs::exists(install_ / updater::PACKAGE_FILE));
  EXPECT_EQ(recorded_version(), std::nullopt);
  EXPECT_EQ(update_.package_requests(), 1);

  EXPECT_EQ(run_updater(), 0);
  EXPECT_EQ(update_.package_requests(), 1);  // the package on disk was used
  EXPECT_EQ(installed_client_version(), "2.0.0.0");
  EXPECT_EQ(recorded_version(), "2.0.0.0");
  EXPECT_EQ(updater_test::client_starts(install_), (std::vector<std::string>{"started 1.0.0.0", "started 2.0.0.0"}));
  expect_no_work_entries();
}

TEST_F(UpdaterRun, APackageThatReplacesTheUpdaterHandsOverToTheBatchRunner) {
  // The "new updater" is a program that is easy to tell apart.
  const std::string new_updater = nimbo_test::read_file(updater_test::fixture_client(2));
  // The script copies the new updater to update.exe_ instead of over the running program; the
  // runner, ~update.bat, later puts it in place as Updater.
  const std::string zip = updater_test::make_zip({
      {"info.xml", updater_test::script(R"(updateself="yes")", R"(
          <file method="copy" from="$sourcedir$Nimbo_Oru.exe" to="$destdir$Nimbo_Oru.exe" onfail="break"/>
          <file method="copy" from="$sourcedir$Updater.exe" to="$destdir$update.exe_" onfail="break"/>)")},
      {"data/Nimbo_Oru", nimbo_test::read_file(updater_test::fixture_client(2)), 0100755},
      {"data/Updater", new_updater, 0100755},
  });
  update_.set_package(zip);
  update_.set_manifest(R"(<versions latest="2.0.0.0" updatemethod="mustbeforerun" updatepackage=")" +
                       update_.package_url() + R"(" packagehash=")" + nimbo_test::md5_hex(zip) + R"("/>)");
  EXPECT_EQ(run_updater(), 0);
  // The runner finishes after the updater has gone.
  for (int i = 0; i < 1000 && fs::exists(install_ / "~update.bat"); ++i) ::usleep(10000);
  EXPECT_FALSE(fs::exists(install_ / "~update.bat"));
  EXPECT_FALSE(fs::exists(install_ / "update.exe_"));
  EXPECT_EQ(nimbo_test::read_file(install_ / "Updater"), new_updater);
  EXPECT_EQ(installed_client_version(), "2.0.0.0");
  EXPECT_EQ(updater_test::client_starts(install_), std::vector<std::string>{"started 2.0.0.0"});
  EXPECT_EQ(recorded_version(), "2.0.0.0");
  expect_no_work_entries();
}

TEST_F(UpdaterRun, ASecondUpdaterLeavesAtOnce) {
  offer_update("mustbeforerun");
  // The test process holds the lock itself, so the updater finds it taken and leaves before it
  // asks for a manifest or starts a client.
  auto first = platform::instance_lock::acquire("nimboupdate_flax.exe");
  ASSERT_TRUE(first);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_updater(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(update_.manifest_requests(), 0);
  EXPECT_TRUE(updater_test::client_starts(install_).empty());
}

TEST_F(UpdaterRun, WithoutAnUpdateAddressTheClientStillStarts) {
  // Replaces the file written by SetUp with a plain http address and no ca_file. No manifest
  // request reaches the service, but the installed client is started all the same.
  updater_test::put(install_ / "nimbo_install.ini", "[install]\nupdate_url=http://plain/nimboupdate_flax.xml\n");
  EXPECT_EQ(run_updater(), 0);
  EXPECT_EQ(updater_test::client_starts(install_), std::vector<std::string>{"started 1.0.0.0"});
  EXPECT_EQ(update_.manifest_requests(), 0);
}

TEST_F(UpdaterRun, ACrashLeavesADumpBesideTheUpdater) {
  auto updater = platform::child_process::spawn({(install_ / "Updater").string()}, install_.string());
  ASSERT_TRUE(updater);
  // It pauses after starting the client: crash it there.
  for (int i = 0; i < 3000 && updater_test::client_starts(install_).empty(); ++i) ::usleep(10000);
  ASSERT_FALSE(updater_test::client_starts(install_).empty());
  ASSERT_EQ(::kill(updater->pid(), SIGSEGV), 0);
  ASSERT_EQ(updater->wait(60000), platform::WAIT_OBJECT_0);
  // The shell's convention for death by a signal: on Linux 128 + 11 = 139.
  EXPECT_EQ(updater->exit_code(), 128 + SIGSEGV);
  std::vector<fs::path> dumps;
  // Iterating a missing folder would throw; with this check its absence shows up as a count of 0
  // in the next assertion.
  if (fs::is_directory(install_ / "Crash"))
    for (const auto& e : fs::directory_iterator(install_ / "Crash")) dumps.push_back(e.path());
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_TRUE(dumps[0].filename().string().starts_with("Updater_crash_")) << dumps[0];
  const std::string dump = nimbo_test::read_file(dumps[0]);
  // 0xC0000005 is the Windows code for an access violation, which the dump gives for SIGSEGV.
  EXPECT_TRUE(dump.starts_with("nimbo crash dump 1\ncode: 0xC0000005\n")) << dump;
}

}  // namespace
