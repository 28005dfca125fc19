#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/clock.h"
#include "platform/positional_writer.h"
#include "platform/registry.h"
#include "platform/win_error.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::registry_hive;

TEST(Registry, KeysValuesAndTrees) {
  nimbo_test::temp_dir home;
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  const auto hkcu = registry_hive::current_user;
  EXPECT_EQ(platform::registry_folder(), (home.path() / "nimbo_registry").string());
  EXPECT_FALSE(platform::reg_key_exists(hkcu, "Software\\NimboOru"));
  EXPECT_EQ(platform::reg_set_string(hkcu, "Software\\NimboOru", "DownloadPath", "/home/u/下载\tx\n%y"), 0u);
  EXPECT_EQ(platform::reg_set_dword(hkcu, "software\\nimboORU", "Version", 0xFFFFFFFFu), 0u);
  EXPECT_EQ(platform::reg_set_string(hkcu, "Software\\NimboOru\\Sub\\Deeper", "", "default"), 0u);
  // Names match without regard to case and keep the case they were made with.
  EXPECT_EQ(platform::reg_get_string(hkcu, "SOFTWARE\\nimbooru", "downloadpath"), "/home/u/下载\tx\n%y");
  EXPECT_EQ(platform::reg_get_dword(hkcu, "Software\\NimboOru", "VERSION"), 0xFFFFFFFFu);
  EXPECT_EQ(platform::reg_get_dword(hkcu, "Software\\NimboOru", "DownloadPath"), std::nullopt);
  EXPECT_EQ(platform::reg_enum_keys(hkcu, "Software"), std::vector<std::string>{"NimboOru"});
  auto values = platform::reg_enum_values(hkcu, "Software\\NimboOru");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].name, "DownloadPath");
  EXPECT_EQ(values[1].type, platform::REG_DWORD);
  // The other hive is a separate file.
  EXPECT_FALSE(platform::reg_key_exists(registry_hive::local_machine, "Software\\NimboOru"));
  EXPECT_NE(nimbo_test::read_file(platform::registry_hive_file(hkcu)).find("NimboOru"), std::string::npos);

  EXPECT_EQ(platform::reg_delete_value(hkcu, "Software\\NimboOru", "Version"), 0u);
  EXPECT_EQ(platform::reg_delete_value(hkcu, "Software\\NimboOru", "Version"), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(platform::reg_delete_tree(hkcu, "Software\\NimboOru\\Sub"), 0u);
  EXPECT_EQ(platform::reg_delete_tree(hkcu, "Software\\NimboOru\\Sub"), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(platform::reg_key_exists(hkcu, "Software\\NimboOru"));
  EXPECT_TRUE(platform::reg_enum_keys(hkcu, "Software\\NimboOru").empty());
  EXPECT_EQ(platform::reg_create_key(hkcu, "Software\\Empty"), 0u);
  EXPECT_TRUE(platform::reg_key_exists(hkcu, "Software\\Empty"));
  // No temporary files stay behind.
  for (const auto& e : fs::directory_iterator(platform::registry_folder()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
}

TEST(Registry, UnreadableFolderFailsWrites) {
  nimbo_test::temp_dir home;
  std::ofstream(home.path() / "file") << "x";
  setenv("XDG_CONFIG_HOME", (home.path() / "file").c_str(), 1);
  EXPECT_NE(platform::reg_set_string(registry_hive::current_user, "A", "b", "c"), 0u);
  EXPECT_EQ(platform::reg_get_string(registry_hive::current_user, "A", "b"), std::nullopt);
}

TEST(Registry, AHiveFileItCannotReadIsNeverReplaced) {
  nimbo_test::temp_dir home;
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  const auto hkcu = registry_hive::current_user;
  fs::create_directories(platform::registry_folder());
  const std::string file = platform::registry_hive_file(hkcu);
  const std::string foreign = "something else\nkey\tSoftware\n";
  std::ofstream(file, std::ios::binary) << foreign;
  EXPECT_EQ(platform::reg_set_string(hkcu, "Software\\NimboOru", "CachePath", "/c"), platform::ERROR_BADDB);
  EXPECT_EQ(platform::reg_delete_tree(hkcu, "Software"), platform::ERROR_BADDB);
  EXPECT_EQ(nimbo_test::read_file(file), foreign);
  // An empty file is an empty hive.
  std::ofstream(file, std::ios::binary | std::ios::trunc).flush();
  EXPECT_EQ(platform::reg_set_string(hkcu, "Software\\NimboOru", "CachePath", "/c"), 0u);
  EXPECT_EQ(platform::reg_get_string(hkcu, "Software\\NimboOru", "CachePath").value_or(""), "/c");
}

TEST(RenameNoReplace, RefusesAnExistingTarget) {
  nimbo_test::temp_dir dir;
  std::ofstream(dir.path() / "a") << "A";
  std::ofstream(dir.path() / "b") << "B";
  EXPECT_EQ(platform::rename_no_replace((dir.path() / "a").string(), (dir.path() / "b").string()),
            platform::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(nimbo_test::read_file(dir.path() / "a"), "A");
  EXPECT_EQ(nimbo_test::read_file(dir.path() / "b"), "B");
  EXPECT_EQ(platform::rename_no_replace((dir.path() / "a").string(), (dir.path() / "c").string()), 0u);
  EXPECT_FALSE(fs::exists(dir.path() / "a"));
  EXPECT_EQ(nimbo_test::read_file(dir.path() / "c"), "A");
  EXPECT_EQ(platform::rename_no_replace((dir.path() / "a").string(), (dir.path() / "d").string()),
            platform::ERROR_FILE_NOT_FOUND);
}

TEST(PositionalWriter, WritesAtOffsets) {
  nimbo_test::temp_dir dir;
  std::string path = (dir.path() / "f").string();
  EXPECT_EQ(platform::open_positional_writer(path, platform::open_disposition::open_existing), nullptr);
  auto f = platform::open_positional_writer(path, platform::open_disposition::create_always);
  ASSERT_NE(f, nullptr);
  f->write_at(0, "hello");
  EXPECT_EQ(f->result(), platform::write_state::complete);
  f->write_at(5, " world");
  EXPECT_EQ(f->size(), 11u);
  f.reset();
  EXPECT_EQ(nimbo_test::read_file(dir.path() / "f"), "hello world");
  f = platform::open_positional_writer(path, platform::open_disposition::create_always);
  EXPECT_EQ(f->size(), 0u);  // created anew
}

TEST(Clock, CivilArithmeticAndReadings) {
  for (int64_t s : {int64_t{0}, int64_t{951782400} /* 2000-02-29 */, int64_t{-86401}, int64_t{4102444799}}) {
    EXPECT_EQ(platform::seconds_of(platform::civil_from_seconds(s)), s) << s;
  }
  auto r = platform::reading_at(platform::seconds_of({2013, 11, 19, 20, 0, 0}), 8 * 3600);
  EXPECT_EQ(r.local.day, 20);
  EXPECT_EQ(r.local.hour, 4);
  EXPECT_EQ(platform::utc_offset_seconds(r), 8 * 3600);
  // The system reading breaks one instant down twice.
  auto now = platform::system_clock_reading();
  EXPECT_EQ(platform::utc_offset_seconds(now) % 900, 0);
}

}  // namespace
