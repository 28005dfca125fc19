// The SQL layer and the two per-user stores over real SQLite files in a temp
// folder: schema creation and upgrades, values and transfer rows, batches,
// and the faults a store must report rather than hide: a writer killed in the
// middle of a batch, a damaged file, a pipe in the file's place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "logic/store/config_sqlite.h"
#include "logic/store/file_record.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace logic;

// The file format: every CREATE text exactly as the file must hold it.
const std::vector<std::string> kTaskSchema = {
    "file_info|CREATE TABLE file_info (  path TEXT PRIMARY KEY NOT NULL,  local_status INTEGER,  "
    "local_ver INTEGER(64),  local_gcid INTEGER(64),  local_md5 TEXT,  local_sha1 TEXT,  local_size INTEGER(64),  "
    "local_mtime INTEGER(64),  local_ctime INTEGER(64),  local_dir INTEGER,  updated_status INTEGER,  "
    "updated_ver INTEGER(64),  updated_gcid INTEGER(64),  updated_md5 TEXT,  updated_sha1 TEXT,  "
    "updated_size INTEGER(64),  updated_dir INTEGER,  modify_time TEXT)",
    "path|CREATE INDEX path  ON file_info (path)",
    "history|CREATE TABLE history (  task_id INTEGER(64) PRIMARY KEY NOT NULL,  cloud_path TEXT,  "
    "local_path TEXT,  file_size INTEGER(64),  status INTEGER,  complete_time INTEGER(64))",
    "update_task|CREATE TABLE update_task (  task_id INTEGER(64) PRIMARY KEY NOT NULL,  cloud_path TEXT,  "
    "local_path TEXT,  cfg_path TEXT,  file_size INTEGER(64),  sha1 TEXT,  md5 TEXT,  status INTEGER)",
    "no|CREATE INDEX no  ON update_task (task_id)",
    "commit_task|CREATE TABLE commit_task (  task_id INTEGER(64) PRIMARY KEY NOT NULL,  cloud_path TEXT,  "
    "local_path TEXT,  sha1 TEXT,  md5 TEXT,  file_size INTEGER(64),  uploadkey TEXT,  uploadid  TEXT,  "
    "status INTEGER,  init_result TEXT)",
    "sync_info|CREATE TABLE sync_info (  key TEXT PRIMARY KEY NOT NULL,  value TEXT)",
    "sel_sync|CREATE TABLE sel_sync (  path TEXT PRIMARY KEY NOT NULL)",
};
// One "name|CREATE text" entry, in the form schema_of returns, so the two can be compared
// directly.
const std::vector<std::string> kConfigSchema = {
    "config|CREATE TABLE config (  key TEXT PRIMARY KEY NOT NULL,  value BLOB)"};

// The CREATE text of one table or index of the task schema.
std::string task_sql(const std::string& name) {
  // The bar belongs to the compared prefix, so a name matches only as a whole: "no" tests the
  // three characters "no|" and returns what starts at the fourth.
  for (const std::string& row : kTaskSchema)
    if (row.compare(0, name.size() + 1, name + "|") == 0) return row.substr(name.size() + 1);
  return "";
}

// Rows of a query through a connection of the test's own, columns joined by
// "|", NULL as "NULL". The store must be closed (it locks the file).
std::vector<std::string> sql_rows(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  // Opened without the create flag, so a missing file is a test failure rather than a new empty
  // database.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << "cannot open " << file;
    // SQLite can hand out a connection even when opening fails, and closing a null one does
    // nothing, so the close is right in both cases.
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  // A statement that does not compile leaves st null. The loop is then skipped and no rows come
  // back, with the failure already recorded.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(db);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      if (c) row += '|';
      // The text is fetched before its length: the fetch may convert the value, and the byte count
      // must describe the converted form. Passing the length keeps zero bytes inside a value.
      const unsigned char* t = sqlite3_column_text(st, c);
      row += t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, c)))
               : "NULL";
    }
    rows.push_back(row);
  }
  // A connection with an unfinished statement refuses to close, so the statement goes first.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// Runs statements on a file of the test's own making.
