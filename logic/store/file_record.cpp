/*
 * Stores transfer tasks and finished transfers in SQLite tables, one row per task id, and reads
 * them back into records. StoreSqlite::open drives the schema methods: needs_create chooses
 * between create_schema and the version check, which calls upgrade for a version other than 3.
 * Saves hand upsert a SELECT, an INSERT and an UPDATE with a binder for each, deletes by one value
 * go through delete_by_id, and loads go through load_rows. They share one connection, so a batch
 * held in m_batch takes in what runs until commit_transaction, close or another begin_transaction
 * ends it.
 */
#include "logic/store/file_record.h"

#include <sqlite3.h>

#include <string_view>

#include "framework/string_util.h"

namespace logic {

namespace {

// The file format: these texts are stored in the file as written.
constexpr const char* kCreateFileInfo =
    "CREATE TABLE file_info (  path TEXT PRIMARY KEY NOT NULL,  local_status INTEGER,  local_ver INTEGER(64),  "
    "local_gcid INTEGER(64),  local_md5 TEXT,  local_sha1 TEXT,  local_size INTEGER(64),  local_mtime INTEGER(64),  "
    "local_ctime INTEGER(64),  local_dir INTEGER,  updated_status INTEGER,  updated_ver INTEGER(64),  "
    "updated_gcid INTEGER(64),  updated_md5 TEXT,  updated_sha1 TEXT,  updated_size INTEGER(64),  "
    "updated_dir INTEGER,  modify_time TEXT)";
constexpr const char* kCreatePathIndex = "CREATE INDEX path  ON file_info (path)";
// Used by create_schema and by upgrade, so an upgraded file gets the same history table as a new
// one. load_history reads its columns by position.
constexpr const char* kCreateHistory =
    "CREATE TABLE history (  task_id INTEGER(64) PRIMARY KEY NOT NULL,  cloud_path TEXT,  local_path TEXT,  "
    "file_size INTEGER(64),  status INTEGER,  complete_time INTEGER(64))";
constexpr const char* kCreateUpdateTask =
    "CREATE TABLE update_task (  task_id INTEGER(64) PRIMARY KEY NOT NULL,  cloud_path TEXT,  local_path TEXT,  "
    "cfg_path TEXT,  file_size INTEGER(64),  sha1 TEXT,  md5 TEXT,  status INTEGER)";
constexpr const char* kCreateTaskIndex = "CREATE INDEX no  ON update_task (task_id)";
constexpr const char* kCreateCommitTask =
    "CREATE TABLE commit_task (  task_id INTEGER(64) PRIMARY KEY NOT NULL,  cloud_path TEXT,  local_path TEXT,  "
    "sha1 TEXT,  md5 TEXT,  file_size INTEGER(64),  uploadkey TEXT,  uploadid  TEXT,  status INTEGER,  "
    "init_result TEXT)";
constexpr const char* kCreateSyncInfo = "CREATE TABLE sync_info (  key TEXT PRIMARY KEY NOT NULL,  value TEXT)";
constexpr const char* kCreateSelSync = "CREATE TABLE sel_sync (  path TEXT PRIMARY KEY NOT NULL)";

}  // namespace

// The base destructor can reach only StoreSqlite::close, so the close that knows about the batch
// runs here.
file_record::~file_record() { file_record::close(); }

bool file_record::close() {
  // The batch rolls back while the connection is still there.
  m_batch.reset();
  // If SQLite refuses to close, this returns false and the connection stays, but the batch is
  // already rolled back.
  return StoreSqlite::close();
}

bool file_record::upgrade(int32_t found_version) {
  if (found_version <= 0) return false;
  // Versions 1 and 2 both lack history, and version 1 lacks sel_sync too. Another positive
  // version, such as 4, opens with its tables and version number untouched.
  if (found_version != 1 && found_version != 2) return true;
  // Every step and the new version in one transaction: a failed upgrade leaves
  // the file as it was, and the next open tries again from there.
  SQLTransaction t(db());
  if (t.begin("BEGIN IMMEDIATE") != SQLITE_OK) return false;
  if (found_version == 1 && !exec(kCreateSelSync)) return false;
  // write_user_version has no transaction of its own. set_user_version would issue a second BEGIN
  // here, which SQLite refuses inside an open transaction.
  if (!exec(kCreateHistory) || !write_user_version(3)) return false;
  return t.end("COMMIT") == SQLITE_OK;
}

// One table can stand for the whole schema because create_tables commits all of it or nothing.
bool file_record::needs_create() { return !sqlite_table_exists("file_info", db()); }

bool file_record::create_schema() {
  for (const char* sql : {kCreateFileInfo, kCreatePathIndex, kCreateHistory, kCreateUpdateTask, kCreateTaskIndex,
                          kCreateCommitTask, kCreateSyncInfo})
    if (!exec(sql)) return false;
  // Must follow the loop: set_sync_info prepares its statements against sync_info, which has to
  // exist by then.
  if (!set_sync_info("event_id", "000")) return false;
  return exec(kCreateSelSync);
}

// Rows of history and sync_info stay. Outside a batch each DELETE commits by itself, so those done
// before a failure remain done.
bool file_record::clear_all() {
  for (const char* sql : {"DELETE FROM commit_task", "DELETE FROM update_task", "DELETE FROM file_info",
                          "DELETE FROM sel_sync"})
    if (!exec(sql)) return false;
  return true;
}

bool file_record::add_commit_task(const upload_record& r) {
  SQLStatement* select = STORE_STATEMENT("SELECT task_id FROM commit_task WHERE task_id=?");
  SQLStatement* insert = STORE_STATEMENT(
      "INSERT INTO commit_task (task_id, cloud_path, local_path, sha1, md5, file_size, uploadkey, uploadid, status, "
      "init_result) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // SQLite ends a bare placeholder at the question mark unless digits follow, so the WHERE joined
  // to it still reads as a keyword.
  SQLStatement* update = STORE_STATEMENT(
      "UPDATE commit_task SET cloud_path=?, local_path=?, sha1=?, md5=?, file_size=?, uploadkey=?, uploadid=?, "
      "status=?, init_result=?WHERE task_id=?");
  return upsert(
      select, insert, update, [&](SQLStatement* s) { return sqlite_bind_all(s, r.m_task_id); },
      [&](SQLStatement* s) {
        return sqlite_bind_all(s, r.m_task_id, r.m_cloud_path, r.m_local_path, r.m_sha1, r.m_md5, r.m_size,
                        r.m_upload_key, r.m_upload_id, int64_t{r.m_status}, r.m_init_answer);
      },
      [&](SQLStatement* s) {
        // The id goes last because the WHERE clause holds the tenth placeholder. In the INSERT
        // order the id would land in cloud_path and m_init_answer would be compared with task_id.
        return sqlite_bind_all(s, r.m_cloud_path, r.m_local_path, r.m_sha1, r.m_md5, r.m_size, r.m_upload_key,
                        r.m_upload_id, int64_t{r.m_status}, r.m_init_answer, r.m_task_id);
      });
}

bool file_record::save_commit_task(const upload_record& record) {
  SQLOwnTransaction t(db());
  if (t.begin() != SQLITE_OK) return false;
  // Leaving without end() lets the destructor of t undo the write: a full ROLLBACK on its own, or
  // a return to the savepoint inside a batch.
  if (!add_commit_task(record)) return false;
  return t.end() == SQLITE_OK;
}

bool file_record::save_update_task(const download_record& r) {
  int64_t task_id = 0;
  framework::string_to_int64(r.id_text, task_id);
  // Both paths are worked out once and kept in locals, since the binders capture them by reference
  // and run inside upsert.
  const std::u16string local_path = r.final_path();
  const std::u16string cfg_path = r.cfg_path();
  SQLStatement* select = STORE_STATEMENT("SELECT task_id FROM update_task WHERE task_id=?");
  SQLStatement* insert = STORE_STATEMENT(
      "INSERT INTO update_task (task_id, cloud_path, local_path, cfg_path, file_size, sha1, md5) VALUES (?, ?, ?, "
      "?, ?, ?, ?)");
  SQLStatement* update = STORE_STATEMENT(
      "UPDATE update_task SET cloud_path=?, local_path=?, cfg_path=?, file_size=?, sha1=?, md5=?WHERE task_id=?");
  return upsert(
      select, insert, update, [&](SQLStatement* s) { return sqlite_bind_all(s, task_id); },
      [&](SQLStatement* s) {
        return sqlite_bind_all(s, task_id, r.cloud_path, local_path, cfg_path, r.total_size, r.sha1, r.md5);
      },
      [&](SQLStatement* s) {
        return sqlite_bind_all(s, r.cloud_path, local_path, cfg_path, r.total_size, r.sha1, r.md5, task_id);
      });
}

// A task has at most one history row. Saving it again replaces complete_time too, which can move
// the row within the order load_history returns.
bool file_record::save_history(const history_record& r) {
  SQLStatement* select = STORE_STATEMENT("SELECT task_id FROM history WHERE task_id=?");
  SQLStatement* insert = STORE_STATEMENT(
      "INSERT INTO history (task_id, cloud_path, local_path, file_size, status, complete_time) VALUES (?, ?, ?, ?, "
      "?, ?)");
  SQLStatement* update = STORE_STATEMENT(
      "UPDATE history SET cloud_path=?, local_path=?, file_size=?, status=?, complete_time=?WHERE task_id=?");
  return upsert(
      select, insert, update, [&](SQLStatement* s) { return sqlite_bind_all(s, r.task_id); },
      [&](SQLStatement* s) {
        return sqlite_bind_all(s, r.task_id, r.cloud_path, r.local_path, r.file_size, int64_t{r.status},
            r.complete_time);
      },
      [&](SQLStatement* s) {
        return sqlite_bind_all(s, r.cloud_path, r.local_path, r.file_size, int64_t{r.status}, r.complete_time,
            r.task_id);
      });
}

// The UPDATE binder swaps the pair: for event_id and 000, the INSERT binds event_id first and the
// UPDATE binds 000 first.
bool file_record::set_sync_info(const std::string& key, const std::string& value) {
  if (key.empty()) return false;
  SQLStatement* select = STORE_STATEMENT("SELECT value FROM sync_info WHERE key=?");
  SQLStatement* insert = STORE_STATEMENT("INSERT INTO sync_info (key, value) VALUES (?, ?)");
  SQLStatement* update = STORE_STATEMENT("UPDATE sync_info SET value=? WHERE key=?");
  return upsert(
      select, insert, update, [&](SQLStatement* s) { return sqlite_bind_all(s, key); },
      [&](SQLStatement* s) { return sqlite_bind_all(s, key, value); },
      [&](SQLStatement* s) { return sqlite_bind_all(s, value, key); });
}

// Binds one integer to the only placeholder, whichever column it is compared with;
// delete_history_before passes a time. A DELETE that matches no row still ends in SQLITE_DONE, so
// removing an absent id succeeds.
bool file_record::delete_by_id(SQLStatement* stmt, int64_t id) {
  if (!stmt) return false;
  SQLStatementReset reset(stmt);
  if (!sqlite_bind_all(stmt, id)) return false;
  return finish(sqlite_step_statement(stmt));
}

bool file_record::delete_history(int64_t task_id) {
  // The statement is looked up in each caller because the cache is keyed by file and line. A
  // single shared line inside delete_by_id would return the first SQL prepared there for the other
  // tables as well.
  return delete_by_id(STORE_STATEMENT("DELETE FROM history WHERE task_id=?"), task_id);
}

bool file_record::delete_history_before(int64_t time) {
  // The bound is exclusive: with time 100, a row completed at 99 goes and one completed at 100
  // stays.
  return delete_by_id(STORE_STATEMENT("DELETE FROM history WHERE complete_time<?"), time);
}

bool file_record::delete_commit_task(int64_t task_id) {
  return delete_by_id(STORE_STATEMENT("DELETE FROM commit_task WHERE task_id=?"), task_id);
}

bool file_record::delete_update_task(int64_t task_id) {
  return delete_by_id(STORE_STATEMENT("DELETE FROM update_task WHERE task_id=?"), task_id);
}

bool file_record::delete_all_history() {
  // Has no placeholder, so it is stepped here instead of going through delete_by_id, which binds a
  // value.
  SQLStatement* stmt = STORE_STATEMENT("DELETE FROM history ");
  if (!stmt) return false;
  SQLStatementReset reset(stmt);
  return finish(sqlite_step_statement(stmt));
}

// Calls read_row once per row, with the statement standing on that row, so the callback must copy
// what it needs before returning. The code that ended the loop decides the result: an empty table
// gives true, a failed step false.
template <class ReadRow>
bool file_record::load_rows(SQLStatement* stmt, ReadRow read_row) {
  if (!stmt) return false;
  int rc;
  {
    // The scope resets the statement before the caller ends its transaction.
    SQLStatementReset reset(stmt);
    while ((rc = sqlite_step_statement(stmt)) == SQLITE_ROW) read_row(stmt);
  }
  return finish(rc);
}

bool file_record::load_update_tasks(std::vector<update_task_row>* out) {
  if (!out) return false;
  SQLOwnTransaction t(db());
  if (t.begin() != SQLITE_OK) return false;
  const bool ok = load_rows(STORE_STATEMENT("SELECT * FROM update_task ORDER BY task_id ASC"), [&](SQLStatement* s) {
    update_task_row row;
    // SELECT * yields the columns in the order of kCreateUpdateTask, from task_id at 0 to status
    // at 7. The numbers must follow that text, not the field order of update_task_row.
    row.task_id = sqlite_column_int64(s, 0);
    row.cloud_path = sqlite_column_wide(s, 1);
    row.local_path = sqlite_column_wide(s, 2);
    row.cfg_path = sqlite_column_wide(s, 3);
    row.file_size = sqlite_column_int64(s, 4);
    row.sha1 = sqlite_column_wide(s, 5);
    row.md5 = sqlite_column_wide(s, 6);
    row.status = sqlite_column_int32(s, 7);
    out->push_back(std::move(row));
  });
  // After a failed load end() is skipped and the destructor of t rolls back; nothing was written,
  // so only the result changes.
  return ok && t.end() == SQLITE_OK;
}

bool file_record::load_commit_tasks(std::vector<upload_record>* out) {
  if (!out) return false;
  SQLOwnTransaction t(db());
  if (t.begin() != SQLITE_OK) return false;
  // The query sets no order, so callers cannot count on one.
  const bool ok = load_rows(STORE_STATEMENT("SELECT * FROM commit_task"), [&](SQLStatement* s) {
    upload_record r;
    r.m_task_id = sqlite_column_int64(s, 0);
    r.m_cloud_path = sqlite_column_wide(s, 1);
    r.m_local_path = sqlite_column_wide(s, 2);
    r.m_sha1 = sqlite_column_wide(s, 3);
    r.m_md5 = sqlite_column_wide(s, 4);
    // file_size comes after the two hashes here, at 5, while update_task has it before them, at 4.
    // The indexes of the two loads are not interchangeable.
    r.m_size = sqlite_column_int64(s, 5);
    r.m_upload_key = sqlite_column_wide(s, 6);
    r.m_upload_id = sqlite_column_wide(s, 7);
    r.m_status = sqlite_column_int32(s, 8);
    r.m_init_answer = sqlite_column_wide(s, 9);
    out->push_back(std::move(r));
  });
  return ok && t.end() == SQLITE_OK;
}

bool file_record::load_history(std::vector<history_record>* out) {
  if (!out) return false;
  // The limit applies after the sort: of 1200 rows the newest 1000 are returned and the other 200
  // remain in the table. A single SELECT already sees one consistent state, so no transaction is
  // opened.
  return load_rows(STORE_STATEMENT("SELECT * FROM history order by complete_time desc Limit 1000"),
                   [&](SQLStatement* s) {
                     history_record r;
                     r.task_id = sqlite_column_int64(s, 0);
                     r.cloud_path = sqlite_column_wide(s, 1);
                     r.local_path = sqlite_column_wide(s, 2);
                     r.file_size = sqlite_column_int64(s, 3);
                     r.status = sqlite_column_int32(s, 4);
                     r.complete_time = sqlite_column_int64(s, 5);
                     out->push_back(std::move(r));
                   });
}

bool file_record::begin_transaction() {
  // Destroying the old object issues its ROLLBACK, without which the BEGIN below would be refused
  // as nested.
  m_batch.reset();
  m_batch = std::make_unique<SQLTransaction>(db());
  if (m_batch->begin("BEGIN IMMEDIATE") == SQLITE_OK) return true;
  // m_batch is kept only while its transaction is open, because commit_transaction takes a
  // non-null pointer as proof of a batch.
  m_batch.reset();
  return false;
}

bool file_record::commit_transaction() {
  if (!m_batch) return false;
  const int rc = m_batch->end("COMMIT");
  // After a failed COMMIT the object still counts as open, so destroying it rolls back; after a
  // successful one it is merely freed. The code is saved first because the result depends on it.
  m_batch.reset();
  return rc == SQLITE_OK;
}

}  // namespace logic
