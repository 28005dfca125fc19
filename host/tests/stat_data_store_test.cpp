/*
 * Checks a store of statistics values that accepts a value only with a matching digest, kept under
 * the same key in the section named with "_e" added. The digest is an upper-case SHA-1 over salt,
 * value and key. StatStore works on a file in a temporary folder and builds a new store for each
 * delay() call. StatSingleton checks the process-wide store, whose path comes from the data folder
 * and whose key and salt come from the installation.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "framework/com_utility/singleton.h"
#include "platform/install_config.h"
#include "host/record_file.h"
#include "host/stat_data_store.h"
#include "host/tests/test_util.h"
#include "tests/support/deadline.h"
#include "tests/support/temp_dir.h"

namespace {

using host_test::kFileKey;
using host_test::kSalt;

// Works out the expected digest with OpenSSL directly instead of through stat_value_digest, so an
// error in that function cannot hide in the expectation.
std::string sha1_upper(const std::string& text) {
  unsigned char out[20];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), out, &len, EVP_sha1(), nullptr);
  std::string hex = host_test::to_hex(std::string(reinterpret_cast<char*>(out), len));
  // toupper is defined for unsigned char values and EOF only, hence the inner cast.
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class StatStore : public ::testing::Test {
 protected:
  // A failed ASSERT_TRUE leaves this helper only; the calling test carries on.
  void write(const host::record_sections& sections) {
    ASSERT_TRUE(host::write_record_file(path, sections, kFileKey));
  }
  // A temporary store reads the file anew on each call and is gone when the call returns, so the
  // tests can change the file in between and see what the store wrote.
  int32_t delay() { return host::stat_data_store(path, kFileKey, kSalt).logic_auto_load_delay(); }

  nimbo_test::temp_dir dir;
  // Built from dir, so it has to stay declared after it.
  std::string path = (dir / host::STAT_RECORD_FILE).string();
};

TEST_F(StatStore, DigestIsUpperCaseSha1OfSaltAndText) {
  // The text is the value 2000 followed directly by the key NimboLogic.dll.
  EXPECT_EQ(host::stat_value_digest(kSalt, "2000NimboLogic.dll"), sha1_upper(std::string(kSalt) + "2000NimboLogic.dll"));
}

TEST_F(StatStore, NoFileGivesZeroAndWritesNothing) {
  EXPECT_EQ(delay(), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(StatStore, OnlyValuesWithTheirUpperCaseCompanionAreTrusted) {
  const std::string good = sha1_upper(std::string(kSalt) + "2000NimboLogic.dll");
  struct trust_case {
    const char* name;
    host::record_sections sections;
    int32_t expected;
  };
  // The good digest covers 2000 only. The altered row keeps it beside 3000, whose digest differs,
  // so the value is refused. A refused value reads as 0, the same as a missing one.
  const trust_case cases[] = {
      {"upper-case companion", {{"auto_load_delay", {{"NimboLogic.dll", "2000"}}},
                                {"auto_load_delay_e", {{"NimboLogic.dll", good}}}}, 2000},
      {"lower-case companion", {{"auto_load_delay", {{"NimboLogic.dll", "2000"}}},
                                {"auto_load_delay_e", {{"NimboLogic.dll", lower(good)}}}}, 0},
      {"no companion", {{"auto_load_delay", {{"NimboLogic.dll", "2000"}}}}, 0},
      {"value altered", {{"auto_load_delay", {{"NimboLogic.dll", "3000"}}},
                         {"auto_load_delay_e", {{"NimboLogic.dll", good}}}}, 0},
      {"companion of another salt",
       {{"auto_load_delay", {{"NimboLogic.dll", "2000"}}},
        {"auto_load_delay_e", {{"NimboLogic.dll", sha1_upper("another salt....2000NimboLogic.dll")}}}}, 0},
  };
  for (const trust_case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.sections);
    const std::string before = nimbo_test::read_file(path);
    EXPECT_EQ(delay(), c.expected);
    EXPECT_EQ(nimbo_test::read_file(path), before);  // a sound file is left as it was
  }
}

TEST_F(StatStore, GetValueAndGetInt) {
  // The digest text is the value " -42x" followed by the key k. As a string the value comes back
  // unchanged; as a number the leading space is skipped and reading stops at the x, which gives
  // -42.
  write({{"s", {{"k", " -42x"}}}, {"s_e", {{"k", host::stat_value_digest(kSalt, " -42xk")}}}});
  host::stat_data_store store(path, kFileKey, kSalt);
  EXPECT_EQ(store.get_value("s", "k", "d"), " -42x");
  EXPECT_EQ(store.get_int("s", "k"), -42);
  EXPECT_EQ(store.get_value("s", "missing", "d"), "d");
  // Section names are case-sensitive: S does not find s.
  EXPECT_EQ(store.get_value("S", "k", "d"), "d");
}

TEST_F(StatStore, DamagedFileIsRewrittenEmpty) {
  const std::string empty_file = *host::build_record_file({}, kFileKey);
  // An empty record file is its header alone: 4 bytes and a 16-byte digest.
  ASSERT_EQ(empty_file.size(), 20u);

  write({{"s", {{"k", "v"}}}});
  const std::string good = nimbo_test::read_file(path);
  std::string flipped = good;
  flipped[good.size() - 1] ^= 0x40;
  // Cut inside the last string, with a digest that matches the cut payload.
  const std::string payload = good.substr(20, good.size() - 23);
  unsigned char md5[16];
  unsigned int len = 0;
  EVP_Digest(payload.data(), payload.size(), md5, &len, EVP_md5(), nullptr);
  // Keeps the first 4 bytes of the good file and adds the new digest and the payload without its
  // last three bytes.
  const std::string cut = good.substr(0, 4) + std::string(reinterpret_cast<char*>(md5), 16) + payload;

  // These are a wrong digest, a broken record behind a right digest, and 7 bytes that cannot even
  // hold the 20-byte header. All of them must end as the same empty file.
  for (const std::string& bad : {flipped, cut, std::string("garbage")}) {
    nimbo_test::write_file(path, bad);
    EXPECT_EQ(delay(), 0);
    EXPECT_EQ(nimbo_test::read_file(path), empty_file);
  }
}

TEST_F(StatStore, EmptyOrUnreadableFileIsLeftAlone) {
  // No bytes at all does not count as damage: the file stays at 0 bytes and is not turned into the
  // 20-byte empty record file.
  nimbo_test::write_file(path, "");
  EXPECT_EQ(delay(), 0);
  EXPECT_EQ(nimbo_test::read_file(path), "");

  // A folder or a pipe where the file should be cannot be read as one.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_EQ(delay(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(path));

  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  ::testing::internal::CaptureStderr();
  {
    // Opening a pipe for reading can wait forever when nobody writes to it; the deadline bounds
    // that.
    nimbo_test::deadline limit("statistics values from a pipe");
    EXPECT_EQ(delay(), 0);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find(path + " is a pipe"), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::is_fifo(path));
}

// The process's store: the file under the common data folder, key and salt
// from the installation configuration.
class StatSingleton : public ::testing::Test {
 protected:
  // Both places have to be set before a test first refers to the singleton, which takes its path,
  // key and salt from them. The temporary data folder also keeps the test off the user's real
  // files.
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data.str().c_str(), 1);
    platform::set_install_folder(install.str());
  }
  // The install folder is process-wide, so it must not point into a deleted folder when the next
  // test runs.
  void TearDown() override { platform::set_install_folder(""); }
  std::string stat_path() const { return (data / "Nimbo Network" / "Nimbo" / host::STAT_RECORD_FILE).string(); }

  nimbo_test::temp_dir data;
  nimbo_test::temp_dir install;
};

TEST_F(StatSingleton, ReadsTheInstalledFile) {
  // Supplies the key and the salt; the test below leaves this out.
  nimbo_test::write_install_ini(install.path());
  std::filesystem::create_directories(std::filesystem::path(stat_path()).parent_path());
  ASSERT_TRUE(host::write_record_file(
      stat_path(),
      {{"auto_load_delay", {{"NimboLogic.dll", "3000"}}},
       {"auto_load_delay_e", {{"NimboLogic.dll", host::stat_value_digest(kSalt, "3000NimboLogic.dll")}}}},
      kFileKey));

  framework::singleton_ref<host::stat_data_store> store;
  EXPECT_EQ(store->path(), stat_path());
  EXPECT_EQ(store->logic_auto_load_delay(), 3000);
}

TEST_F(StatSingleton, WithoutInstallationValuesHoldsNothingAndKeepsTheFile) {
  std::filesystem::create_directories(std::filesystem::path(stat_path()).parent_path());
  nimbo_test::write_file(stat_path(), "not a record file");
  {
    // The block lets go of the store before the file is read, so a write at its release would show
    // too.
    framework::singleton_ref<host::stat_data_store> store;
    EXPECT_EQ(store->logic_auto_load_delay(), 0);
  }
  // StatStore rewrites such a damaged file as empty. Without a key the store cannot judge the
  // file, so it has to leave it alone.
  EXPECT_EQ(nimbo_test::read_file(stat_path()), "not a record file");
}

}  // namespace