void run_sql(const fs::path& file, const std::vector<std::string>& statements) {
  sqlite3* db = nullptr;
  // This creates the file when it is missing. The assertion leaves only this helper; the calling
  // test goes on.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  for (const std::string& sql : statements)
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// When no row comes back, at(0) throws and the running test fails.
int user_version(const fs::path& file) { return std::stoi(sql_rows(file, "PRAGMA user_version").at(0)); }

std::vector<std::string> schema_of(const fs::path& file) {
  // The indexes SQLite makes by itself for primary keys have no SQL text and are left out. Row
  // order is creation order, so the expected lists must name tables and indexes in the order the
  // store creates them.
  return sql_rows(file, "SELECT name, sql FROM sqlite_master WHERE sql NOT NULL ORDER BY rowid");
}

std::set<std::string> tables_of(const fs::path& file) {
  // Indexes are left out and the result is a set, so only the presence of tables counts here, not
  // their order.
  auto rows = sql_rows(file, "SELECT name FROM sqlite_master WHERE type='table'");
  return {rows.begin(), rows.end()};
}

// Puts all ten compared fields into one text, so one comparison covers the record and a mismatch
// prints readably. A field added to the record must be added here to be checked.
std::string describe(const upload_record& r) {
  return std::to_string(r.m_task_id) + "|" + platform::utf16_to_utf8(r.m_local_path) + "|" +
         platform::utf16_to_utf8(r.m_cloud_path) + "|" + platform::utf16_to_utf8(r.m_sha1) + "|" +
         platform::utf16_to_utf8(r.m_md5) + "|" + platform::utf16_to_utf8(r.m_upload_key) + "|" +
         platform::utf16_to_utf8(r.m_upload_id) + "|" + std::to_string(r.m_size) + "|" +
         std::to_string(r.m_status) + "|" + platform::utf16_to_utf8(r.m_init_answer);
}

// Sorted, so callers compare which rows exist without depending on the order of the load.
std::vector<int64_t> commit_ids(file_record& store) {
  std::vector<upload_record> rows;
  EXPECT_TRUE(store.load_commit_tasks(&rows));
  std::vector<int64_t> ids;
  for (const auto& r : rows) ids.push_back(r.m_task_id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Values derived from the id keep rows distinguishable: upload(7) has the local path /home/u/f7
// and size 70. The cloud path is the same for each id.
upload_record upload(int64_t id) {
  upload_record r(id, u"/home/u/f" + platform::utf8_to_utf16(std::to_string(id)), u"/apps/f");
  r.m_size = id * 10;
  return r;
}

// Returns the common base, so one test body can run over both kinds of store. A caller that needs
// task operations has to cast back, which is valid only when task_store was true.
std::unique_ptr<StoreSqlite> make_store(bool task_store) {
  if (task_store) return std::make_unique<file_record>();
  return std::make_unique<ConfigSqlite>();
}

TEST(StoreSchema, NewFileGetsSchemaAndVersionReopeningChangesNothing) {
  struct row {
    bool task_store;
    int version;
    const std::vector<std::string>& schema;
  };
  // The schemas are held by reference to the file-level lists, which outlive this table.
  const row rows[] = {{false, 1, kConfigSchema}, {true, 3, kTaskSchema}};
  nimbo_test::temp_dir dir;
  for (const row& r : rows) {
    SCOPED_TRACE(r.task_store ? "task store" : "config store");
    const fs::path file = dir / (r.task_store ? "tasks.db" : "config.db");
    auto store = make_store(r.task_store);
    store->set_path(file.string());
    ASSERT_TRUE(store->open());
    EXPECT_TRUE(store->open());  // already open
    // Closed before the file is inspected, because the helpers use a connection of their own.
    ASSERT_TRUE(store->close());
    EXPECT_EQ(user_version(file), r.version);
    EXPECT_EQ(schema_of(file), r.schema);
    if (r.task_store) {
      // A new task file is not empty: it starts with one sync_info row, key event_id and value
      // 000.
      EXPECT_EQ(sql_rows(file, "SELECT * FROM sync_info"), std::vector<std::string>{"event_id|000"});
    }

    // Comparing the whole file is stricter than comparing schema and version: an open or close
    // that rewrote anything and changed a byte would show.
    const std::string bytes = nimbo_test::read_file(file);
    ASSERT_TRUE(store->open());
    ASSERT_TRUE(store->close());
    EXPECT_EQ(nimbo_test::read_file(file), bytes);

    // Deleting comes after the close, and succeeds again when the files are already gone.
    EXPECT_TRUE(store->delete_files());
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(store->delete_files());  // nothing left to delete
  }
}

TEST(StoreSchema, OlderAndOtherVersionsByUserVersion) {
  // Version 1 lacks sel_sync and history, version 2 adds sel_sync, and version 3 adds history. The
  // statements run in list order, so each table stands before the index on it.
  const std::vector<std::string> v1_tables = {task_sql("file_info"), task_sql("path"),        task_sql("update_task"),
                                              task_sql("no"),        task_sql("commit_task"), task_sql("sync_info")};
  std::vector<std::string> v2_tables = v1_tables;
  v2_tables.push_back(task_sql("sel_sync"));
  const std::set<std::string> all_task_tables = {"file_info", "history",  "update_task",
                                                 "commit_task", "sync_info", "sel_sync"};
  struct row {
    const char* name;
    bool task_store;
    std::vector<std::string> setup;
    int version;
    bool opens;
    int version_after;
    std::set<std::string> tables_after;
  };
  // SQLite gives a new file user_version 0, so a file at 0 that already has tables collides with
  // the schema creation and fails to open. A version above the known one is left alone: the file
  // at 7 gets no history table. In the row whose file holds only history, the tables created
  // before the collision must be gone afterwards, which shows that the creation is undone as a
  // whole.
  const row rows[] = {
      {"task v1 reaches 3 in one open", true, v1_tables, 1, true, 3, all_task_tables},
      {"task v2 gets history", true, v2_tables, 2, true, 3, all_task_tables},
      {"task of a newer version opens unchanged", true, v2_tables, 7, true, 7,
       {"file_info", "update_task", "commit_task", "sync_info", "sel_sync"}},
      {"task v0 with tables fails", true, v2_tables, 0, false, 0,
       {"file_info", "update_task", "commit_task", "sync_info", "sel_sync"}},
      // The upgrade's CREATE fails: the open sees it and nothing is half done.
      {"task v1 whose upgrade fails", true, [&] {
         // The file says version 1 but already has sel_sync, so the step to version 2 collides
         // with it. The version must stay 1 and history must not appear.
         auto s = v1_tables;
         s.push_back(task_sql("sel_sync"));
         return s;
       }(),
       1, false, 1, {"file_info", "update_task", "commit_task", "sync_info", "sel_sync"}},
      // The schema's CREATE fails: the open sees it and creates nothing.
      {"task schema that cannot be created", true, {task_sql("history")}, 0, false, 0, {"history"}},
      {"config v5 opens unchanged", false, {"CREATE TABLE config (  key TEXT PRIMARY KEY NOT NULL,  value BLOB)"}, 5,
       true, 5, {"config"}},
      {"config v0 with the table fails", false, {"CREATE TABLE config (  key TEXT PRIMARY KEY NOT NULL,  value BLOB)"},
       0, false, 0, {"config"}},
  };
  nimbo_test::temp_dir dir;
  int n = 0;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A file of its own for each row, f0.db to f7.db, so no case sees the tables of another.
    const fs::path file = dir / ("f" + std::to_string(n++) + ".db");
    auto setup = r.setup;
    // The version is stored in the database file itself, so it is still there when the store opens
    // the file through another connection.
    setup.push_back("PRAGMA user_version = " + std::to_string(r.version));
    run_sql(file, setup);

    auto store = make_store(r.task_store);
    store->set_path(file.string());
    EXPECT_EQ(store->open(), r.opens);
    EXPECT_EQ(store->is_open(), r.opens);
    // Holds only for the two upgraded files. The cast relies on make_store having built a
    // file_record for task_store rows.
    if (r.task_store && r.version_after == 3) {
      // History works in the very run that upgraded the file.
      auto& tasks = static_cast<file_record&>(*store);
      history_record h{};
      h.task_id = 5;
      h.complete_time = 100;
      EXPECT_TRUE(tasks.save_history(h));
      std::vector<history_record> listed;
      EXPECT_TRUE(tasks.load_history(&listed));
      EXPECT_EQ(listed.size(), 1u);
    }
    // Called after failed opens too, so the file is free before the helpers read it.
    store->close();
    EXPECT_EQ(user_version(file), r.version_after);
    EXPECT_EQ(tables_of(file), r.tables_after);
  }
}

TEST(StoreSqlite, ExecAndTransactionsReportFailures) {
  nimbo_test::temp_dir dir;
  ConfigSqlite store;
  EXPECT_FALSE(store.exec("SELECT 1"));  // closed
  store.set_path((dir / "config.db").string());
  ASSERT_TRUE(store.open());
  EXPECT_TRUE(store.exec("SELECT 1"));
  EXPECT_FALSE(store.exec("NOT SQL AT ALL"));
  EXPECT_FALSE(store.exec("CREATE TABLE config (key TEXT)"));  // exists
  store.close();

  // A COMMIT that fails (a deferred constraint) leaves the transaction open;
  // going away, it rolls back.
  const fs::path file = dir / "plain.db";
  // The deferred reference is checked at COMMIT and not at the INSERT, which gives a commit that
  // fails after every statement before it succeeded.
  run_sql(file, {"CREATE TABLE p (id INTEGER PRIMARY KEY)",
                 "CREATE TABLE c (pid INTEGER REFERENCES p (id) DEFERRABLE INITIALLY DEFERRED)"});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  // SQLite leaves foreign keys unchecked unless the connection turns them on, and ignores the
  // switch inside a transaction, so it comes before the first begin. Without it the COMMIT below
  // would succeed.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    SQLTransaction t(db);
    ASSERT_EQ(t.begin("BEGIN IMMEDIATE"), SQLITE_OK);
    // The refused second begin returns 1 and does not disturb the transaction already open.
    EXPECT_EQ(t.begin("BEGIN IMMEDIATE"), 1);  // already open
    // No row of p has id 5, yet the insert is accepted because the check is deferred.
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO c VALUES (5)", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_NE(t.end("COMMIT"), SQLITE_OK);
    EXPECT_TRUE(t.is_open());
  }
  // Autocommit is 1 when no transaction is open, so leaving the block did roll back. The later
  // BEGIN IMMEDIATE depends on this.
  EXPECT_EQ(sqlite3_get_autocommit(db), 1);

  // An operation's own transaction inside an open one is a savepoint: when
  // it fails only its writes go, and the outer transaction stays open.
  auto insert = [&](int id) {
    // Four inserts follow: 1 in the outer transaction, 2 and 3 in nested ones, 4 in one standing
    // alone. Only 1 and 3 are completed, and the last check expects just those.
    const std::string sql = "INSERT INTO p VALUES (" + std::to_string(id) + ")";
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  };
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_TRUE(insert(1));
  {
    // Leaves its block without end(), so row 2 is undone while row 1 of the outer transaction
    // stays.
    SQLOwnTransaction own(db);
    ASSERT_EQ(own.begin(), SQLITE_OK);
    EXPECT_EQ(own.begin(), 1);
    ASSERT_TRUE(insert(2));
  }
  {
    SQLOwnTransaction own(db);
    ASSERT_EQ(own.begin(), SQLITE_OK);
    ASSERT_TRUE(insert(3));
    // Ending the nested transaction keeps row 3 only as part of the outer one. It becomes
    // permanent with the COMMIT below.
    EXPECT_EQ(own.end(), SQLITE_OK);
  }
  // Zero means that the outer transaction survived both a nested failure and a nested success.
  EXPECT_EQ(sqlite3_get_autocommit(db), 0);
  ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    // On its own it is a transaction of its own.
    SQLOwnTransaction own(db);
    ASSERT_EQ(own.begin(), SQLITE_OK);
    ASSERT_TRUE(insert(4));
    // With no outer transaction, begin() has opened a real one. It is never ended, so row 4 is
    // rolled back on leaving the block.
    EXPECT_EQ(sqlite3_get_autocommit(db), 0);
  }
  EXPECT_EQ(sqlite3_get_autocommit(db), 1);
  sqlite3_close(db);
  EXPECT_EQ(sql_rows(file, "SELECT count(*) FROM c"), std::vector<std::string>{"0"});
  EXPECT_EQ(sql_rows(file, "SELECT id FROM p ORDER BY id"), (std::vector<std::string>{"1", "3"}));
}

