// The signed-in user's databases: the owner in this process over real SQLite
// files, and the database object and config values through the real host.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "logic/store/file_record.h"
#include "logic/store/sync_database.h"
#include "logic/tests/logic_host_fixture.h"
#include "logic/upload_record.h"
#include "platform/install_config.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_install.h"

namespace {

namespace fs = std::filesystem;
using logic::SyncDatabase;

// Reads the raw file, so a test can search for text that must not be on disk. A file that cannot
// be opened gives an empty string.
std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::u16string wide(const fs::path& p) { return platform::utf8_to_utf16(p.string()); }

// The install file names the two known application keys and must be in place before a database is
// opened, because open picks the file names by key.
class UserDatabases : public ::testing::Test {
 protected:
  UserDatabases() {
    nimbo_test::use_private_user_folders(root.path());
    nimbo_test::write_file(root / "nimbo_install.ini", "[install]\napp_key=own_key\nother_app_key=other_key\n");
    platform::set_install_folder(root.str());
  }
  // The install folder is a process-wide setting and would otherwise point later tests at a
  // deleted folder.
  ~UserDatabases() override { platform::set_install_folder(""); }

  fs::path folder(const char* name) {
    fs::create_directories(root / name);
    return root / name;
  }

  // Declared before db so that it is destroyed after it: the database closes its files before the
  // folder is removed.
  nimbo_test::temp_dir root;
  SyncDatabase db;
};

// The install's own key and its other key each have their own pair of files. An unknown or empty
// key is refused and must not leave even an empty file behind.
TEST_F(UserDatabases, TheApplicationKeyNamesTheFiles) {
  struct row {
    const char16_t* key;
    const char* config;
    const char* tasks;
  };
  const row rows[] = {{u"own_key", "user_flax.db", "filerecord_flax.db"},
                      {u"other_key", "user.db", "taskrecord.db"},
                      {u"someone_else", nullptr, nullptr},
                      {u"", nullptr, nullptr}};
  int n = 0;
  for (const row& r : rows) {
    // A new folder for each row, u0 to u3, so that files of an earlier row cannot satisfy or spoil
    // the checks.
    fs::path f = folder(("u" + std::to_string(n++)).c_str());
    bool opened = db.open(wide(f), r.key);
    EXPECT_EQ(opened, r.config != nullptr) << platform::utf16_to_utf8(r.key);
    if (r.config) {
      EXPECT_TRUE(fs::exists(f / r.config));
      EXPECT_TRUE(fs::exists(f / r.tasks));
    } else {
      EXPECT_TRUE(fs::is_empty(f));
    }
    db.close();
  }
}

TEST_F(UserDatabases, TheSameFolderAgainChangesNothingAnotherReopens) {
  fs::path a = folder("Alice"), b = folder("bob");
  ASSERT_TRUE(db.open(wide(a), u"own_key"));
  ASSERT_TRUE(db.set_name("1001"));
  EXPECT_TRUE(db.set_config_value(u"max_space", u"100"));
  EXPECT_TRUE(db.set_config_value(u"used_space", u"40"));
  // ALICE and Alice count as the same folder. False here means that nothing was reopened, not that
  // the database is unusable, as the next check shows.
  EXPECT_FALSE(db.open(wide(root / "ALICE"), u"own_key"));
  EXPECT_TRUE(db.is_open());

  ASSERT_TRUE(db.open(wide(b), u"own_key"));
  int64_t used = 0, max = 0;
  EXPECT_FALSE(db.get_quota(used, max));  // bob has none
  std::u16string v;
  // A key without a value is no error while the database is open: the call gives true and an empty
  // text. The quota call above gives false instead.
  EXPECT_TRUE(db.get_config_value(u"name", v));
  EXPECT_EQ(v, u"");
  // Going back to the first folder reads its values from disk again, so they were saved and not
  // mixed with bob's.
  ASSERT_TRUE(db.open(wide(a), u"own_key"));
  ASSERT_TRUE(db.get_quota(used, max));
  EXPECT_EQ(used, 40);
  EXPECT_EQ(max, 100);
  EXPECT_TRUE(db.get_config_value(u"name", v));
  EXPECT_EQ(v, u"1001");
}

TEST_F(UserDatabases, SecretsAreStoredProtected) {
  fs::path f = folder("u");
  ASSERT_TRUE(db.open(wide(f), u"own_key"));
  const std::string token = "tok-3f9a8c7e-the-clear-token";
  ASSERT_TRUE(db.set_access_token(token));
  ASSERT_TRUE(db.set_config_value(u"pw", u"pw-clear-text-1234"));
  ASSERT_TRUE(db.set_config_value(u"fresh_token", u"fresh-clear-text-5678"));
  // An ordinary key for comparison; its accented letter also checks that text survives the trip
  // through the file.
  ASSERT_TRUE(db.set_config_value(u"colour", u"blue \u00e9"));
  db.close();

  // Read after close, when the database has finished writing. Only the beginnings of the secrets
  // are searched for, so a partly clear value would be found too.
  std::string file = bytes_of(f / "user_flax.db");
  for (const char* clear : {"tok-3f9a8c7e", "pw-clear-text", "fresh-clear-text"})
    EXPECT_EQ(file.find(clear), std::string::npos) << clear;

  ASSERT_TRUE(db.open(wide(f), u"own_key"));
  std::string read;
  ASSERT_TRUE(db.get_access_token(read));
  EXPECT_EQ(read, token);
  std::u16string v;
  // The token set by its own method is also reachable as a configuration key, and both ways give
  // the clear text.
  EXPECT_TRUE(db.get_config_value(u"access_token", v));
  EXPECT_EQ(platform::utf16_to_utf8(v), token);
  EXPECT_TRUE(db.get_config_value(u"pw", v));
  EXPECT_EQ(v, u"pw-clear-text-1234");
  EXPECT_TRUE(db.get_config_value(u"colour", v));
  EXPECT_EQ(v, u"blue \u00e9");
  EXPECT_TRUE(db.get_config_value(u"missing", v));
  EXPECT_EQ(v, u"");
  db.close();
  // The same missing key that gave true and an empty text a moment ago is a failure once the
  // database is closed.
  EXPECT_FALSE(db.get_config_value(u"missing", v));
  EXPECT_TRUE(db.get_config_value(u"access_token", v));  // the special keys answer while closed
  EXPECT_FALSE(db.set_config_value(u"colour", u"red"));
}

// Through the host: the database object and the configuration calls.
class UserDatabasesInHost : public logic_test::LogicInHost {};

TEST_F(UserDatabasesInHost, TheDatabaseObjectKeepsRecordsAndHistoryAcrossARestart) {
  start();
  com_ptr<INimboDB> records;
  ASSERT_EQ(host->QueryObject(INimboDB::iid, records.put_void()), S_OK);
  std::vector<history_record> listed;
  // Before a user folder is set these calls answer 1 and have no database to work on; afterwards
  // the same calls answer 0.
  EXPECT_EQ(records->BeginBatch(), 1);  // no user folder yet
  EXPECT_EQ(records->ListHistory(&listed), 1);
  BSTR value = nullptr;
  EXPECT_EQ(logic->GetConfigValue(u"colour", &value), 1);
  SysFreeString(value);

  fs::path user = set_user_folder();
  ASSERT_EQ(records->BeginBatch(), 0);
  // The sizes are 10, 20 and 30, so the third row read back below must show 30.
  for (int64_t id = 1; id <= 3; ++id) ASSERT_EQ(records->AddUploadRecord(id, u"/l/f", u"/c/f", 10 * id), 0);
  ASSERT_EQ(records->CommitBatch(), 0);
  ASSERT_EQ(records->AddDownloadRecord(9, u"/dl/report.pdf", u"/c/report.pdf", 77), 0);
  EXPECT_EQ(logic->SetConfigValue(u"colour", u"green"), 0);
  const std::string token = "live-token-8d1e44";
  EXPECT_EQ(logic->Login(platform::utf8_to_utf16(token).c_str(), 10001, u"3600"), 0);
  EXPECT_EQ(logic->SetAccessToken(platform::utf8_to_utf16(token).c_str()), 0);  // sent: Login is done
  // Every interface is released before the host stops, and the files are then free to be opened
  // directly.
  records.reset();
  logic->Unadvise(&sink);
  logic.reset();
  setting.reset();
  ASSERT_EQ(host->Stop(), S_OK);

  EXPECT_EQ(bytes_of(user / "user_flax.db").find(token), std::string::npos);
  {
    // The block closes this store before the host starts again and opens the same file.
    logic::file_record store;
    store.set_path((user / "filerecord_flax.db").string());
    ASSERT_TRUE(store.open());
    std::vector<logic::upload_record> uploads;
    ASSERT_TRUE(store.load_commit_tasks(&uploads));
    ASSERT_EQ(uploads.size(), 3u);
    EXPECT_EQ(uploads[2].m_size, 30);
    // The uploads were only recorded, never run, so they are still waiting (1).
    EXPECT_EQ(uploads[2].m_status, 1);
    std::vector<logic::update_task_row> downloads;
    ASSERT_TRUE(store.load_update_tasks(&downloads));
    ASSERT_EQ(downloads.size(), 1u);
    // 1500 finished transfers, one second apart.
    ASSERT_TRUE(store.begin_transaction());
    for (int64_t i = 0; i < 1500; ++i) {
      history_record h{};
      h.task_id = 100 + i;
      h.cloud_path = u"/c";
      h.local_path = u"/l";
      h.complete_time = 1700000000 + i;
      ASSERT_TRUE(store.save_history(h));
    }
    ASSERT_TRUE(store.commit_transaction());
  }

  start();
  set_user_folder();
  ASSERT_EQ(host->QueryObject(INimboDB::iid, records.put_void()), S_OK);
  ASSERT_EQ(records->ListHistory(&listed), 0);
  // The list stops at 1000 rows, newest first: from i = 1499 down to i = 500. The 500 oldest rows
  // are left out.
  ASSERT_EQ(listed.size(), 1000u);
  EXPECT_EQ(listed.front().complete_time, 1700000000 + 1499);
  EXPECT_EQ(listed.back().complete_time, 1700000000 + 500);
  // The limit itself is kept: rows 1400 to 1499 remain, which makes 100.
  ASSERT_EQ(records->DeleteHistoryBefore(1700000000 + 1400), 0);
  listed.clear();
  ASSERT_EQ(records->ListHistory(&listed), 0);
  EXPECT_EQ(listed.size(), 100u);
  EXPECT_EQ(listed.back().complete_time, 1700000000 + 1400);
  EXPECT_EQ(logic->GetConfigValue(u"colour", &value), 0);
  EXPECT_EQ(logic_test::text(value), "green");
  SysFreeString(value);
  EXPECT_EQ(logic->GetConfigValue(u"access_token", &value), 0);
  // The stored token is protected on disk, yet after the restart the host gives it back in clear.
  EXPECT_EQ(logic_test::text(value), token);
  SysFreeString(value);
}

// A write the database refuses (as a full disk does) leaves a line naming
// its file; the session goes on with the token that could not be saved.
TEST_F(UserDatabasesInHost, AFailedWriteIsLoggedAndTheSessionGoesOn) {
  // A first run creates both databases with their tables; the triggers need the tables and are
  // added while the host is stopped.
  start();
  const fs::path user = set_user_folder();
  logic->Unadvise(&sink);
  logic.reset();
  ASSERT_EQ(host->Stop(), S_OK);
  // From now on the files refuse the token and every history row.
  auto refuse = [](const fs::path& file, const std::vector<std::string>& triggers) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    for (const std::string& t : triggers)
      EXPECT_EQ(sqlite3_exec(db, ("CREATE TRIGGER " + t + " BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END")
                                     .c_str(),
                             nullptr, nullptr, nullptr),
                SQLITE_OK)
          << sqlite3_errmsg(db);
    sqlite3_close(db);
  };
  // Both ways of writing are blocked, since the token may be stored as a new row or over an
  // existing one.
  refuse(user / "user_flax.db", {"token_in BEFORE INSERT ON config WHEN NEW.key = 'access_token'",
                                 "token_up BEFORE UPDATE ON config WHEN NEW.key = 'access_token'"});
  // Only the history is refused. The upload's own task row can still be written, so the upload
  // itself goes ahead.
  refuse(user / "filerecord_flax.db", {"history_in BEFORE INSERT ON history"});

  start();
  set_user_folder();
  const fs::path local = root / "local.bin";
  nimbo_test::write_file(local, "some bytes");
  ::testing::internal::CaptureStderr();
  // The login is inside the captured stretch because the refused token write belongs to it.
  log_in();
  EXPECT_EQ(logic->Upload(1, wide(local).c_str(), u"/up/local.bin"), 1);
  ASSERT_TRUE(events_reach(1));
  // A second command after both refused writes shows that the session still works with the token
  // held in memory.
  EXPECT_EQ(logic->CreateFolder(2, u"/after"), 1);
  ASSERT_TRUE(events_reach(2));
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(results(), (std::vector<std::string>{"upload 1 0 /up/local.bin", "create 2 0 /after"}));
  EXPECT_NE(said.find((user / "user_flax.db").string()), std::string::npos) << said;
  EXPECT_NE(said.find((user / "filerecord_flax.db").string()), std::string::npos) << said;
}

}  // namespace
