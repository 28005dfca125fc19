/*
 * Checks INI parsing and lookup on one literal that packs in the odd cases, then loading from real
 * files. Lookups go through get(), which hands back cleaned values, while section_lines() shows
 * the stored lines as they were written. Files that must be refused are tried twice: directly with
 * ini_file::load, and through install_config, which has to turn the same refusal into an error
 * naming the path.
 */
#include <gtest/gtest.h>

#include "platform/ini.h"
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/install_config.h"
#include "tests/support/deadline.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(Ini, PrivateProfileLookupRules) {
  const platform::ini_file ini = platform::ini_file::parse(
      "\xEF\xBB\xBF"
      "orphan=before any section\n"
      "[Main]\n"
      "; key=commented out\n"
      "   ;indented=comment\n"
      "Name = first value \r\n"
      "name=second value\n"
      "quoted=\"  kept blanks  \"\n"
      "single='x'\n"
      "mismatched=\"x'\n"
      "lonely quote=\"\n"
      "empty=\n"
      "equals=a=b\n"
      "no equals line\n"
      "  [ Other ]  trailing\n"
      "k=other\n"
      "[main]\n"
      "late=only in the second main section\n");
  struct lookup {
    const char* section;
    const char* key;
    std::optional<std::string> expected;
  };
  // Case and outer blanks don't matter, and the first duplicate wins: NAME gives "first value". A
  // matching pair of quotes is taken off, but a mismatched pair or a lone quote stays. A repeated
  // section is not merged, so "late" under the second [main] is not found.
  const lookup lookups[] = {
      {"main", "NAME", "first value"},
      {" MAIN ", " name ", "first value"},
      {"main", "key", std::nullopt},
      {"main", "indented", std::nullopt},
      {"main", "quoted", "  kept blanks  "},
      {"main", "single", "x"},
      {"main", "mismatched", "\"x'"},
      {"main", "lonely quote", "\""},
      {"main", "empty", ""},
      {"main", "equals", "a=b"},
      {"main", "late", std::nullopt},
      {"other", "k", "other"},
      {"main", "orphan", std::nullopt},
      {"absent", "k", std::nullopt},
  };
  for (const lookup& l : lookups) EXPECT_EQ(ini.get(l.section, l.key), l.expected) << l.section << "/" << l.key;

  EXPECT_EQ(ini.section_names(), (std::vector<std::string>{"Main", "Other", "main"}));
  const auto* lines = ini.section_lines("MAIN");
  ASSERT_NE(lines, nullptr);
  // Both duplicates of name count, as does the line without an equals sign; the two comment lines
  // don't.
  ASSERT_EQ(lines->size(), 9u);
  EXPECT_EQ(lines->back().key, "no equals line");
  EXPECT_FALSE(lines->back().has_equals);
  EXPECT_EQ((*lines)[2].value, "\"  kept blanks  \"");
  EXPECT_EQ(ini.section_lines("nothing"), nullptr);
}

TEST(Ini, LoadFromFile) {
  std::string path = "/tmp/nimbo_ini_test_XXXXXX";
  const int fd = ::mkstemp(path.data());
  ASSERT_GE(fd, 0);
  ::close(fd);
  // The temporary stream is closed at the end of this statement, so load() sees the whole text.
  // The last line has no newline and must still count.
  std::ofstream(path) << "[s]\nk=v";
  const auto ini = platform::ini_file::load(path);
  ::unlink(path.c_str());
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->get("s", "k"), "v");
  EXPECT_FALSE(platform::ini_file::load(path));
}

TEST(Ini, OnlyARegularFileWithinOneMebibyteIsRead) {
  nimbo_test::temp_dir dir;
  const std::string path = (dir / platform::INSTALL_CONFIG_FILE).string();
  // Exactly at the cap: read.
  const std::string head = "[s]\nk=v\n;";
  // The head is 9 bytes, so 1048567 filler bytes follow, all inside one comment line.
  nimbo_test::write_file(path, head + std::string(1024 * 1024 - head.size(), 'x'));
  ASSERT_TRUE(platform::ini_file::load(path));
  EXPECT_EQ(platform::ini_file::load(path)->get("s", "k"), "v");

  struct row {
    const char* name;
    void (*make)(const std::string&);
  };
  const row rows[] = {
      {"one byte over", [](const std::string& p) { nimbo_test::write_file(p, std::string(1024 * 1024 + 1, '\n')); }},
      {"a pipe", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }},
      {"a link to a device", [](const std::string& p) { std::filesystem::create_symlink("/dev/zero", p); }},
  };
  for (const row& r : rows) {
    // Removes a link itself, not its target, and frees the name for mkfifo and create_symlink,
    // which fail on an existing one.
    std::filesystem::remove(path);
    r.make(path);
    nimbo_test::deadline limit(std::string("loading an INI file that is ") + r.name);
    EXPECT_FALSE(platform::ini_file::load(path)) << r.name;
    try {
      // load() accepts the unreadable file; the error comes from the getter.
      platform::install_config::load(dir.str()).settings_key();
      ADD_FAILURE() << r.name << ": read";
    } catch (const platform::install_config_error& e) {
      EXPECT_NE(std::string(e.what()).find(path + " cannot be read"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
