/*
 * Covers path text functions, operations on files and folders, and opening files by a flag word.
 * The text functions are checked through tables, several of them run with both separators. The
 * file tests work in a temporary folder and compare the result, the error code and what is left on
 * disk. Some keep handles open while they try further calls, because what a call may do depends on
 * what the open handles allow.
 */
#include <gtest/gtest.h>
#include <limits.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "framework/path_util.h"
#include "platform/win_error.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace framework;
using nimbo_test::temp_dir;

std::u16string back(std::u16string s) {
  std::replace(s.begin(), s.end(), u'/', u'\\');
  return s;
}

std::u16string w(const std::filesystem::path& p) { return utf8_to_wide(p.string()); }

struct pair_row {
  const char16_t* in;
  const char16_t* out;
};

// Each case holds with either separator, the result keeping the one written.
void check_both_separators(const pair_row* rows, size_t n, path_string (*fn)(std::u16string_view)) {
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(fn(rows[i].in), rows[i].out) << i;
    EXPECT_EQ(fn(back(rows[i].in)), back(rows[i].out)) << i;
  }
}

// Copies first because strip_trailing_separators works in place; this gives it the signature the
// table runner takes.
path_string strip_copy(std::u16string_view p) {
  path_string s(p);
  strip_trailing_separators(s);
  return s;
}

TEST(PathArithmetic, StripParentLeaf) {
  const pair_row strip[] = {{u"a/", u"a"},     {u"abc//", u"abc"}, {u"C:/", u"C:/"}, {u"/", u"/"},
                            {u"//", u"//"},    {u"///", u"/"},     {u"////", u"/"},  {u"C://", u"C://"},
                            {u"C:///", u"C:/"}, {u"", u""},         {u"/usr/", u"/usr"}};
  check_both_separators(strip, std::size(strip), strip_copy);

  // Trailing separators go first, so /usr/lib// gives /usr and not /usr/lib. A root is its own
  // parent, a bare name has the parent ".", and the whole run before the last name is dropped:
  // c:/x//y gives c:/x.
  const pair_row parent[] = {{u"C:a", u"C:"},     {u"a", u"."},          {u"", u"."},       {u"C:/a", u"C:/"},
                             {u"/a", u"/"},       {u"//a", u"//"},       {u"a/b", u"a"},    {u"C:/a/b", u"C:/a"},
                             {u"C:/", u"C:/"},    {u"/", u"/"},          {u"C:", u"C:"},    {u"C:/a/b/", u"C:/a"},
                             {u"/usr/lib//", u"/usr"}, {u"c:/x//y", u"c:/x"}, {u"/home/u/f", u"/home/u"}};
  check_both_separators(parent, std::size(parent), parent_path);

  // A path that is only a root gives back its separators, but a bare drive gives an empty leaf.
  const pair_row leaf[] = {{u"C:/a/b/", u"b"}, {u"C:/", u"/"}, {u"C:", u""},   {u"C:a", u"a"},
                           {u"/", u"/"},       {u"//", u"//"}, {u"a", u"a"},   {u"/home/u/f.txt", u"f.txt"}};
  check_both_separators(leaf, std::size(leaf), path_leaf);
}

