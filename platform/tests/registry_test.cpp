/*
 * Exercises the file-backed registry and, with it, rename_no_replace, the positional writer and
 * the clock. The registry tests point XDG_CONFIG_HOME at a path in a temp_dir before their first
 * registry call, so the hive files land in a folder of their own. setenv acts on the whole
 * process, so a new test has to set the variable itself rather than rely on an earlier one. Calls
 * that change something return 0 or a Win32 error number, and the files are read back directly to
 * see what a refused call left on disk.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/clock.h"
#include "platform/positional_writer.h"
#include "platform/registry.h"
#include "tests/support/deadline.h"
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
  // The value mixes multi-byte UTF-8 with a tab, a newline and a percent sign. Tabs separate
  // fields and newlines end lines in a hive file, so such a value must not be written there as it
  // stands.
  EXPECT_EQ(platform::reg_set_string(hkcu, "Software\\NimboOru", "DownloadPath", "/home/u/下载\tx\n%y"), 0u);
  // The largest DWORD, so a signed or narrower conversion on the way would show. The path differs
  // in case and must reach the key made above, not make a second one.
  EXPECT_EQ(platform::reg_set_dword(hkcu, "software\\nimboORU", "Version", 0xFFFFFFFFu), 0u);
  // Makes Sub and Deeper in one call; an empty value name is accepted.
  EXPECT_EQ(platform::reg_set_string(hkcu, "Software\\NimboOru\\Sub\\Deeper", "", "default"), 0u);
  // Names match without regard to case and keep the case they were made with.
  EXPECT_EQ(platform::reg_get_string(hkcu, "SOFTWARE\\nimbooru", "downloadpath"), "/home/u/下载\tx\n%y");
  EXPECT_EQ(platform::reg_get_dword(hkcu, "Software\\NimboOru", "VERSION"), 0xFFFFFFFFu);
  // A string value asked for as a DWORD gives nothing, not a converted number.
  EXPECT_EQ(platform::reg_get_dword(hkcu, "Software\\NimboOru", "DownloadPath"), std::nullopt);
  // The single entry shows that both spellings of the path led to one key, and that grandchildren
  // such as Sub are not listed.
  EXPECT_EQ(platform::reg_enum_keys(hkcu, "Software"), std::vector<std::string>{"NimboOru"});
  auto values = platform::reg_enum_values(hkcu, "Software\\NimboOru");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].name, "DownloadPath");
  EXPECT_EQ(values[1].type, platform::REG_DWORD);
  // The other hive is a separate file.
  EXPECT_FALSE(platform::reg_key_exists(registry_hive::local_machine, "Software\\NimboOru"));
  EXPECT_NE(nimbo_test::read_file(platform::registry_hive_file(hkcu)).find("NimboOru"), std::string::npos);

  EXPECT_EQ(platform::reg_delete_value(hkcu, "Software\\NimboOru", "Version"), 0u);
  // A second delete of the same name must report it missing rather than succeed again.
  EXPECT_EQ(platform::reg_delete_value(hkcu, "Software\\NimboOru", "Version"), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(platform::reg_delete_tree(hkcu, "Software\\NimboOru\\Sub"), 0u);
  EXPECT_EQ(platform::reg_delete_tree(hkcu, "Software\\NimboOru\\Sub"), platform::ERROR_FILE_NOT_FOUND);
  // Deleting the tree at Sub takes Deeper with it but leaves the parent key, whose list of subkeys
  // is now empty.
  EXPECT_TRUE(platform::reg_key_exists(hkcu, "Software\\NimboOru"));
  EXPECT_TRUE(platform::reg_enum_keys(hkcu, "Software\\NimboOru").empty());
  EXPECT_EQ(platform::reg_create_key(hkcu, "Software\\Empty"), 0u);
  EXPECT_TRUE(platform::reg_key_exists(hkcu, "Software\\Empty"));
  // No temporary files stay behind.
  for (const auto& e : fs::directory_iterator(platform::registry_folder()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);
}

// A regular file stands where the config folder should be, so no folder can be made beneath it.
// The write must fail, with whatever number, and the read gives nullopt.
TEST(Registry, UnreadableFolderFailsWrites) {
  nimbo_test::temp_dir home;
  std::ofstream(home.path() / "file") << "x";
  setenv("XDG_CONFIG_HOME", (home.path() / "file").c_str(), 1);
  EXPECT_NE(platform::reg_set_string(registry_hive::current_user, "A", "b", "c"), 0u);
  EXPECT_EQ(platform::reg_get_string(registry_hive::current_user, "A", "b"), std::nullopt);
}

// A file that does not begin with the hive header belongs to something else. Both a write and a
// delete return ERROR_BADDB and leave its bytes alone, since saving over it would destroy the
// content.
TEST(Registry, AHiveFileItCannotReadIsNeverReplaced) {
  nimbo_test::temp_dir home;
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  const auto hkcu = registry_hive::current_user;
  // The test plants its own hive file before any registry call that writes, so it has to make the
  // folder itself.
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

// A hive with one line it cannot read is refused whole: writing it back
// would drop that line or move its values onto another key.
TEST(Registry, AHiveThatDoesNotParseCompletelyIsRefused) {
  nimbo_test::temp_dir home;
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  const auto hkcu = registry_hive::current_user;
  fs::create_directories(platform::registry_folder());
  const std::string file = platform::registry_hive_file(hkcu);
  // A complete small hive: the header, one key line and one value line, with tabs between the
  // fields. A row built on it is refused only for what the row adds.
  const std::string good = "nimbo-registry 1\nkey\tSoftware\\Other\nsz\tName\tvalue\n";
  struct row {
    const char* name;
    std::string text;
  };
  // substr(17) cuts off the header, 16 characters and a newline, so that row can put a value line
  // between its own header and the first key. 4294967296 is 2^32, one more than a DWORD holds;
  // 4294967295 is accepted at the end of the test.
  const row rows[] = {
      {"a line it cannot read", good + "garbage\nkey\tSoftware\\NimboOru\n"},
      {"a key header without a path", good + "key\nsz\tLost\tx\n"},
      {"a key header with an empty path", good + "key\t\\\nsz\tLost\tx\n"},
      {"a value before any key", "nimbo-registry 1\nsz\tLost\tx\n" + good.substr(17)},
      {"a value line with a field too few", good + "sz\tLost\n"},
      {"a dword that is no number", good + "dword\tCount\t12x\n"},
      {"a dword over 32 bits", good + "dword\tCount\t4294967296\n"},
      {"a blank line", good + "\nkey\tSoftware\\NimboOru\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    nimbo_test::write_file(file, r.text);
    EXPECT_EQ(platform::reg_set_string(hkcu, "Software\\NimboOru", "CachePath", "/c"), platform::ERROR_BADDB);
    EXPECT_EQ(platform::reg_create_key(hkcu, "Software\\New"), platform::ERROR_BADDB);
    EXPECT_EQ(nimbo_test::read_file(file), r.text);
    // The getter's nullopt can also mean that the value does not exist, so the reason has to come
    // from the last error. Clearing it first ensures that the code checked below was set by this
    // read and not by the writes above.
    platform::set_last_error(0);
    // This key and value are well formed in each row's text, yet the read gives nothing: a damaged
    // hive is not used in part either.
    EXPECT_EQ(platform::reg_get_string(hkcu, "Software\\Other", "Name"), std::nullopt);
    EXPECT_EQ(platform::last_error(), platform::ERROR_BADDB);
  }
  // The same hive whole reads and writes as ever.
  nimbo_test::write_file(file, good + "dword\tCount\t4294967295\n");
  EXPECT_EQ(platform::reg_get_dword(hkcu, "Software\\Other", "Count"), 0xFFFFFFFFu);
  // The save writes to a hive that already has content, so the next line checks that the older key
  // came through it.
  EXPECT_EQ(platform::reg_set_string(hkcu, "Software\\NimboOru", "CachePath", "/c"), 0u);
  EXPECT_EQ(platform::reg_get_string(hkcu, "Software\\Other", "Name"), "value");
}

// A symbolic link in place of the hive or of its lock file makes the call fail. The link's target
// is neither read as a hive, nor changed, nor created.
TEST(Registry, NoLinkAtTheHiveOrItsLockIsFollowed) {
  nimbo_test::temp_dir home;
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  const auto hkcu = registry_hive::current_user;
  fs::create_directories(platform::registry_folder());
  const std::string file = platform::registry_hive_file(hkcu);
  const std::string elsewhere = (home.path() / "elsewhere.reg").string();
  const std::string text = "nimbo-registry 1\nkey\tSoftware\\Other\nsz\tName\tvalue\n";
  nimbo_test::write_file(elsewhere, text);
  // The target is a well-formed hive, so the refusal below can only be due to the link.
  fs::create_symlink(elsewhere, file);
  EXPECT_EQ(platform::reg_set_string(hkcu, "Software\\NimboOru", "CachePath", "/c"), platform::ERROR_BADDB);
  EXPECT_EQ(platform::reg_get_string(hkcu, "Software\\Other", "Name"), std::nullopt);
  // A save that renamed a new file into place would have replaced the link, and one that wrote
  // through it would have changed elsewhere.reg. This line and the next rule out both.
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(nimbo_test::read_file(elsewhere), text);

  fs::remove(file);
  // The calls above may have left a lock file, and create_symlink fails if the name is taken.
  // Removing a file that is not there is no error.
  fs::remove(file + ".lock");
  const std::string lock_target = (home.path() / "lock-target").string();
  // The link dangles, so a lock opened for creation through it would make lock-target appear.
  fs::create_symlink(lock_target, file + ".lock");
  EXPECT_NE(platform::reg_set_string(hkcu, "Software\\NimboOru", "CachePath", "/c"), 0u);
  EXPECT_FALSE(fs::exists(lock_target));
}

TEST(Registry, APipeADeviceOrAnOversizedHiveIsRefusedPromptly) {
  nimbo_test::temp_dir home;
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  const auto hkcu = registry_hive::current_user;
  fs::create_directories(platform::registry_folder());
  const std::string file = platform::registry_hive_file(hkcu);
  struct row {
    const char* name;
    // Plants the unsuitable object at the hive's path. The lambdas capture nothing and so convert
    // to this plain function pointer.
    void (*make)(const std::string&);
  };
  const row rows[] = {
      {"a pipe", [](const std::string& f) { ::mkfifo(f.c_str(), 0600); }},
      {"a link to a device", [](const std::string& f) { fs::create_symlink("/dev/zero", f); }},
      {"over 16 MiB",
       [](const std::string& f) {
         nimbo_test::write_file(f, "nimbo-registry 1\n" + std::string(16 * 1024 * 1024, '\n'));
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove(file);
    r.make(file);
    // symlink_status describes the entry itself and not what a link leads to. Comparing the type
    // again after the calls shows that the pipe or link was not replaced by a regular file.
    const fs::file_type type = fs::symlink_status(file).type();
    // Declared ahead of the calls so that its scope spans both. Opening a pipe for reading
    // normally waits for a writer, and /dev/zero has no end, so a plain read would hang here
    // instead of failing.
    nimbo_test::deadline limit(std::string("a hive file that is ") + r.name);
    EXPECT_EQ(platform::reg_set_string(hkcu, "Software\\NimboOru", "CachePath", "/c"), platform::ERROR_BADDB);
    EXPECT_EQ(platform::reg_get_string(hkcu, "Software\\NimboOru", "CachePath"), std::nullopt);
    EXPECT_EQ(fs::symlink_status(file).type(), type);
  }
  // Nor is a hive written that could not be read back.
  fs::remove(file);
  ASSERT_EQ(platform::reg_set_string(hkcu, "Software\\NimboOru", "CachePath", "/c"), 0u);
  // The value alone fills 16 MiB, so the header and key lines take the file past the limit. The
  // save returns 613, and the read below shows that the earlier hive is still in place.
  EXPECT_EQ(platform::reg_set_string(hkcu, "Software\\NimboOru", "Big", std::string(16 * 1024 * 1024, 'x')), 613u);
  EXPECT_EQ(platform::reg_get_string(hkcu, "Software\\NimboOru", "CachePath"), "/c");
}

// A save clears away temporary files named after its own hive plus .tmp and six letters or digits.
// Names that differ from this pattern stay.
TEST(Registry, ASaveRemovesWhatKilledSavesOfItsHiveLeft) {
  nimbo_test::temp_dir home;
  setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
  const fs::path folder = platform::registry_folder();
  fs::create_directories(folder);
  const std::vector<std::string> leftovers{"HKEY_CURRENT_USER.reg.tmpAb12Cd", "HKEY_CURRENT_USER.reg.tmpzzzzzz"};
  // Near misses, each off in one respect: four characters, seven characters, a hyphen among the
  // six, another hive's name, and a suffix other than .tmp. Matching on the prefix alone would
  // wrongly delete the first three.
  const std::vector<std::string> others{"HKEY_CURRENT_USER.reg.tmp1234", "HKEY_CURRENT_USER.reg.tmpAb12Cd7",
                                        "HKEY_CURRENT_USER.reg.tmp-b12Cd", "HKEY_LOCAL_MACHINE.reg.tmpAb12Cd",
                                        "HKEY_CURRENT_USER.reg.bad"};
  for (const auto& name : leftovers) nimbo_test::write_file(folder / name, "nimbo-registry 1\n");
  for (const auto& name : others) nimbo_test::write_file(folder / name, "x");
  ASSERT_EQ(platform::reg_set_dword(registry_hive::current_user, "Software\\NimboOru", "Version", 2), 0u);
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
  std::set<std::string> expected(others.begin(), others.end());
  // The save adds the hive and its lock file, which stays behind. Comparing whole sets catches a
  // leftover that survived as well as a stranger that vanished.
  expected.insert({"HKEY_CURRENT_USER.reg", "HKEY_CURRENT_USER.reg.lock"});
  EXPECT_EQ(names, expected);
}

TEST(RenameNoReplace, RefusesAnExistingTarget) {
  nimbo_test::temp_dir dir;
  std::ofstream(dir.path() / "a") << "A";
  std::ofstream(dir.path() / "b") << "B";
  // With the target taken, neither file may change; a plain rename would have silently replaced b.
  EXPECT_EQ(platform::rename_no_replace((dir.path() / "a").string(), (dir.path() / "b").string()),
            platform::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(nimbo_test::read_file(dir.path() / "a"), "A");
  EXPECT_EQ(nimbo_test::read_file(dir.path() / "b"), "B");
  EXPECT_EQ(platform::rename_no_replace((dir.path() / "a").string(), (dir.path() / "c").string()), 0u);
  EXPECT_FALSE(fs::exists(dir.path() / "a"));
  EXPECT_EQ(nimbo_test::read_file(dir.path() / "c"), "A");
  // The call before moved a away, so the same source is now missing.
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
  // Starts right behind the five bytes of the first write, so 5 + 6 gives the size of 11.
  f->write_at(5, " world");
  EXPECT_EQ(f->size(), 11u);
  f.reset();
  EXPECT_EQ(nimbo_test::read_file(dir.path() / "f"), "hello world");
  f = platform::open_positional_writer(path, platform::open_disposition::create_always);
  EXPECT_EQ(f->size(), 0u);  // created anew
}

TEST(Clock, CivilArithmeticAndReadings) {
  // Going to calendar fields and back must give the same second. -86401 is 23:59:59 on 1969-12-30,
  // which comes out right only if days are rounded down and not toward zero; 4102444799 is the
  // last second of 2099.
  for (int64_t s : {int64_t{0}, int64_t{951782400} /* 2000-02-29 */, int64_t{-86401}, int64_t{4102444799}}) {
    EXPECT_EQ(platform::seconds_of(platform::civil_from_seconds(s)), s) << s;
  }
  // 20:00 UTC on the 19th plus eight hours is 04:00 on the 20th, so the offset has to carry into
  // the next day.
  auto r = platform::reading_at(platform::seconds_of({2013, 11, 19, 20, 0, 0}), 8 * 3600);
  EXPECT_EQ(r.local.day, 20);
  EXPECT_EQ(r.local.hour, 4);
  EXPECT_EQ(platform::utc_offset_seconds(r), 8 * 3600);
  // The system reading breaks one instant down twice.
  auto now = platform::system_clock_reading();
  // Zone offsets in use today are multiples of a quarter of an hour, 900 seconds. Two separate
  // readings of the clock could fall into different seconds and leave a remainder.
  EXPECT_EQ(platform::utc_offset_seconds(now) % 900, 0);
}

}  // namespace
