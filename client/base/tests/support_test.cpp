// The client's support routines and system queries on real files, folders and
// processes: version comparison, token splitting, URL encoding, folder
// creation, the data root, file hashing and times, the process look-up, and
// the silent copy and delete.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "client/base/support.h"
#include "client/base/system_queries.h"
#include "framework/string_util.h"
#include "platform/program_info.h"
#include "tests/support/temp_dir.h"

// The version this test program states, read back from its file.
NIMBO_PROGRAM_FILE_VERSION(2, 1, 3, 1007);

namespace {

using namespace client;
namespace fs = std::filesystem;

// The routines under test take UTF-16 text, while paths and literals here are UTF-8, so both
// overloads convert at the call.
std::u16string w(const std::string& s) { return framework::utf8_to_wide(s); }
std::u16string w(const fs::path& p) { return w(p.string()); }

TEST(ClientSupport, NewerVersion) {
  struct row {
    const char16_t* current;
    const char16_t* candidate;
    bool newer;
  };
  const row rows[] = {
      {u"1.2.3.4", u"1.2.4.0", true},   {u"1.2.3.4", u"1.2.3.4", false}, {u"1.10.0.0", u"1.9.0.0", false},
      {u"1.9.0.0", u"1.10.0.0", true},  {u"1.2", u"1.2.1", false},       {u"1.2.1", u"1.2", false},
      {u"1.2.3.4", u"", false},         {u"", u"1.0", false},            {u"2.0", u"10.0", true},
      {u".1.2.", u"1.3", true},  // separators at the ends are trimmed
  };
  for (const row& r : rows)
    EXPECT_EQ(is_newer_version(r.current, r.candidate), r.newer)
        << framework::wide_to_utf8(r.current) << " vs " << framework::wide_to_utf8(r.candidate);
}

// Both look-ups read the same file but report failure differently: a file without a version gives
// nullopt from the first and an empty text from the second.
TEST(ClientSupport, FileVersionTexts) {
  const std::string self = platform::program_path();
  EXPECT_EQ(get_file_version_a(self), "2.1.3.1007");
  EXPECT_EQ(get_own_file_version(w(self)), u"2.1.3.1007");
  nimbo_test::temp_dir tmp;
  nimbo_test::write_file(tmp / "plain", "states no version");
  EXPECT_EQ(get_file_version_a((tmp / "plain").string()), std::nullopt);
  EXPECT_EQ(get_own_file_version(w(tmp / "plain")), u"");
}

// The ends are trimmed before the cut and just one separator is taken between head and rest.
// "..a..b.." becomes "a..b", which splits into "a" and ".b"; the second dot stays with the rest.
TEST(ClientSupport, SplitFirstToken) {
  struct row {
    const char16_t* text;
    const char16_t* head;
    const char16_t* rest;
  };
  const row rows[] = {
      {u"a.b.c", u"a", u"b.c"}, {u"..a..b..", u"a", u".b"}, {u"abc", u"abc", u""},
      {u"a.", u"a", u""},       {u"", u"", u""},           {u"...", u"", u""},
  };
  for (const row& r : rows) {
    // The split shortens its argument in place, so each row works on a copy that can be checked
    // afterwards.
    std::u16string text = r.text;
    EXPECT_EQ(split_first_token(text, u"."), r.head) << framework::wide_to_utf8(r.text);
    EXPECT_EQ(text, r.rest) << framework::wide_to_utf8(r.text);
  }
}

TEST(ClientSupport, UrlEncode) {
  EXPECT_EQ(url_encode("a b/c"), "a+b%2Fc");
  // Only letters and digits pass unchanged. Even "-", "_", "." and "~" are escaped, and tab and
  // newline turn into "+" just as a blank does.
  EXPECT_EQ(url_encode("Az09-_.~\t\n"), "Az09%2D%5F%2E%7E++");
  EXPECT_EQ(url_encode("\xE4\xB8\xAD"), "%E4%B8%AD");
  // The explicit length of 2 keeps the leading NUL in the string; built from the bare literal it
  // would be empty.
  EXPECT_EQ(url_encode(std::string("\0x", 2)), "%00x");
}

TEST(ClientSupport, ListContainsNoCase) {
  const std::vector<std::u16string> list = {u"Foo.TXT", u"bar"};
  EXPECT_TRUE(ListContainsNoCase(u"foo.txt", list));
  EXPECT_TRUE(ListContainsNoCase(u"BAR", list));
  // Entries must match as a whole, so a mere beginning of "bar" does not count.
  EXPECT_FALSE(ListContainsNoCase(u"ba", list));
  EXPECT_FALSE(ListContainsNoCase(u"bar", {}));
}

TEST(ClientSupport, FoldersAndFiles) {
  nimbo_test::temp_dir tmp;
  // Every level exists: true, nothing made.
  EXPECT_TRUE(create_directory_tree(w(tmp.path())));
  EXPECT_FALSE(create_directory_tree(u""));
  const fs::path deep = tmp / "a" / "b" / "c";
  EXPECT_TRUE(create_directory_tree(w(deep)));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(create_directory_tree(w(tmp / "x\\y/")));  // both separators
  // To std::filesystem on Linux a backslash is an ordinary name character, so this folder exists
  // only if the routine itself split the text there.
  EXPECT_TRUE(fs::is_directory(tmp / "x" / "y"));
  nimbo_test::write_file(tmp / "file", "abc");
  // A plain file in the middle of the path cannot hold a folder, so the call has to fail.
  EXPECT_FALSE(create_directory_tree(w(tmp / "file" / "sub")));

  std::u16string sha;
  ASSERT_TRUE(get_file_sha1(w(tmp / "file"), sha));
  EXPECT_EQ(sha, u"a9993e364706816aba3e25717850c26c9cd0d89d");
  nimbo_test::write_file(tmp / "empty", "");
  // An empty file still has a digest; the empty text is kept for files that cannot be read, as the
  // missing one below shows.
  EXPECT_EQ(file_sha1_text(w(tmp / "empty")), u"da39a3ee5e6b4b0d3255bfef95601890afd80709");
  // More than one 4096-byte block.
  nimbo_test::write_file(tmp / "big", std::string(10000, 'a'));
  EXPECT_EQ(file_sha1_text(w(tmp / "big")), u"a080cbda64850abb7b7f67ee875ba068074ff6fe");
  EXPECT_FALSE(get_file_sha1(w(tmp / "missing"), sha));
  EXPECT_FALSE(get_file_sha1(w(tmp / "a"), sha));  // a folder
  EXPECT_EQ(file_sha1_text(w(tmp / "missing")), u"");

  // A start value no real file can have, so the 3 below proves that the call wrote it.
  int64_t size = -1;
  uint64_t time = 0;
  ASSERT_TRUE(get_file_size_and_time(w(tmp / "file"), size, time));
  EXPECT_EQ(size, 3);
  EXPECT_GT(time, 116444736000000000ull);  // after 1970, in 100 ns units since 1601
  EXPECT_FALSE(get_file_size_and_time(w(tmp / "missing"), size, time));

  EXPECT_GT(get_disk_free_space(w(tmp.path())), 0);
  // Failure is -1 rather than 0, which keeps it apart from a full disk.
  EXPECT_EQ(get_disk_free_space(w(tmp / "missing")), -1);
}

TEST(ClientSupport, DataRootUnderTheUsersConfigFolder) {
  nimbo_test::temp_dir tmp;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied at once, because setenv may invalidate the text that getenv returned. Afterwards the
  // old pointer serves only to tell whether the variable was set.
  const std::string saved = old ? old : "";
  // The "cfg" folder does not exist yet, so the call has to create it as well as the data folder
  // inside.
  setenv("XDG_CONFIG_HOME", (tmp / "cfg").c_str(), 1);
  std::u16string root;
  const bool ok = get_data_root(root);
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
  // Checked only after the variable is restored: a failing ASSERT leaves the test at once and
  // would leave later tests with the temporary setting.
  ASSERT_TRUE(ok);
  EXPECT_EQ(root, w(tmp / "cfg" / "NimboSyn"));
  EXPECT_TRUE(fs::is_directory(tmp / "cfg" / "NimboSyn"));
  const fs::perms others = fs::perms::group_all | fs::perms::others_all;
  // Group and others must have no access bit at all; the owner's bits are not checked.
  EXPECT_EQ(fs::status(tmp / "cfg" / "NimboSyn").permissions() & others, fs::perms::none);
}

TEST(ClientSupport, ProcessLookUpIgnoresCaseAndTheExeSuffix) {
  // The name of the running binary itself, a process that is certain to exist during the test.
  const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
  std::string upper = self;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(is_process_running(w(upper)));
  EXPECT_TRUE(is_process_running(w(self + ".exe")));
  EXPECT_FALSE(is_process_running(u"no_such_program_here_4711"));
  // One character short of the real name: a matching beginning is not enough.
  EXPECT_FALSE(is_process_running(w(self.substr(0, self.size() - 1))));
}

TEST(ClientSupport, SilentCopyAndDelete) {
  nimbo_test::temp_dir tmp;
  fs::create_directories(tmp / "src" / "inner");
  nimbo_test::write_file(tmp / "src" / "inner" / "f", "data");
  nimbo_test::write_file(tmp / "one", "1");
  nimbo_test::write_file(tmp / "dst_file", "old");
  fs::create_directories(tmp / "into");

  EXPECT_TRUE(shell_copy_path(w(tmp / "one"), w(tmp / "dst_file")));  // replaces
  EXPECT_EQ(nimbo_test::read_file(tmp / "dst_file"), "1");
  EXPECT_TRUE(shell_copy_path(w(tmp / "src"), w(tmp / "into")));  // into an existing folder
  EXPECT_EQ(nimbo_test::read_file(tmp / "into" / "src" / "inner" / "f"), "data");
  // Here the target does not exist, so it becomes the copy itself and "inner" lies directly in it.
  // The existing folder above received a "src" level instead.
  EXPECT_TRUE(shell_copy_path(w(tmp / "src"), w(tmp / "copy")));
  EXPECT_EQ(nimbo_test::read_file(tmp / "copy" / "inner" / "f"), "data");
  EXPECT_FALSE(shell_copy_path(w(tmp / "missing"), w(tmp / "x")));
  EXPECT_FALSE(shell_copy_path(w(tmp / "src"), w(tmp / "src" / "inner")));  // never into itself
  EXPECT_FALSE(shell_copy_path(w(tmp / "one"), std::u16string(260, u'a')));

  EXPECT_TRUE(shell_delete_path(w(tmp / "copy")));
  EXPECT_FALSE(fs::exists(tmp / "copy"));
  EXPECT_TRUE(shell_delete_path(w(tmp / "one")));
  // The file went with the call before, and deleting a missing path counts as a failure.
  EXPECT_FALSE(shell_delete_path(w(tmp / "one")));
  EXPECT_FALSE(shell_delete_path(u""));
}

}  // namespace