TEST(PathArithmetic, JoinAndSplit) {
  struct row {
    const char16_t *base, *name, *out;
  };
  const row joins[] = {{u".", u"x", u"x"},          {u"C:", u"a", u"C:a"},      {u"C:/x//", u"a", u"C:/x/a"},
                       {u"C:\\x\\", u"a", u"C:\\x/a"}, {u"", u"a", u"a"},         {u"/", u"a", u"/a"},
                       {u"/home/u", u"f", u"/home/u/f"}, {u"a", u"", u"a"},       {u"./", u"b", u"./b"}};
  for (const auto& r : joins) EXPECT_EQ(join_path(r.base, r.name), r.out);
  // C3 BC is UTF-8 for U+00FC, so the narrow name has to be decoded as UTF-8 and not byte by byte.
  EXPECT_EQ(join_path_narrow(u"/tmp", std::string("\xC3\xBC.txt")), u"/tmp/\u00FC.txt");

  struct split_row {
    const char16_t* in;
    std::vector<path_string> out;
  };
  // The drive and the root separators become parts of their own. A run at the root is kept whole,
  // as in //a, while a run between names is dropped, so C:/a///b/ and C:/a/b split alike. C:a has
  // no root part, which tells it from C:/a.
  const split_row splits[] = {
      {u"C:/a/b", {u"C:", u"/", u"a", u"b"}},
      {u"C:/a///b/", {u"C:", u"/", u"a", u"b"}},
      {u"C:\\a\\b", {u"C:", u"\\", u"a", u"b"}},
      {u"a/b", {u"a", u"b"}},
      {u"/a", {u"/", u"a"}},
      {u"//a", {u"//", u"a"}},
      {u"/home/user/file.txt", {u"/", u"home", u"user", u"file.txt"}},
      {u"C:a", {u"C:", u"a"}},
      {u".", {}},
      {u"", {}},
  };
  for (const auto& r : splits) {
    // Starts with an entry to show that the output is replaced and not appended to.
    std::vector<path_string> out{u"stale"};
    split_path(r.in, out);
    EXPECT_EQ(out, r.out);
  }
  EXPECT_EQ(normalized_path(u"C:\\a/b\\"), u"C:/a/b/");
}

TEST(PathArithmetic, Comparisons) {
  // Case is ignored for the drive letter alone.
  EXPECT_TRUE(path_equal(u"C:/a", u"c:/a"));
  EXPECT_FALSE(path_equal(u"C:/a", u"C:/A"));
  EXPECT_FALSE(path_equal(u"a", u"A"));
  EXPECT_FALSE(path_equal(u"C:/a", u"C:\\a"));  // no separator normalisation
  EXPECT_TRUE(path_equal(u"/x/y", u"/x/y"));
  EXPECT_TRUE(paths_differ(u"/x", u"/X"));
  EXPECT_EQ(compare_no_case(u"abc", u"ABC"), 0);
  EXPECT_EQ(compare_no_case(u"abc", u"ABD"), -1);
  EXPECT_EQ(compare_no_case(u"ab", u"abc"), -1);
  EXPECT_EQ(compare_no_case(u"b", u"A"), 1);
  EXPECT_TRUE(begins_with_no_case(u"Hello", u"hE"));
  EXPECT_FALSE(begins_with_no_case(u"h", u"he"));
  EXPECT_TRUE(is_all_separators(u""));
  EXPECT_TRUE(is_all_separators(u"/\\/"));
  EXPECT_FALSE(is_all_separators(u"/a"));
}

TEST(PathFiles, DirectoriesAndInfo) {
  temp_dir t;
  const auto deep = w(t / "a" / "b" / "c");
  EXPECT_TRUE(create_directories(deep));
  EXPECT_TRUE(is_directory(deep));
  EXPECT_TRUE(create_directories(deep + u"/"));  // already there
  nimbo_test::write_file(t / "file", "hello");
  // A file in the way fails the call both as the last part of the path and as a middle one.
  EXPECT_FALSE(create_directories(w(t / "file")));
  EXPECT_FALSE(create_directories(w(t / "file" / "sub")));
  EXPECT_FALSE(create_directories(u"Q:/nimbo_no_drive/x"));  // reaches a root that is not there, no loop
  // Where drives do not exist, "Q:" is an ordinary relative name, so a failed call could have left
  // a folder of that name in the working directory.
  EXPECT_FALSE(std::filesystem::exists("Q:"));

  path_info info;
  ASSERT_TRUE(get_path_info(w(t / "file"), info));
  EXPECT_EQ(info.size, 5u);
  EXPECT_FALSE(info.is_directory);
  // Times in path_info count microseconds from 1601; 11644473600 is the number of seconds from
  // then to 1970, where system_clock starts. The check below allows 60 seconds either way.
  const int64_t now_us = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count() + 11644473600LL * 1000000;
  EXPECT_LT(std::llabs(info.modified - now_us), 60LL * 1000000);
  EXPECT_GT(info.created, 0);
  EXPECT_GT(info.accessed, 0);
  ASSERT_TRUE(get_path_info(deep, info));
  EXPECT_TRUE(info.is_directory);
  EXPECT_FALSE(get_path_info(w(t / "missing"), info));
  EXPECT_FALSE(is_directory(w(t / "missing")));
}