TEST(ConfigStore, ValuesRoundTripByteForByte) {
  nimbo_test::temp_dir dir;
  const fs::path file = dir / "user.db";
  // The explicit length of 5 is needed because the value has a zero byte in it, where a plain
  // literal would end. The last entry has a quote in its key and SQL in its value, and both must
  // come back as mere data.
  const std::map<std::string, std::string> values = {
      {"name", "1001"},
      {"bytes", std::string("\xff\x00\xfe\x80\x01", 5)},
      {"sync_path", "/home/j\xc3\xbcrgen/\xe6\x97\xa5\xe6\x9c\xac"},
      {"empty", ""},
      {"it's", "x'); DROP TABLE config; --"},
  };
  {
    // The block ends without close(), so destroying the store must be enough to keep the values
    // and free the file for the next store.
    ConfigSqlite store;
    store.set_path(file.string());
    ASSERT_TRUE(store.open());
    // Written first and then replaced by the map's "1001". The count of 5 rows below shows that
    // the second write updated the row instead of adding one.
    EXPECT_TRUE(store.set_value("name", "first"));
    for (const auto& [k, v] : values) EXPECT_TRUE(store.set_value(k, v)) << k;
    // An empty key is refused. If it were stored, the loaded map would have an entry too many.
    EXPECT_FALSE(store.set_value("", "refused"));
  }
  ConfigSqlite store;
  store.set_path(file.string());
  ASSERT_TRUE(store.open());
  std::map<std::string, std::string> loaded;
  ASSERT_TRUE(store.load_all(loaded));
  EXPECT_EQ(loaded, values);
  store.close();
  EXPECT_EQ(sql_rows(file, "SELECT count(*) FROM config"), std::vector<std::string>{"5"});
  // An empty value is stored as empty text, not as NULL, although the column is declared BLOB.
  EXPECT_EQ(sql_rows(file, "SELECT typeof(value) FROM config WHERE key='empty'"), std::vector<std::string>{"text"});
}

