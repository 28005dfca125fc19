#include "platform/data_protection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "tests/support/deadline.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class DataProtection : public ::testing::Test {
 protected:
  void SetUp() override { nimbo_test::use_private_user_folders(user.path()); }
  fs::path key_file() const { return user.path() / "config" / "Nimbo Network" / "Nimbo" / "user.key"; }
  nimbo_test::temp_dir user;
};

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(DataProtection, RoundTripWithAPrivateKeyMadeOnce) {
  EXPECT_EQ(platform::user_key_file(), key_file().string());
  const std::string texts[] = {""s, "token-7f3a9c0e5d1b"s, "\0\x01\xfe\xff binary\0"s, std::string(70000, 'z')};
  for (const std::string& clear : texts) {
    std::string error;
    const auto sealed = platform::protect_data(clear, &error);
    ASSERT_TRUE(sealed) << error;
    // Version, nonce, ciphertext, tag.
    EXPECT_EQ(sealed->size(), 1 + 12 + clear.size() + 16);
    EXPECT_EQ((*sealed)[0], '\x01');
    if (!clear.empty()) {
      EXPECT_EQ(sealed->find(clear), std::string::npos);
    }
    EXPECT_EQ(platform::unprotect_data(*sealed, &error), clear) << error;
  }
  // A fresh nonce for every seal.
  EXPECT_NE(platform::protect_data("same"), platform::protect_data("same"));

  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(fs::file_size(key_file()), 32u);
  EXPECT_EQ(mode_of(key_file().parent_path()), 0700u);
  EXPECT_EQ(mode_of(key_file().parent_path().parent_path()), 0700u);
  // Nothing but the key beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(key_file().parent_path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"user.key"});
}

TEST_F(DataProtection, ThreadsShareTheOneKeyTheyMakeTogether) {
  std::vector<std::string> sealed(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sealed.size(); ++i)
    threads.emplace_back([&sealed, i] { sealed[i] = platform::protect_data("secret").value_or(""); });
  for (auto& t : threads) t.join();
  for (const std::string& s : sealed) EXPECT_EQ(platform::unprotect_data(s), "secret");
}

TEST_F(DataProtection, DamagedForeignOrOtherUsersDataIsRefused) {
  const std::string sealed = *platform::protect_data("the access token");
  std::string error;
  for (size_t i = 0; i < sealed.size(); ++i) {
    std::string bad = sealed;
    bad[i] = static_cast<char>(bad[i] ^ 0x04);
    error.clear();
    EXPECT_FALSE(platform::unprotect_data(bad, &error)) << "byte " << i;
    EXPECT_FALSE(error.empty());
  }
  for (const std::string& bad : {sealed.substr(0, sealed.size() - 1), sealed.substr(0, 28), ""s, "the access token"s})
    EXPECT_FALSE(platform::unprotect_data(bad)) << bad.size();

  // Another user has another key.
  nimbo_test::temp_dir other;
  nimbo_test::use_private_user_folders(other.path());
  EXPECT_FALSE(platform::unprotect_data(sealed, &error));
  EXPECT_NE(error.find("no per-user key"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(platform::user_key_file()));  // reading never makes a key
  ASSERT_TRUE(platform::protect_data("theirs"));
  EXPECT_FALSE(platform::unprotect_data(sealed, &error));
  EXPECT_NE(error.find("another user's key"), std::string::npos) << error;

  nimbo_test::use_private_user_folders(user.path());
  EXPECT_EQ(platform::unprotect_data(sealed), "the access token");
}

TEST_F(DataProtection, AnUnusableKeyFileIsNeverReplaced) {
  struct row {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* says;
  };
  auto write = [](const fs::path& p, const std::string& bytes, fs::perms perms) {
    nimbo_test::write_file(p, bytes);
    fs::permissions(p, perms);
  };
  const auto owner = fs::perms::owner_read | fs::perms::owner_write;
  const row rows[] = {
      {"short", [&](const fs::path& p) { write(p, std::string(31, 'k'), owner); }, "holds 31 bytes, not 32"},
      {"long", [&](const fs::path& p) { write(p, std::string(33, 'k'), owner); }, "larger than 32 bytes"},
      {"open to others", [&](const fs::path& p) { write(p, std::string(32, 'k'), owner | fs::perms::group_read); },
       "mode 0640"},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "a folder"},
      {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a pipe"},
      {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "a device"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    nimbo_test::temp_dir home;
    nimbo_test::use_private_user_folders(home.path());
    const fs::path key = platform::user_key_file();
    fs::create_directories(key.parent_path());
    r.make(key);
    const fs::file_status before = fs::symlink_status(key);
    const std::string bytes = fs::is_regular_file(before) ? nimbo_test::read_file(key) : "";

    std::string error;
    {
      nimbo_test::deadline limit(std::string("protecting with ") + r.name);
      EXPECT_FALSE(platform::protect_data("x", &error));
    }
    EXPECT_NE(error.find(key.string()), std::string::npos) << error;
    EXPECT_NE(error.find(r.says), std::string::npos) << error;
    EXPECT_FALSE(platform::unprotect_data(std::string(40, '\x01'), &error));
    EXPECT_NE(error.find(key.string()), std::string::npos) << error;

    EXPECT_EQ(fs::symlink_status(key).type(), before.type());
    if (fs::is_regular_file(before)) {
      EXPECT_EQ(nimbo_test::read_file(key), bytes);
    }
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(key.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);
  }
}

}  // namespace