TEST(PathFiles, DeleteAndMove) {
  temp_dir t;
  nimbo_test::write_file(t / "f", "x");
  EXPECT_TRUE(delete_path(w(t / "f")));
  EXPECT_FALSE(std::filesystem::exists(t / "f"));
  EXPECT_TRUE(delete_path(w(t / "f")));                // not found counts as deleted
  EXPECT_TRUE(delete_path(w(t / "nodir" / "f")));      // so does a missing folder
  std::filesystem::create_directories(t / "full" / "x");
  EXPECT_FALSE(delete_path(w(t / "full")));            // no recursion
  EXPECT_TRUE(std::filesystem::exists(t / "full" / "x"));

  // The name alone has PATH_MAX characters, so the path is over the limit whatever the temporary
  // folder is called.
  const std::u16string long_path = w(t.path()) + u"/" + std::u16string(PATH_MAX, u'n');
  // Cleared so that the check below cannot pass on an older error.
  platform::set_last_error(0);
  EXPECT_FALSE(delete_path(long_path));
  EXPECT_EQ(platform::last_error(), platform::ERROR_FILENAME_EXCED_RANGE);

  nimbo_test::write_file(t / "src.nimbo_tmp", "data");
  // Not 0, so the 0 expected below must have been written by move_path.
  int32_t code = -7;
  EXPECT_TRUE(move_path(w(t / "src.nimbo_tmp"), w(t / "new" / "dir" / "dst"), code));  // folders made on the way
  EXPECT_EQ(code, 0);
  EXPECT_EQ(nimbo_test::read_file(t / "new" / "dir" / "dst"), "data");
  nimbo_test::write_file(t / "other", "replacement");
  EXPECT_TRUE(move_path(w(t / "other"), w(t / "new" / "dir" / "dst"), code));  // replaces
  EXPECT_EQ(nimbo_test::read_file(t / "new" / "dir" / "dst"), "replacement");

  EXPECT_FALSE(move_path(w(t / "missing"), w(t / "x"), code));
  EXPECT_EQ(code, static_cast<int32_t>(platform::ERROR_FILE_NOT_FOUND));
  // A refused long path must not look like success to the caller.
  code = 0;
  EXPECT_FALSE(move_path(w(t / "new" / "dir" / "dst"), long_path, code));
  EXPECT_EQ(code, static_cast<int32_t>(platform::ERROR_FILENAME_EXCED_RANGE));
  EXPECT_TRUE(std::filesystem::exists(t / "new" / "dir" / "dst"));
}

TEST(PathFiles, FileInUseCannotBeDeletedOrMoved) {
  temp_dir t;
  nimbo_test::write_file(t / "f", "x");
  int32_t err = 1;
  // The word is 0x91 plus 0x4000, and that bit is what blocks deletion: with it both the delete
  // and the move fail, while the file opened with 0x91 further down is deleted under an open
  // handle.
  auto h = open_file(0x4091, w(t / "f"), nullptr, &err);  // read, others may neither write nor delete
  ASSERT_EQ(err, OPEN_OK);
  EXPECT_FALSE(delete_path(w(t / "f")));
  EXPECT_EQ(platform::last_error(), platform::ERROR_SHARING_VIOLATION);
  int32_t code = 0;
  EXPECT_FALSE(move_path(w(t / "f"), w(t / "g"), code));
  EXPECT_EQ(code, static_cast<int32_t>(platform::ERROR_SHARING_VIOLATION));
  platform::close_file(h);
  EXPECT_TRUE(move_path(w(t / "f"), w(t / "g"), code));

  h = open_file(0x91, w(t / "g"), nullptr, &err);  // deleting stays allowed
  EXPECT_TRUE(delete_path(w(t / "g")));
  platform::close_file(h);
}