class TaskStore : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }
  // Also serves the first open, so close() must do no harm on a store never opened. A failed
  // assertion here during SetUp keeps the test body from running; called from inside a test, it
  // leaves only this function.
  void reopen() {
    store.close();
    store.set_path(file.string());
    ASSERT_TRUE(store.open());
  }

  // The order of these members matters: file is built from dir, and store, declared last, is
  // destroyed first, while the folder object still exists.
  nimbo_test::temp_dir dir;
  fs::path file = dir / "filerecord.db";
  file_record store;
};

TEST_F(TaskStore, UploadsAndDownloadsRoundTripAndUpsert) {
  upload_record a = upload(7);
  a.m_local_path = u"/home/u/Fotos/\u00e9t\u00e9 \u65e5\u672c.jpg";
  a.m_cloud_path = u"/apps/it's'; DELETE FROM commit_task; --";
  a.m_sha1 = u"da39a3ee5e6b4b0d3255bfef95601890afd80709";
  a.m_md5 = u"d41d8cd98f00b204e9800998ecf8427e";
  a.m_upload_key = u"key-1";
  a.m_upload_id = u"id-1";
  a.m_status = 2;
  a.m_init_answer = u"{\"part_sign\":{\"1\":{\"part_number\":1,\"uri\":\"http://up/1\"}}}";
  EXPECT_TRUE(store.add_commit_task(a));
  // Saving an id that is not there yet inserts the row, as adding does.
  EXPECT_TRUE(store.save_commit_task(upload(8)));
  a.m_size = 4096;
  a.m_upload_id = u"id-2";
  // The record a now has size 4096 and id-2, so the comparison after the reopen fails if the row
  // kept its first values.
  EXPECT_TRUE(store.save_commit_task(a));  // same id: updated

  // local_path is the expected result, not an input: the folder joined with the temp name, less
  // the .nimbo_tmp ending. A name without that ending stays whole, and archive.tar.gz.nimbo_tmp
  // loses only its last part.
  struct download_case {
    int64_t id;
    const char16_t* temp_name;
    const char16_t* local_path;
  };
  // The ids are deliberately out of order, so that the sorted result of the load means something.
  const download_case downloads[] = {
      {30, u"report.pdf.nimbo_tmp", u"/dl/report.pdf"},
      {10, u"noext", u"/dl/noext"},
      {20, u"archive.tar.gz.nimbo_tmp", u"/dl/archive.tar.gz"},
  };
  for (const download_case& d : downloads) {
    download_record r;
    r.id_text = std::to_string(d.id);
    r.local_folder = u"/dl";
    r.temp_file_name = d.temp_name;
    r.cfg_file_name = std::u16string(d.temp_name) + u".cfg";
    r.cloud_path = u"/c/x";
    r.total_size = d.id;
    r.sha1 = "sha";
    EXPECT_TRUE(store.save_update_task(r));
    // Each row is written twice with different sizes: id 30 is saved with 30, then updated to 60,
    // and the load must give 60.
    r.total_size = d.id * 2;
    EXPECT_TRUE(store.update_download_record(r));  // same id: updated
  }

  // Everything below is read by a newly opened store, so it proves what the file holds and not
  // what the connection remembered.
  reopen();
  std::vector<upload_record> uploads;
  ASSERT_TRUE(store.load_commit_tasks(&uploads));
  std::vector<std::string> got;
  for (const auto& r : uploads) got.push_back(describe(r));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{describe(a), describe(upload(8))}));

  std::vector<update_task_row> rows;
  ASSERT_TRUE(store.load_update_tasks(&rows));
  std::vector<int64_t> ids;
  for (const update_task_row& row : rows) {
    ids.push_back(row.task_id);
    // Finds the case by the row's id, independent of load order. The assertion after it guards the
    // dereferences below.
    const auto d = std::find_if(std::begin(downloads), std::end(downloads),
                                [&](const download_case& c) { return c.id == row.task_id; });
    ASSERT_NE(d, std::end(downloads));
    EXPECT_EQ(row.local_path, d->local_path);
    // Unlike the local path, the configuration path keeps the temp ending:
    // /dl/report.pdf.nimbo_tmp.cfg.
    EXPECT_EQ(row.cfg_path, u"/dl/" + std::u16string(d->temp_name) + u".cfg");
    EXPECT_EQ(row.file_size, d->id * 2);
    EXPECT_EQ(row.sha1, u"sha");
    EXPECT_EQ(row.status, 0);  // never written
  }
  EXPECT_EQ(ids, (std::vector<int64_t>{10, 20, 30}));  // ordered by id

  EXPECT_TRUE(store.delete_commit_task(8));
  EXPECT_TRUE(store.delete_update_task(20));
  EXPECT_EQ(commit_ids(store), std::vector<int64_t>{7});
  history_record h{};
  h.task_id = 1;
  EXPECT_TRUE(store.save_history(h));
  // clear_all keeps the history and sync_info.
  EXPECT_TRUE(store.clear_all());
  store.close();
  // UNION ALL keeps equal counts as separate rows, where UNION would merge them. The one sync_info
  // row is event_id, written when the file was created.
  EXPECT_EQ(sql_rows(file, "SELECT count(*) FROM commit_task UNION ALL SELECT count(*) FROM update_task "
                           "UNION ALL SELECT count(*) FROM history UNION ALL SELECT count(*) FROM sync_info"),
            (std::vector<std::string>{"0", "0", "1", "1"}));
}

