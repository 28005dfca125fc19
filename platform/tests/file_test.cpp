#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>
#include <cstring>
#include <vector>

#include "platform/file.h"
#include "tests/support/deadline.h"
#include "platform/win_error.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace platform;
using platform::file_handle;  // not the kernel's struct of that name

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

// Bytes that show where a copy went wrong.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
  return s;
}

std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST_F(FileLayer, ACopyAcrossFileSystemsReplacesTheTargetOnlyWhenWhole) {
  const std::string source = pattern(3 * 1024 * 1024 + 5);
  nimbo_test::write_file(at("src"), source);
  nimbo_test::write_file(at("target"), "the old target");
  ::chmod(at("src").c_str(), 0640);

  // The disk fills after the first block: the old target stays, the partial
  // copy goes, and the error is the disk's.
  auto full = [](uint64_t copied) { return copied >= (1u << 20) ? ENOSPC : 0; };
  EXPECT_FALSE(file_internal::move_by_copy(at("src"), at("target"), full));
  EXPECT_EQ(last_error(), ERROR_DISK_FULL);
  EXPECT_EQ(nimbo_test::read_file(at("target")), "the old target");
  EXPECT_EQ(nimbo_test::read_file(at("src")), source);
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"src", "target"}));

  // A handle that does not share deletion keeps the target as it is.
  file_handle held = create_file(at("target"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  ASSERT_NE(held, INVALID_FILE_HANDLE);
  EXPECT_FALSE(file_internal::move_by_copy(at("src"), at("target")));
  EXPECT_EQ(last_error(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(nimbo_test::read_file(at("target")), "the old target");
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"src", "target"}));
  close_file(held);

  ASSERT_TRUE(file_internal::move_by_copy(at("src"), at("target")));
  EXPECT_EQ(nimbo_test::read_file(at("target")), source);
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"target"}));
  struct stat st;
  ASSERT_EQ(::stat(at("target").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Only files cross file systems; a folder is no target for a file.
  std::filesystem::create_directory(at("folder"));
  EXPECT_FALSE(file_internal::move_by_copy(at("folder"), at("elsewhere")));
  EXPECT_EQ(last_error(), ERROR_NOT_SAME_DEVICE);
  EXPECT_FALSE(file_internal::move_by_copy(at("target"), at("folder")));
  EXPECT_EQ(last_error(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(file_internal::move_by_copy(at("missing"), at("x")));
  EXPECT_EQ(last_error(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileLayer, OtherFileOperationsGoOnWhileACopyRuns) {
  nimbo_test::write_file(at("big"), pattern(4 * 1024 * 1024));
  std::promise<void> copying, others_done;
  std::future<void> others = others_done.get_future();
  bool first = true;
  std::thread mover([&] {
    bool moved = file_internal::move_by_copy(at("big"), at("moved"), [&](uint64_t) {
      if (first) {
        first = false;
        copying.set_value();
        // Held mid-copy until the other thread's file work is done.
        others.wait_for(std::chrono::seconds(30));
      }
      return 0;
    });
    EXPECT_TRUE(moved);
  });
  copying.get_future().wait();
  {
    nimbo_test::deadline limit("file operations during a copy");
    file_handle h = create_file(at("other"), GENERIC_WRITE, 0, CREATE_NEW, 0);
    EXPECT_NE(h, INVALID_FILE_HANDLE);
    EXPECT_EQ(file_write_at(h, 0, "ok", 2), 2);
    EXPECT_TRUE(close_file(h));
    EXPECT_TRUE(move_file(at("other"), at("other2")));
    EXPECT_TRUE(delete_file(at("other2")));
  }
  others_done.set_value();
  mover.join();
  EXPECT_EQ(names_in(dir_.path()), (std::set<std::string>{"moved"}));
}

// A file system of 256 KiB in a mount namespace of this process, when the
// process may make one; the test is skipped otherwise.
class SmallFileSystem : public FileLayer {
 protected:
  void SetUp() override {
    if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace here: " << std::strerror(errno);
    // Nothing mounted here reaches the rest of the system.
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    std::filesystem::create_directory(at("small"));
    if (::mount("nimbo_test", at("small").c_str(), "tmpfs", 0, "size=256k") != 0)
      GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(at("small").c_str(), MNT_DETACH);
  }
  bool mounted_ = false;
};

TEST_F(SmallFileSystem, AMoveOntoAFullDiskKeepsTheOldTarget) {
  const std::string target = at("small/target");
  nimbo_test::write_file(target, std::string(16 * 1024, 'o'));
  const std::string big = pattern(1024 * 1024);
  nimbo_test::write_file(at("big"), big);

  EXPECT_FALSE(move_file(at("big"), target));
  EXPECT_EQ(last_error(), ERROR_DISK_FULL);
  EXPECT_EQ(nimbo_test::read_file(target), std::string(16 * 1024, 'o'));
  EXPECT_EQ(nimbo_test::read_file(at("big")), big);
  EXPECT_EQ(names_in(at("small")), (std::set<std::string>{"target"}));

  // What fits moves across, replacing the target.
  const std::string small = pattern(64 * 1024);
  nimbo_test::write_file(at("fits"), small);
  ASSERT_TRUE(move_file(at("fits"), target));
  EXPECT_EQ(nimbo_test::read_file(target), small);
  EXPECT_FALSE(std::filesystem::exists(at("fits")));
  EXPECT_EQ(names_in(at("small")), (std::set<std::string>{"target"}));
}

}  // namespace
