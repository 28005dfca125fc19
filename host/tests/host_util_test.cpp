/*
 * Checks the host's small helpers for text, module names, string arrays, files and the data folder
 * against exact expected results. The tests share no objects; those that touch the disk work under
 * a temporary directory of their own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "host/host_file.h"
#include "host/host_module.h"
#include "host/host_paths.h"
#include "host/host_text.h"
#include "platform/win_error.h"
#include "tests/support/temp_dir.h"

namespace {

// A separator ends a field instead of opening another one: "a;b;" has two fields, ";" has one
// empty field and "" has none.
TEST(HostText, SplitText) {
  using v = std::vector<std::string>;
  const struct {
    const char* text;
    v fields;
  } cases[] = {{"a;b;", {"a", "b"}}, {";a", {"", "a"}}, {"a;;b", {"a", "", "b"}}, {"", {}}, {";", {""}}, {"a", {"a"}}};
  for (const auto& c : cases) EXPECT_EQ(host::split_text(c.text, ';'), c.fields) << c.text;
}

TEST(HostText, NumberTexts) {
  EXPECT_EQ(host::int_to_string(-5), "-5");
  EXPECT_EQ(host::uint_to_string(4294967295u), "4294967295");
  EXPECT_EQ(host::int64_to_string(-1), "-1");
  EXPECT_EQ(host::uint64_to_string(18446744073709551615ull), "18446744073709551615");
  // INT64_MIN has no positive counterpart, so a parser that reads the digits first and negates
  // afterwards would overflow here.
  EXPECT_EQ(host::string_to_int64(host::int64_to_string(INT64_MIN)), INT64_MIN);
  EXPECT_EQ(host::guid_to_text(make_guid("{64a1551c-3ef9-42eb-abe2-77459816a02c}")),
            "{64A1551C-3EF9-42EB-ABE2-77459816A02C}");
}

TEST(HostModule, ModuleFileNames) {
  EXPECT_EQ(host::module_file_for("/opt/app/", "NimboLogic.dll"), "/opt/app/NimboLogic.so");
  EXPECT_EQ(host::module_file_for("/opt/app/", "sub/x.dll"), "/opt/app/sub/x.so");
  // An absolute name ignores the folder, and the extension is matched whatever its case.
  EXPECT_EQ(host::module_file_for("/opt/app/", "/abs/x.DLL"), "/abs/x.so");
  EXPECT_EQ(host::module_file_for("/opt/app/", "plain.so"), "/opt/app/plain.so");
}

TEST(HostModule, StringArrays) {
  const std::vector<std::string> list{"one", "", "three"};
  const host::STRING_ARRAY_EX borrowed(list, false);
  ASSERT_EQ(borrowed.count, 3u);
  // Borrowed items point into the list's own strings, so the list must outlive the array.
  EXPECT_EQ(borrowed.items[0].text, list[0].c_str());
  EXPECT_EQ(borrowed.items[2].str(), "three");
  const host::STRING_ARRAY_EX copied(list, true);
  ASSERT_EQ(copied.count, 3u);
  EXPECT_NE(copied.items[0].text, list[0].c_str());
  EXPECT_STREQ(copied.items[0].text, "one");
  EXPECT_EQ(copied.items[1].length, 0);
  // An empty string is copied as a null pointer with length 0, so readers of the array must not
  // assume that text is set.
  EXPECT_EQ(copied.items[1].text, nullptr);
  const host::STRING_ARRAY_EX empty(std::vector<std::string>{}, true);
  EXPECT_EQ(empty.count, 0u);
}

TEST(HostFile, ErrorsCarryTheWin32Code) {
  nimbo_test::temp_dir dir;
  const std::string missing = (dir / "missing").string();
  host::file_ex f;
  try {
    f.open(missing, host::file_ex::OPEN_READ_SHARED);
    FAIL() << "opened a missing file";
  } catch (const host::file_exception& e) {
    EXPECT_EQ(e.code(), platform::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(std::string(e.what()), "open file:" + missing + " error , error code: 2");
  }
  const std::string path = (dir / "f").string();
  nimbo_test::write_file(path, "abc");
  EXPECT_THROW(f.open(path, host::file_ex::CREATE_NEW_FILE), host::file_exception);
  f.open(path, host::file_ex::OPEN_READ_SHARED);
  EXPECT_EQ(f.size(), 3u);
  char buffer[4] = {};
  f.read(buffer, 2);
  EXPECT_STREQ(buffer, "ab");
  try {
    // One of the three bytes is left, so asking for two is an error and not a short read.
    f.read(buffer, 2);
    FAIL() << "read past the end";
  } catch (const host::file_exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("while read file, only success read part data", 0), 0u);
  }
  // The same object is opened again without an explicit close, and truncation brings the size from
  // 3 to 0.
  f.open(path, host::file_ex::CREATE_OR_TRUNCATE);
  EXPECT_EQ(f.size(), 0u);
  EXPECT_TRUE(host::path_exists(dir.str() + "/"));
  EXPECT_TRUE(host::path_exists(path));
  EXPECT_FALSE(host::path_exists(missing));
}

TEST(HostPaths, CommonFolderIsMadeReadableButNotWritableByOthers) {
  nimbo_test::temp_dir dir;
  setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  const std::string folder = host::common_app_data_folder(true, true);
  EXPECT_EQ(folder, (dir / "data").string() + "/Nimbo Network/Nimbo/");
  for (const std::string& p : {(dir / "data").string(), folder}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // Mask 0022 picks the write bits of group and others, so mode 0755 passes and 0775 fails.
    EXPECT_EQ(st.st_mode & 0022, 0u) << p;
  }
}

}  // namespace