TEST_F(TaskStore, WideTextsAreStoredAsUtf8) {
  // written and read differ only for the lone surrogate, which has no UTF-8 form and turns into
  // U+FFFD. A valid surrogate pair must become one four-byte sequence: U+1F600 is stored as
  // F09F9880, not as two separate halves.
  struct row {
    std::u16string written;
    std::u16string read;
    const char* stored_hex;
  };
  const row rows[] = {
      {u"/a", u"/a", "2F61"},
      {u"", u"", ""},
      {u"/\u00e9\u65e5", u"/\u00e9\u65e5", "2FC3A9E697A5"},
      {u"/\U0001F600", u"/\U0001F600", "2FF09F9880"},
      {std::u16string(u"/") + char16_t(0xD800) + u"x", u"/\uFFFDx", "2FEFBFBD78"},  // a lone surrogate
  };
  int64_t id = 0;
  for (const row& r : rows) {
    upload_record u = upload(++id);
    u.m_cloud_path = r.written;
    ASSERT_TRUE(store.add_commit_task(u));
  }
  std::vector<upload_record> loaded;
  ASSERT_TRUE(store.load_commit_tasks(&loaded));
  // Fatal, because the loop below indexes loaded by the positions of rows.
  ASSERT_EQ(loaded.size(), std::size(rows));
  // Ids were given out from 1 in table order, so sorting by id lines up the loaded records, the
  // hex column and the table.
  std::sort(loaded.begin(), loaded.end(), [](const auto& a, const auto& b) { return a.m_task_id < b.m_task_id; });
  store.close();
  // The hex form checks the stored bytes themselves. A round trip alone would also pass if writing
  // and reading shared the same wrong encoding.
  const auto hex = sql_rows(file, "SELECT hex(cloud_path) FROM commit_task ORDER BY task_id");
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(loaded[i].m_cloud_path, rows[i].read) << i;
    EXPECT_EQ(hex.at(i), rows[i].stored_hex) << i;
  }
}

