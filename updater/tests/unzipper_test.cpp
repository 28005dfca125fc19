#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "tests/support/temp_dir.h"
#include "updater/tests/updater_test_support.h"
#include "updater/unzipper.h"

namespace {

namespace fs = std::filesystem;
using updater_test::zip_entry;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode;
}

TEST(UpdaterUnzip, WritesEntriesWithFoldersTimesAndPermissionBits) {
  nimbo_test::temp_dir dir;
  const fs::path zip = dir / "p.zip";
  zip_entry late_folder_file{"data/sub/a.txt", "alpha"};
  zip_entry program{"data/Nimbo_Oru", "#!", 0104755};  // set-uid is dropped
  zip_entry link{"data/link", "/etc/passwd", 0120777};  // a link becomes a file with its text
  zip_entry dos_readonly{"readonly.txt", "r", 0, 0x01};
  updater_test::put(zip, updater_test::make_zip({
                                  {"info.xml", "<info/>"},
                                  late_folder_file,
                                  {"data/sub/", "", 040755},
                                  {"empty/", "", 040755},
                                  program,
                                  link,
                                  dos_readonly,
                              }));
  std::vector<int> progress;
  const fs::path out = dir / "out";
  ASSERT_TRUE(updater::CUnzipper::Unzip(zip.string(), out.string(), false, [&](int p) { progress.push_back(p); }));
  EXPECT_EQ(progress, (std::vector<int>{14, 28, 42, 57, 71, 85, 100}));
  EXPECT_EQ(nimbo_test::read_file(out / "data/sub/a.txt"), "alpha");
  EXPECT_TRUE(fs::is_directory(out / "empty"));
  EXPECT_EQ(mode_of(out / "data/Nimbo_Oru") & 07777, 0755u);
  EXPECT_TRUE(S_ISREG(mode_of(out / "data/link")));
  EXPECT_EQ(nimbo_test::read_file(out / "data/link"), "/etc/passwd");
  EXPECT_EQ(mode_of(out / "readonly.txt") & 0777, 0444u);
  // The stored local time: 2013-06-15 10:20:30.
  struct tm t {};
  t.tm_year = 113, t.tm_mon = 5, t.tm_mday = 15, t.tm_hour = 10, t.tm_min = 20, t.tm_sec = 30, t.tm_isdst = -1;
  struct stat st {};
  ::stat((out / "data/sub/a.txt").c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, std::mktime(&t));

  // Only the names, when stored paths are ignored.
  ASSERT_TRUE(updater::CUnzipper::Unzip(zip.string(), (dir / "flat").string(), true));
  EXPECT_EQ(nimbo_test::read_file(dir / "flat/a.txt"), "alpha");
}

TEST(UpdaterUnzip, RefusesEntriesThatLeaveTheFolder) {
  struct row {
    const char* name;
  };
  const row rows[] = {{"../x"}, {"/etc/x"}, {"a/../../x"}, {"\\x"}, {"..\\x"}, {"C:/x"}, {"c:x"}, {"a/.."}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    nimbo_test::temp_dir dir;
    const fs::path zip = dir / "p.zip";
    updater_test::put(zip, updater_test::make_zip({{"ok.txt", "fine"}, {r.name, "bad"}}));
    const fs::path out = dir / "deep/out";
    EXPECT_FALSE(updater::CUnzipper::Unzip(zip.string(), out.string(), false));
    EXPECT_FALSE(fs::exists(dir / "deep/x"));
    EXPECT_FALSE(fs::exists(dir / "x"));
  }
  // Nothing is written through a link that lies in the output folder.
  nimbo_test::temp_dir dir;
  const fs::path out = dir / "out";
  fs::create_directories(out);
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", out / "data");
  fs::create_symlink(dir / "elsewhere/target", out / "file");
  for (const char* name : {"data/x", "file"}) {
    updater_test::put(dir / "p.zip", updater_test::make_zip({{name, "bad"}}));
    EXPECT_FALSE(updater::CUnzipper::Unzip((dir / "p.zip").string(), out.string(), false)) << name;
  }
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST(UpdaterUnzip, AnEmptyOrBrokenArchiveFails) {
  nimbo_test::temp_dir dir;
  updater_test::put(dir / "empty.zip", updater_test::make_zip({}));
  EXPECT_FALSE(updater::CUnzipper::Unzip((dir / "empty.zip").string(), (dir / "out").string(), false));
  std::string zip = updater_test::make_zip({{"a.txt", std::string(5000, 'a')}});
  updater_test::put(dir / "cut.zip", zip.substr(0, zip.size() / 2));
  EXPECT_FALSE(updater::CUnzipper::Unzip((dir / "cut.zip").string(), (dir / "out2").string(), false));
  EXPECT_FALSE(updater::CUnzipper::Unzip((dir / "missing.zip").string(), (dir / "out3").string(), false));
}

}  // namespace