TEST(OpenFile, FlagWordTable) {
  temp_dir t;
  nimbo_test::write_file(t / "existing", "0123456789");
  std::filesystem::create_directory(t / "dir");
  struct row {
    uint32_t flags;
    const char* name;
    int32_t error;
    int created;  // -1: left alone
    const char* content_after;  // nullptr: file absent afterwards
  };
  // Rows share files and run in order: existing holds its ten digits until the 0x28 row empties
  // it, so the 0x16 row finds it empty. The lowest hex digit picks the action: 1 opens, 2 creates
  // and fails if the file is there, 4 opens or creates, 8 empties. A missing file and a missing
  // folder give different codes.
  const row rows[] = {
      {0x4091, "missing", OPEN_FILE_NOT_FOUND, -1, nullptr},
      {0x4091, "nofolder/x", OPEN_FAILED, -1, nullptr},
      {0x40A4, "new1", OPEN_OK, 1, ""},
      {0x24, "existing", OPEN_OK, 0, "0123456789"},
      {0x22, "existing", OPEN_FILE_EXISTS, -1, "0123456789"},
      {0x22, "new2", OPEN_OK, 1, ""},
      {0x28, "existing", OPEN_OK, 1, ""},  // emptied; reported as created
      {0x1029, "missing2", OPEN_FILE_NOT_FOUND, -1, nullptr},  // 0x1000 wins over 0x8
      {0x16, "existing", OPEN_OK, 0, ""},  // 0x4 wins over 0x2
      {0x11, "dir", OPEN_ACCESS_DENIED, -1, nullptr},
      {0x11, "", OPEN_FAILED, -1, nullptr},
  };
  for (const auto& r : rows) {
    int32_t err = 77;
    bool created = true;  // stays true when left alone
    // An empty name is passed on as an empty path; joined to t it would name the temporary folder
    // itself.
    auto h = open_file(r.flags, r.name[0] ? w(t / r.name) : u"", &created, &err);
    EXPECT_EQ(err, r.error) << r.flags << " " << r.name;
    if (r.error == OPEN_OK) {
      EXPECT_NE(h, platform::INVALID_FILE_HANDLE);
      // Closed before the next row, so that this handle cannot make a later open of the same file
      // fail on sharing.
      platform::close_file(h);
      EXPECT_EQ(created ? 1 : 0, r.created) << r.flags << " " << r.name;
    } else {
      EXPECT_EQ(h, platform::INVALID_FILE_HANDLE);
      EXPECT_TRUE(created) << "created written on failure";
    }
    if (std::string(r.name) == "dir" || !r.name[0]) continue;
    if (r.content_after) {
      EXPECT_EQ(nimbo_test::read_file(t / r.name), r.content_after);
    } else {
      EXPECT_FALSE(std::filesystem::exists(t / r.name));
    }
  }
  int32_t err = 77;
  bool created = false;
  EXPECT_EQ(open_file(0x10, w(t / "existing"), &created, &err), 0);  // no disposition: no handle, nothing written
  EXPECT_EQ(err, 77);
}