TEST_F(TaskStore, HistoryNewestThousandAndDeleteBefore) {
  // 1500 rows written in a scrambled order, complete times 1000..2499.
  ASSERT_TRUE(store.begin_transaction());
  for (int64_t i = 0; i < 1500; ++i) {
    history_record h{};
    // 7 and 1500 have no common factor, so each id from 0 to 1499 comes up exactly once, but not
    // in order: 0, 7, 14 up to 1498, then 5, 12 and so on.
    h.task_id = (i * 7) % 1500;
    h.cloud_path = u"/c";
    h.local_path = u"/l";
    h.status = 1;
    h.complete_time = 1000 + h.task_id;
    ASSERT_TRUE(store.save_history(h));
  }
  ASSERT_TRUE(store.commit_transaction());

  std::vector<history_record> listed;
  ASSERT_TRUE(store.load_history(&listed));
  // The load stops at the newest 1000 of the 1500 rows: times 2499 down to 1500, newest first.
  ASSERT_EQ(listed.size(), 1000u);
  for (size_t i = 0; i < listed.size(); ++i) ASSERT_EQ(listed[i].complete_time, 2499 - static_cast<int64_t>(i));
  EXPECT_EQ(listed.front().task_id, 1499);
  EXPECT_EQ(listed.front().cloud_path, u"/c");

  // Removes times 1000 to 1999 and leaves 500 rows. Deleting id 1499 leaves 499, and moving id
  // 1498 from time 2498 to 5 keeps that number, so the newest time is then 2497.
  EXPECT_TRUE(store.delete_history_before(2000));
  EXPECT_TRUE(store.delete_history(1499));
  history_record moved{};
  moved.task_id = 1498;
  moved.complete_time = 5;
  EXPECT_TRUE(store.save_history(moved));  // same id: updated
  // Emptied first, so the count below holds whether the load replaces or appends.
  listed.clear();
  ASSERT_TRUE(store.load_history(&listed));
  ASSERT_EQ(listed.size(), 499u);
  EXPECT_EQ(listed.front().complete_time, 2497);
  EXPECT_EQ(listed[listed.size() - 2].complete_time, 2000);  // the boundary row stays
  EXPECT_EQ(listed.back().complete_time, 5);

  EXPECT_TRUE(store.delete_all_history());
  listed.clear();
  ASSERT_TRUE(store.load_history(&listed));
  EXPECT_TRUE(listed.empty());
  // A null output list is refused with false.
  EXPECT_FALSE(store.load_history(nullptr));
}

