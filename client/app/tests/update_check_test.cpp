// The start-up's update check against the fake update service over HTTPS:
// the updater's refresh (newer, verified, moved into place; a wrong digest,
// an older offer, no installed updater, plain http), the manifest's decision
// as the updater reads it, and the updater's start.
#include "client/app/update_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "client/base/support.h"
#include "platform/program_info.h"
#include "platform/text.h"
#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/fake_cloud/fake_update.h"
#include "tests/support/hex_digest.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"
#include "tests/support/wait.h"
#include "updater/update_job.h"

namespace {

namespace fs = std::filesystem;
using namespace client;

std::string version_of(const fs::path& program) {
  return platform::utf16_to_utf8(get_own_file_version(platform::utf8_to_utf16(program.string())));
}

// The descriptor's MD5 field is filled with this SHA-1 in upper case, the one spelling the check
// accepts: the same digest in lower case is refused. The cast to unsigned char keeps toupper
// defined for every char value.
std::string upper_sha1(const std::string& bytes) {
  std::string hex = nimbo_test::sha1_hex(bytes);
  for (char& c : hex) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return hex;
}

// Each test gets its own install folder, user folders and fake service. The checks take no folder
// argument, so they find the installed programs through the program directory that the constructor
// sets.
class UpdateCheck : public ::testing::Test {
 protected:
  UpdateCheck() : install(root / "install") {
    if (const char* t = getenv("TMPDIR")) old_tmpdir = t;
    nimbo_test::use_private_user_folders(root.path());
    fs::create_directories(root / "tmp");
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
    fs::create_directories(install);
    platform::set_program_directory(install.string());
  }
  ~UpdateCheck() override {
    platform::set_program_directory("");
    if (old_tmpdir.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", old_tmpdir.c_str(), 1);
  }

  // Pairs the HTTPS base address with the CA file of the fake cloud. Both are needed: with an
  // empty CA file the same download ends in 99.
  update_source source() const { return {update.base_url(), cloud.ca_file().string()}; }
  // Overwriting matters because a test may install over a program it left there, as the manifest
  // test does after its last row; without the option copy_file would throw.
  void install_program(const char* from, const char* as) {
    fs::copy_file(from, install / as, fs::copy_options::overwrite_existing);
  }

  std::string old_tmpdir;
  // Declaration order counts here: install and cloud are built from root, and update from cloud,
  // so each must come after what it uses. Destruction runs the other way round, with the folder
  // going last.
  nimbo_test::temp_dir root;
  fs::path install;
  nimbo_test::fake_cloud cloud{{root / "cloud"}};
  nimbo_test::fake_update_service update{cloud};
};

TEST_F(UpdateCheck, RefreshesTheUpdaterOnlyWithANewerVerifiedOffer) {
  const std::string offered = nimbo_test::read_file(FIXTURE_PROGRAM_V2);
  struct row {
    const char* name;
    bool installed;          // an updater with a stated version is there
    std::string descriptor;  // empty: none on the server
    bool plain_http;
    // 1 means a verified updater is waiting in Temp for replace_updater; 0 means there is nothing
    // to move into place.
    int expected;
    // The digest can only be judged once the bytes are here, so the rows with a wrong digest still
    // download. An offer that is not newer, a missing updater or plain http stops before that
    // request.
    bool fetches_updater;
  } rows[] = {
      {"newer and verified", true, "[UpDateEXE]\nVER=2.0.0.0\nMD5=" + upper_sha1(offered) + "\n", false, 1, true},
      {"digest differs", true, "[UpDateEXE]\nVER=2.0.0.0\nMD5=" + upper_sha1(offered + "x") + "\n", false, 0, true},
      {"lower-case digest", true, "[UpDateEXE]\nVER=2.0.0.0\nMD5=" + nimbo_test::sha1_hex(offered) + "\n", false, 0,
       true},
      {"not newer", true, "[UpDateEXE]\nVER=1.0.0.0\nMD5=" + upper_sha1(offered) + "\n", false, 0, false},
      {"no version offered", true, "[UpDateEXE]\nMD5=" + upper_sha1(offered) + "\n", false, 0, false},
      {"no updater installed", false, "[UpDateEXE]\nVER=2.0.0.0\nMD5=" + upper_sha1(offered) + "\n", false, 0, false},
      {"no descriptor", true, "", false, 0, false},
      {"plain http", true, "[UpDateEXE]\nVER=2.0.0.0\nMD5=" + upper_sha1(offered) + "\n", true, 0, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Results of the previous row must not leak in: a leftover Temp/Updater would fail the later
    // check that refused rows leave none.
    fs::remove_all(install / "Temp");
    fs::remove(install / "Updater");
    if (r.installed) install_program(FIXTURE_PROGRAM_V1, "Updater");
    if (!r.descriptor.empty()) update.set_updater_descriptor(r.descriptor);
    update.set_updater(offered);
    // The service's counters run on across rows, so each row compares the difference from its own
    // starting point.
    const int descriptors_before = update.descriptor_requests();
    const int updaters_before = update.updater_requests();
    update_source s = source();
    if (r.plain_http) s.base = update.plain_base_url();

    EXPECT_EQ(check_updater_update(s), r.expected);
    EXPECT_EQ(update.updater_requests() - updaters_before, r.fetches_updater ? 1 : 0);
    // Plain http is turned down before any request, so even the small descriptor is not asked for.
    if (r.plain_http) {
      EXPECT_EQ(update.descriptor_requests(), descriptors_before);
    }
    if (r.expected == 1) {
      // Must follow a check that returned 1, as it moves the file which that check left in Temp.
      EXPECT_EQ(replace_updater(), 1);
      EXPECT_EQ(version_of(install / "Updater"), "2.0.0.0");
      struct stat st {};
      ASSERT_EQ(::stat((install / "Updater").c_str(), &st), 0);
      // A downloaded file is not executable by itself; without the owner's execute bit the
      // replaced updater could not be started.
      EXPECT_TRUE(st.st_mode & S_IXUSR);
    } else if (r.installed) {
      EXPECT_EQ(version_of(install / "Updater"), "1.0.0.0");
    }
    // A refused download is never left where it could be taken later.
    if (r.expected == 0) {
      EXPECT_FALSE(fs::exists(install / "Temp" / "Updater"));
    }
    if (fs::exists(install / "Temp")) {
      struct stat st {};
      ASSERT_EQ(::stat((install / "Temp").c_str(), &st), 0);
      // The mask 077 picks the group and other bits: mode 0700 gives 0 and passes, while 0755
      // would give 055 and fail. Only the owner may reach a download that waits to be moved.
      EXPECT_EQ(st.st_mode & 077, 0u);
    }
    // Puts the service back to offering no descriptor, which the "no descriptor" row relies on
    // because it sets nothing itself.
    update.set_updater_descriptor("");
  }
}

TEST_F(UpdateCheck, DecidesAsTheUpdaterReadsTheManifest) {
  struct row {
    const char* name;
    const char* installed;  // the client program's stated version; null: none
    std::string manifest;
    int expected;
  } rows[] = {
      {"same version", FIXTURE_PROGRAM_V1, R"(<versions latest="1.0.0.0" minvalidversion="0.1" updatemethod="mustupdate"/>)",
       2},
      {"newer installed", FIXTURE_PROGRAM_V2, R"(<versions latest="1.9.99.99" updatemethod="mustupdate"/>)", 2},
      {"manual", FIXTURE_PROGRAM_V1, R"(<versions latest="1.0.3.0" minvalidversion="0.0.1.0" updatemethod="manual"/>)", 3},
      {"trimmed and any case", FIXTURE_PROGRAM_V1,
       R"(<versions latest="1.0.3.0" minvalidversion="0.0.1.0" updatemethod=" MustUpdate "/>)", 1},
      {"before use", FIXTURE_PROGRAM_V1,
       R"(<versions latest="1.0.3.0" minvalidversion="0.0.1.0" updatemethod="mustbeforerun"/>)", 0},
      {"unknown method means manual", FIXTURE_PROGRAM_V1,
       R"(<versions latest="1.0.3.0" minvalidversion="0.0.1.0" updatemethod="later"/>)", 3},
      {"at the minimum", FIXTURE_PROGRAM_V1,
       R"(<versions latest="1.0.3.0" minvalidversion="1.0.0.0" updatemethod="manual"/>)", 1},
      {"no program counts as 0.0.0.0", nullptr,
       R"(<versions latest="1.0.3.0" minvalidversion="0.0.0.1" updatemethod="manual"/>)", 1},
      {"an entry for the installed version", FIXTURE_PROGRAM_V1,
       R"(<versions latest="1.0.3.0" minvalidversion="1.0.0.0" updatemethod="manual">)"
       R"(<version no="1.0.0.0" updatepackage="https://x/delta.zip" packagehash="00" updatemethod="mustbeforerun"/>)"
       R"(</versions>)",
       0},
      {"no versions element", FIXTURE_PROGRAM_V1, R"(<other latest="9.0.0.0"/>)", 2},
      {"not xml", FIXTURE_PROGRAM_V1, "latest=9.0.0.0", 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The row with a null program needs the file gone, otherwise the previous row's copy would
    // supply a version.
    fs::remove(install / "Nimbo_Oru");
    if (r.installed) install_program(r.installed, "Nimbo_Oru");
    update.set_manifest(r.manifest);
    std::u16string description, latest;
    EXPECT_EQ(check_client_update(source(), description, latest), r.expected);
  }
  // The notes for the popup: the latest version, then the newer entries.
  install_program(FIXTURE_PROGRAM_V1, "Nimbo_Oru");
  update.set_manifest(R"(<?xml version="1.0" encoding="UTF-8"?>)"
                      R"(<versions latest="1.0.3.0" updatemethod="manual">)"
                      R"(<version no="1.0.3.0" pubdate="2024-05-01"><function method="add" description="新功能"/>)"
                      R"(<function method="remove" description="old"/></version>)"
                      R"(<version no="1.0.0.0"/><version no="0.9.0.0" pubdate="x"/></versions>)");
  std::u16string description, latest;
  EXPECT_EQ(check_client_update(source(), description, latest), 3);
  EXPECT_EQ(latest, u"1.0.3.0");
  EXPECT_EQ(description, u"当前最新版本是1.0.3.0\r\n\r\n    版本1.0.3.0  发布日期2024-05-01\r\n         + 新功能\r\n"
                         u"         - old\r\n\r\n");
  // The downloaded manifest does not stay.
  EXPECT_FALSE(fs::exists(root / "tmp" / ("nimbo-" + std::to_string(geteuid())) / "nimboupdate_flax.xml"));
}

// The download returns the HTTP status when the server answered, even for 404, and 99 when the
// connection was refused on this side.
TEST_F(UpdateCheck, DownloadsOnlyOverCheckedHttps) {
  update.set_updater_descriptor("[UpDateEXE]\nVER=1\n");
  const std::string target = (root / "got.ini").string();
  EXPECT_EQ(http_download_file(update.base_url() + "UpdateExeVer_flax.ini", target, cloud.ca_file().string()), 200);
  EXPECT_EQ(nimbo_test::read_file(target), "[UpDateEXE]\nVER=1\n");
  EXPECT_EQ(http_download_file(update.base_url() + "missing.ini", (root / "missing").string(), cloud.ca_file().string()),
            404);
  // Taken after the one good fetch. The count must stay here through all three refusals, which
  // shows that they end before a request reaches the service, not after its answer.
  const int before = update.descriptor_requests();
  EXPECT_EQ(http_download_file(update.plain_base_url() + "UpdateExeVer_flax.ini", (root / "plain").string(),
                               cloud.ca_file().string()),
            99);
  EXPECT_EQ(update.descriptor_requests(), before);
  // A certificate that chains to no trusted CA is refused.
  EXPECT_EQ(http_download_file(update.base_url() + "UpdateExeVer_flax.ini", (root / "untrusted").string(), ""), 99);
  EXPECT_EQ(update.descriptor_requests(), before);
  // The host must be one the certificate names.
  const uint16_t other = cloud.add_https_listener({"other.test"});
  EXPECT_EQ(http_download_file("https://127.0.0.1:" + std::to_string(other) + "/update/UpdateExeVer_flax.ini",
                               (root / "other").string(), cloud.ca_file().string()),
            99);
  EXPECT_EQ(update.descriptor_requests(), before);
}

TEST_F(UpdateCheck, UpdateProcStartsTheUpdaterOnlyForAnUpdateDueBeforeUseOrForced) {
  // The stand-in updater appends a line beside itself at each start.
  install_program(FIXTURE_PROGRAM_V1, "Updater");
  install_program(FIXTURE_PROGRAM_V1, "Nimbo_Oru");
  const fs::path started = install / "client_started.log";
  // Counts line ends in the log. The file does not exist until the first start, and that reads as
  // 0.
  auto starts = [&] {
    std::error_code ec;
    if (!fs::exists(started, ec)) return 0;
    const std::string text = nimbo_test::read_file(started);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  struct row {
    const char* name;
    const char* method;
    bool starts_updater;
  } rows[] = {
      // A manual update is the user's to start, from the update popup.
      {"manual", "manual", false},
      {"before use", "mustbeforerun", true},
      {"forced", "mustupdate", true},
      {"unknown method reads as manual", "later", false},
  };
  // The log is not cleared between rows, so this is a running total: 0 after manual, 1 after
  // before use, 2 after forced and still 2 after the unknown method.
  int expected = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Written anew for each row to show that UpdateProc removes a descriptor lying in the install
    // folder whether or not it starts the updater.
    nimbo_test::write_file(install / "UpdateExeVer_flax.ini", "[UpDateEXE]\nVER=0.1\n");
    update.set_manifest(std::string(R"(<versions latest="1.0.3.0" minvalidversion="0.0.1.0" updatemethod=")") +
                        r.method + "\"/>");
    std::u16string description, latest;
    // Confirms the verdict first, so that a wrong start below points to UpdateProc and not to the
    // manifest's reading.
    ASSERT_EQ(check_client_update(source(), description, latest) == updater::UPDATE_MANUAL, !r.starts_updater);
    UpdateProc(source());
    EXPECT_FALSE(fs::exists(install / "UpdateExeVer_flax.ini"));
    if (r.starts_updater) ++expected;
    // A start shows as its line; a start that should not have been would
    // have written its line by the time the next expected one is there.
    EXPECT_TRUE(nimbo_test::wait_until([&] { return starts() >= expected; }, std::chrono::seconds(10)));
  }
  // The last row expects no start, so its wait returns at once with the total already at 2. The
  // pause gives an unwanted late start time to write its line before the final count.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(starts(), 2);

  // Without update_url nothing is fetched.
  const int before = update.descriptor_requests();
  UpdateProc(update_source{});
  EXPECT_EQ(update.descriptor_requests(), before);
}

TEST(UpdateCheckVersion, FoldsFourPartsByHundreds) {
  EXPECT_EQ(version_to_number(u"1.2.3.4"), 1020304u);
  EXPECT_EQ(version_to_number(u"1.2"), 1020000u);
  EXPECT_EQ(version_to_number(u"1.2.100.0"), version_to_number(u"1.3.0.0"));
  EXPECT_EQ(version_to_number(u""), 0u);
}

}  // namespace