TEST(OpenFile, ShareModes) {
  temp_dir t;
  nimbo_test::write_file(t / "f", "abc");
  const auto path = w(t / "f");
  int32_t err = 1;
  auto first = open_file(0x91, path, nullptr, &err);  // read, others may not write
  ASSERT_EQ(err, OPEN_OK);

  // An open is weighed both ways. Here the ban on writers held by first stops it; further down
  // 0x51 is stopped because its own ban meets readers that are already there.
  auto second = open_file(0x21, path, nullptr, &err);  // write: denied
  EXPECT_EQ(second, platform::INVALID_FILE_HANDLE);
  EXPECT_EQ(err, OPEN_SHARING_VIOLATION);
  EXPECT_EQ(platform::last_error(), platform::ERROR_SHARING_VIOLATION);

  auto reader = open_file(0x11, path, nullptr, &err);  // read: allowed
  EXPECT_EQ(err, OPEN_OK);
  auto denier = open_file(0x51, path, nullptr, &err);  // would deny the readers already there
  EXPECT_EQ(err, OPEN_SHARING_VIOLATION);
  EXPECT_EQ(denier, platform::INVALID_FILE_HANDLE);
  // A denied emptying open leaves the content alone.
  EXPECT_EQ(open_file(0x28, path, nullptr, &err), platform::INVALID_FILE_HANDLE);
  EXPECT_EQ(err, OPEN_SHARING_VIOLATION);
  EXPECT_EQ(nimbo_test::read_file(t / "f"), "abc");

  // With first closed nothing bans writing any more, so the same 0x21 that failed above now
  // succeeds.
  platform::close_file(first);
  platform::close_file(reader);
  auto writer = open_file(0x21, path, nullptr, &err);
  EXPECT_EQ(err, OPEN_OK);
  platform::close_file(writer);
}

TEST(OpenFile, PositionalReadsAndWrites) {
  temp_dir t;
  const auto path = w(t / "data");
  int32_t err = 1;
  bool created = false;
  auto h = open_file(0x34, path, &created, &err);  // open or create, read and write
  ASSERT_EQ(err, OPEN_OK);
  EXPECT_TRUE(created);
  // The later half is written first, so the offsets alone place the data. The file ends up as the
  // 8 bytes abcdWXYZ, which the reads count on: offset 2 gives cdWX, and offset 6 has only 2 bytes
  // left.
  EXPECT_EQ(write_file_at(h, 4, "WXYZ", 4), 4);
  EXPECT_EQ(write_file_at(h, 0, "abcd", 4), 4);
  char buf[16] = {};
  EXPECT_EQ(read_file_at(h, 2, buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "cdWX");
  EXPECT_EQ(read_file_at(h, 6, buf, 10), 2);  // short read at the end
  EXPECT_EQ(read_file_at(h, 8, buf, 4), 0);   // exactly at the size
  // Reading at or past the end gives 0, which a caller can tell from the -1 of a failure such as a
  // negative offset.
  EXPECT_EQ(read_file_at(h, 100, buf, 4), 0);
  EXPECT_EQ(read_file_at(h, -1, buf, 4), -1);
  platform::close_file(h);
  EXPECT_EQ(read_file_at(h, 0, buf, 4), -1);  // closed
  EXPECT_EQ(read_file_at(platform::INVALID_FILE_HANDLE, 0, buf, 4), -1);

  h = open_file(0x11, path, nullptr, &err);  // read only: writing fails
  EXPECT_EQ(write_file_at(h, 0, "z", 1), -1);
  EXPECT_EQ(platform::last_error(), platform::ERROR_ACCESS_DENIED);
  platform::close_file(h);
  EXPECT_EQ(nimbo_test::read_file(t / "data"), "abcdWXYZ");

  // As in the flag table, 0x22 creates a new file; the added 0x800 removes it on close, and until
  // then it can be seen on disk.
  h = open_file(0x822, w(t / "scratch"), nullptr, &err);  // deleted when closed
  ASSERT_EQ(err, OPEN_OK);
  EXPECT_TRUE(std::filesystem::exists(t / "scratch"));
  platform::close_file(h);
  EXPECT_FALSE(std::filesystem::exists(t / "scratch"));
}

}  // namespace