TEST_F(TaskStore, BatchIsOneTransaction) {
  EXPECT_FALSE(store.commit_transaction());  // no batch
  ASSERT_TRUE(store.begin_transaction());
  EXPECT_TRUE(store.add_commit_task(upload(1)));
  EXPECT_TRUE(store.add_commit_task(upload(2)));
  // Beginning again drops ids 1 and 2 and opens a fresh batch. That is why only 3, 4 and 5 exist
  // after the commit.
  ASSERT_TRUE(store.begin_transaction());  // the first batch is rolled back
  EXPECT_TRUE(store.add_commit_task(upload(3)));
  // The operations with a transaction of their own (the frame thread saving
  // a multipart init answer, the restore at sign-in) work inside a batch and
  // join it: the loads see the batch's rows, and the batch goes on.
  upload_record init = upload(4);
  init.m_init_answer = u"{\"upload_id\":\"u4\"}";
  EXPECT_TRUE(store.save_commit_task(init));
  std::vector<upload_record> rows;
  ASSERT_TRUE(store.load_commit_tasks(&rows));
  // The two rows are ids 3 and 4: uncommitted, but visible on the same connection. Ids 1 and 2 are
  // already gone.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].m_init_answer, init.m_init_answer);
  download_record d;
  d.id_text = "8";
  d.local_folder = u"/dl";
  d.temp_file_name = u"a.bin.nimbo_tmp";
  EXPECT_TRUE(store.save_update_task(d));
  std::vector<update_task_row> downloads;
  ASSERT_TRUE(store.load_update_tasks(&downloads));
  ASSERT_EQ(downloads.size(), 1u);
  // Still part of the same batch: if one of the joined operations had ended it, the commit below
  // would fail.
  EXPECT_TRUE(store.add_commit_task(upload(5)));
  ASSERT_TRUE(store.commit_transaction());
  EXPECT_FALSE(store.commit_transaction());
  EXPECT_EQ(commit_ids(store), (std::vector<int64_t>{3, 4, 5}));

  // Closing with a batch open rolls it back, with what joined it.
  ASSERT_TRUE(store.begin_transaction());
  // One row goes in by the plain add and one by the operation with its own transaction; reopen()
  // closes the store, and neither may survive.
  EXPECT_TRUE(store.add_commit_task(upload(6)));
  EXPECT_TRUE(store.save_commit_task(upload(7)));
  reopen();
  EXPECT_EQ(commit_ids(store), (std::vector<int64_t>{3, 4, 5}));
}

