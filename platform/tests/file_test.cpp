#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/file.h"
#include "tests/support/deadline.h"
#include "platform/win_error.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace platform;

class FileLayer : public ::testing::Test {
 protected:
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  nimbo_test::temp_dir dir_;
};

TEST_F(FileLayer, Win32ErrorNumbers) {
  struct row {
    std::string path;
    uint32_t disposition;
    bool ok;
    uint32_t error;
  };
  std::ofstream(at("there")) << "x";
  std::filesystem::create_directory(at("sub"));
  const row rows[] = {
      {at("missing"), OPEN_EXISTING, false, ERROR_FILE_NOT_FOUND},
      {at("nofolder/x"), OPEN_ALWAYS, false, ERROR_PATH_NOT_FOUND},
      {at("there/x"), OPEN_ALWAYS, false, ERROR_PATH_NOT_FOUND},
      {at("there"), CREATE_NEW, false, ERROR_FILE_EXISTS},
      {at("there"), OPEN_ALWAYS, true, ERROR_ALREADY_EXISTS},
      {at("there"), CREATE_ALWAYS, true, ERROR_ALREADY_EXISTS},
      {at("there"), OPEN_EXISTING, true, ERROR_SUCCESS},
      {at("fresh"), OPEN_ALWAYS, true, ERROR_SUCCESS},
      {at("sub"), OPEN_EXISTING, false, ERROR_ACCESS_DENIED},
      {at("there"), 9, false, ERROR_INVALID_PARAMETER},
  };
  for (const auto& r : rows) {
    file_handle h = create_file(r.path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, r.disposition, 0);
    EXPECT_EQ(last_error(), r.error) << r.path << " " << r.disposition;
    EXPECT_EQ(h != INVALID_FILE_HANDLE, r.ok) << r.path;
    if (h != INVALID_FILE_HANDLE) {
      EXPECT_TRUE(close_file(h));
    }
  }
  EXPECT_FALSE(close_file(12345));
  EXPECT_EQ(last_error(), ERROR_INVALID_HANDLE);
}

TEST_F(FileLayer, DeleteOnCloseWaitsForTheLastHandle) {
  const uint32_t share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  file_handle a = create_file(at("t"), GENERIC_WRITE, share, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
  ASSERT_NE(a, INVALID_FILE_HANDLE);
  // A handle that does not allow deleting cannot join one that will delete.
  EXPECT_EQ(create_file(at("t"), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0), INVALID_FILE_HANDLE);
  EXPECT_EQ(last_error(), ERROR_SHARING_VIOLATION);
  file_handle b = create_file(at("t"), GENERIC_READ, share, OPEN_EXISTING, 0);
  ASSERT_NE(b, INVALID_FILE_HANDLE);
  EXPECT_EQ(file_write_at(a, 0, "abc", 3), 3);
  char buf[4] = {};
  EXPECT_EQ(file_read_at(b, 1, buf, 3), 2);
  EXPECT_EQ(std::string(buf), "bc");
  close_file(a);
  EXPECT_TRUE(std::filesystem::exists(at("t")));
  close_file(b);
  EXPECT_FALSE(std::filesystem::exists(at("t")));
}

TEST_F(FileLayer, TimesAndSize) {
  std::ofstream(at("f")) << "12345";
  file_attribute_data d;
  ASSERT_TRUE(get_file_attributes_ex(at("f"), d));
  EXPECT_EQ(d.size, 5u);
  EXPECT_EQ(d.attributes, FILE_ATTRIBUTE_NORMAL);
  // 2020-01-01 in FILETIME units is 132223104000000000.
  EXPECT_GT(d.last_write_time, 132223104000000000ULL);
  EXPECT_GE(d.last_write_time + 10000000ULL, d.creation_time);
  ASSERT_TRUE(get_file_attributes_ex(dir_.str(), d));
  EXPECT_EQ(d.attributes, FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(get_file_attributes_ex(at("none"), d));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(create_directory(at("a/b")));
  EXPECT_EQ(last_error(), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(create_directory(at("a")));
  EXPECT_FALSE(create_directory(at("a")));
  EXPECT_EQ(last_error(), ERROR_ALREADY_EXISTS);
}

TEST_F(FileLayer, APipeInAFilesPlaceDoesNotStallTheTable) {
  // The open happens with the table locked: waiting there for the other end
  // of the pipe would stall every file operation of the process.
  ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
  nimbo_test::deadline limit("opening a pipe");
  for (uint32_t access : {GENERIC_READ, GENERIC_WRITE, GENERIC_READ | GENERIC_WRITE}) {
    file_handle h = create_file(at("pipe"), access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
    if (h != INVALID_FILE_HANDLE) {
      char c;
      EXPECT_EQ(file_read_at(h, 0, &c, 1), -1);  // no positions in a pipe
      EXPECT_TRUE(close_file(h));
    }
  }
  file_handle f = create_file(at("f"), GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, 0);
  ASSERT_NE(f, INVALID_FILE_HANDLE);
  EXPECT_EQ(file_write_at(f, 0, "ok", 2), 2);
  EXPECT_TRUE(close_file(f));
}

}  // namespace