// Kills the child when the test leaves early.
struct child_process {
  // The guard on pid matters: kill with -1 or 0 would signal many processes rather than one. -1
  // stands for no child, both before the fork and after the child has been reaped.
  pid_t pid = -1;
  ~child_process() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(StoreFaults, WriterKilledInABatchKeepsEveryCommittedBatch) {
  nimbo_test::temp_dir dir;
  const fs::path file = dir / "filerecord.db";
  constexpr int kBatches = 5;
  constexpr int kRows = 200;
  // Carries a single byte from child to parent: R when the child's writes all succeeded and the
  // last batch is open, F when something failed.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  child_process child;
  child.pid = fork();
  ASSERT_GE(child.pid, 0);
  if (child.pid == 0) {
    close(ready[0]);
    // The store is created after the fork, since an SQLite connection must not be carried from one
    // process into another.
    file_record store;
    store.set_path(file.string());
    // Once ok is false no later store call runs, and the parent learns of it through the F.
    bool ok = store.open();
    for (int b = 0; b < kBatches; ++b) {
      ok = ok && store.begin_transaction();
      // Ids run on across the batches: 1 to 200 in the first, 801 to 1000 in the fifth.
      for (int i = 1; i <= kRows; ++i) ok = ok && store.add_commit_task(upload(b * kRows + i));
      ok = ok && store.commit_transaction();
    }
    // An open batch larger than the page cache, so that its pages reach the
    // file before the kill.
    ok = ok && store.begin_transaction();
    // 800 rows of 65536 one-byte characters make about 52 MB. Ids from 100000 keep these rows
    // apart from the committed ones, so any that survived would spoil the id comparison.
    for (int i = 0; i < 800; ++i) {
      upload_record big = upload(100000 + i);
      big.m_init_answer.assign(64 * 1024, u'x');
      ok = ok && store.add_commit_task(big);
    }
    const char c = ok ? 'R' : 'F';
    // _exit ends the child without running the test program's exit handlers a second time.
    if (write(ready[1], &c, 1) != 1) _exit(1);
    // Holds the transaction open until the kill. The loop is there because pause() returns after a
    // handled signal, and the child must never run on into the parent's part of the test.
    for (;;) pause();
  }
  // With the parent's copy of the write end closed, a child that dies early makes the read return
  // 0 and fail the assertion instead of blocking.
  close(ready[1]);
  pollfd p{ready[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 120000), 1);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  ASSERT_EQ(c, 'R');
  ASSERT_EQ(kill(child.pid, SIGKILL), 0);
  int status = 0;
  // Waits for the actual end of the child, since its file locks last until then.
  ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
  // The process is reaped and its number may be reused, so the destructor must not signal it.
  child.pid = -1;
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // Taken before the store opens the file, because recovery undoes the open batch and shrinks the
  // file again. If the batch had never left memory, the size check at the end would fail and show
  // that the kill tested nothing.
  const auto size_at_kill = fs::file_size(file);

  file_record store;
  store.set_path(file.string());
  ASSERT_TRUE(store.open());
  std::vector<int64_t> expected;
  // Exactly 1 to 1000: each committed row is there and none of the open batch.
  for (int64_t id = 1; id <= kBatches * kRows; ++id) expected.push_back(id);
  EXPECT_EQ(commit_ids(store), expected);
  store.close();
  EXPECT_EQ(sql_rows(file, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
  EXPECT_LT(fs::file_size(file), size_at_kill);  // the open batch had reached the file
}

TEST(StoreFaults, DamagedFileIsReportedAndLeftAsItIs) {
  nimbo_test::temp_dir dir;
  const fs::path file = dir / "filerecord.db";
  {
    file_record store;
    store.set_path(file.string());
    ASSERT_TRUE(store.open());
    ASSERT_TRUE(store.begin_transaction());
    // About 80 KB of text, so the table spreads over many pages.
    for (int64_t i = 0; i < 400; ++i) {
      history_record h{};
      h.task_id = i;
      h.local_path = std::u16string(200, u'l');
      h.complete_time = i;
      ASSERT_TRUE(store.save_history(h));
    }
    ASSERT_TRUE(store.commit_transaction());
  }
  // Overwrite the history table's root page; the schema stays readable.
  const int root = std::stoi(sql_rows(file, "SELECT rootpage FROM sqlite_master WHERE name='history'").at(0));
  const int page = std::stoi(sql_rows(file, "PRAGMA page_size").at(0));
  std::string bytes = nimbo_test::read_file(file);
  ASSERT_GE(bytes.size(), static_cast<size_t>(root * page));
  // Pages are numbered from 1, so page n begins at (n - 1) times the page size: with 4096-byte
  // pages, page 5 starts at 16384. The assertion before it makes sure that the whole page lies
  // within the file.
  std::fill_n(bytes.begin() + (root - 1) * page, page, '\xa5');
  nimbo_test::write_file(file, bytes);

  ::testing::internal::CaptureStderr();
  {
    file_record store;
    store.set_path(file.string());
    // The open still succeeds because only the history table is damaged. The fault appears when
    // that table is read.
    ASSERT_TRUE(store.open());
    std::vector<history_record> listed;
    EXPECT_FALSE(store.load_history(&listed));
  }
  // Collected after the store is gone, so messages from its closing are included, and the
  // comparison below also covers anything the closing might have written.
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(file.string() + " is damaged"), std::string::npos) << said;
  EXPECT_EQ(nimbo_test::read_file(file), bytes);

  // A file that is not a database at all fails the open.
  const fs::path junk = dir / "user.db";
  // 8192 equal bytes have no SQLite header, so this fails at the open, unlike the damaged table
  // above.
  const std::string junk_bytes(8192, 'j');
  nimbo_test::write_file(junk, junk_bytes);
  ::testing::internal::CaptureStderr();
  ConfigSqlite config;
  config.set_path(junk.string());
  EXPECT_FALSE(config.open());
  EXPECT_FALSE(config.is_open());
  said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(junk.string() + " is damaged or not a database"), std::string::npos) << said;
  EXPECT_EQ(nimbo_test::read_file(junk), junk_bytes);
}

TEST(StoreFaults, NonRegularFilesAreRefusedAtOnce) {
  nimbo_test::temp_dir dir;
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  fs::create_symlink(dir / "fifo", dir / "link");
  fs::create_directory(dir / "folder");
  // The link leads to the pipe, so judging the link by its own name would not be enough. /dev/null
  // adds a device, which can be opened without any error.
  for (const fs::path& p : {dir / "fifo", dir / "link", dir / "folder", fs::path("/dev/null")}) {
    SCOPED_TRACE(p.string());
    ::testing::internal::CaptureStderr();
    // A pipe with nobody at the other end can block whoever opens or reads it, so the refusal must
    // also come within the five seconds checked below.
    const auto start = std::chrono::steady_clock::now();
    file_record store;
    store.set_path(p.string());
    EXPECT_FALSE(store.open());
    EXPECT_FALSE(store.is_open());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The message must name the path that was set.
    EXPECT_NE(said.find(p.string()), std::string::npos) << said;
  }
  // Refusing must not replace or remove what stands in the file's place.
  EXPECT_EQ(fs::status(dir / "fifo").type(), fs::file_type::fifo);
}

}  // namespace
