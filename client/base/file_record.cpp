/*
 * Reads and writes the three record tables through prepared statements on the connection that
 * StoreSqlite holds. A single-row save hands upsert a lookup, an insert and an update with one
 * binder for each, while the loads walk their rows with read_rows and append to the caller's list.
 * The two loads of file_info and task_info and the subtree delete run in a local transaction;
 * longer groups of writes use m_batch, and the two cannot overlap. Result codes that mean a
 * damaged file lead to on_corrupt, whose flag the owner can ask for later.
 */
#include "client/base/file_record.h"

#include <sqlite3.h>

#include <string_view>

namespace client {

using logic::SQLStatement;
using logic::SQLStatementReset;
using logic::SQLTransaction;

using logic::sqlite_bind_all;

namespace {

// The file format: these texts are stored in the file as written.
constexpr const char* kCreateFileInfo =
    "CREATE TABLE file_info (  path TEXT PRIMARY KEY NOT NULL,  hash TEXT,  updated_status INTEGER,  "
    "updated_ver INTEGER(64),  updated_gcid INTEGER(64),  updated_md5 TEXT,  updated_sha1 TEXT,  "
    "updated_size INTEGER(64),  updated_dir INTEGER,  modify_time TEXT,  share_url TEXT,  share_status INTEGER)";
constexpr const char* kCreatePathIndex = "CREATE INDEX path  ON file_info (path)";
// The declared type is INTEGER(64), not plain INTEGER, so SQLite does not make task_id an alias of
// the rowid. A null id is therefore refused by NOT NULL and not replaced by a generated number.
constexpr const char* kCreateTaskInfo =
    "CREATE TABLE task_info (  task_id INTEGER(64) PRIMARY KEY NOT NULL,  cloud_path TEXT,  local_path TEXT,  "
    "file_size INTEGER(64),  status INTEGER)";
// No key is declared here, so one row per cloud_path rests on save_opened_file looking the path up
// before it writes.
constexpr const char* kCreateOpenedFileInfo =
    "CREATE TABLE opened_file_info (  cloud_path TEXT,  local_path TEXT,  file_size INTEGER(64),  time "
    "INTEGER(64))";

// missing_tables walks this list. A table added to the format has to be named here as well as
// created in create_schema, or its absence goes unnoticed at opening.
constexpr const char* kTables[] = {"file_info", "task_info", "opened_file_info"};

// A LIKE pattern that matches exactly the texts beginning with `prefix`:
// "%", "_" and the escape character itself stand for themselves.
std::u16string prefix_pattern(std::u16string_view prefix) {
  // The folder text "a_b\" becomes "a!_b\%", which matches "a_b\c" but not "axb\c". The statement
  // that uses the pattern must name "!" in its ESCAPE clause.
  std::u16string out;
  out.reserve(prefix.size() + 8);
  for (char16_t c : prefix) {
    if (c == u'%' || c == u'_' || c == u'!') out.push_back(u'!');
    out.push_back(c);
  }
  out.push_back(u'%');
  return out;
}

}  // namespace

// When the base's destructor runs, m_batch is already destroyed and this override is out of reach,
// so the closing has to happen here. The qualified name spells out that an override in a further
// subclass would not be called.
file_record::~file_record() { file_record::close(); }

bool file_record::close() {
  // The batch rolls back while the connection is still there.
  m_batch.reset();
  return StoreSqlite::close();
}

bool file_record::on_corrupt() {
  // Set before the base reacts and not cleared anywhere in this class, so saw_corruption stays
  // true whatever then happens to the file.
  m_corrupt = true;
  return StoreSqlite::on_corrupt();
}

void file_record::missing_tables(std::vector<std::string>& out) {
  for (const char* name : kTables)
    if (!logic::sqlite_table_exists(name, db())) out.emplace_back(name);
}

bool file_record::needs_create() {
  std::vector<std::string> missing;
  missing_tables(missing);
  return !missing.empty();
}

bool file_record::create_schema() {
  // Tables that exist keep their rows; if just opened_file_info is absent, just that one is made.
  // The path index belongs to the creation of file_info and is not checked by itself.
  if (!logic::sqlite_table_exists("file_info", db()) && !(exec(kCreateFileInfo) && exec(kCreatePathIndex)))
    return false;
  if (!logic::sqlite_table_exists("task_info", db()) && !exec(kCreateTaskInfo)) return false;
  if (!logic::sqlite_table_exists("opened_file_info", db()) && !exec(kCreateOpenedFileInfo)) return false;
  // Success also needs the tables to be found again, not just statements that ran without an
  // error.
  std::vector<std::string> missing;
  missing_tables(missing);
  return missing.empty();
}

// If the first delete fails, the second is not tried and the transfer rows stay.
bool file_record::clear_all() { return exec("DELETE FROM file_info") && exec("DELETE FROM task_info"); }

// The first code other than SQLITE_ROW ends the loop, and finish turns it into the result. Rows
// read before an error stay in the caller's list, so a false result can come with a partly filled
// list.
template <class Row>
bool file_record::read_rows(SQLStatement* stmt, Row row) {
  for (;;) {
    const int rc = logic::sqlite_step_statement(stmt);
    if (rc == SQLITE_ROW) {
      row();
      continue;
    }
    return finish(rc);
  }
}

// Opening and ending the loads' own transactions: a damaged file can show
// there first.
namespace {
// BEGIN IMMEDIATE takes the write lock at once, so a competing writer shows here and not halfway
// through the work. SQLite does not nest BEGIN, which is why this fails while a batch is open. A
// busy file gives false without being noted as damaged.
bool begin_or_note(SQLTransaction& t, file_record& store) {
  const int rc = t.begin("BEGIN IMMEDIATE");
  if (rc == SQLITE_OK) return true;
  if (logic::is_corrupt_code(rc)) store.on_corrupt();
  return false;
}
// Loads need this result too: when the commit fails they report false, although their rows are
// already in the list.
bool commit_or_note(SQLTransaction& t, file_record& store) {
  const int rc = t.end("COMMIT");
  if (rc == SQLITE_OK) return true;
  if (logic::is_corrupt_code(rc)) store.on_corrupt();
  return false;
}
}  // namespace

// The offset counts rows, so 25000 rows are read with offsets 0, 10000 and 20000, the last page
// bringing 5000. The pages fit together as long as the table does not change between the calls.
bool file_record::load_file_info(int64_t offset, std::vector<comp_tree_node>* out) {
  if (offset < 0 || !out) return false;
  SQLTransaction t(db());
  if (!begin_or_note(t, *this)) return false;
  SQLStatement* stmt = STORE_STATEMENT(
      "SELECT path, hash, updated_status, updated_ver, updated_gcid, updated_md5, updated_sha1, updated_size, "
      "updated_dir, modify_time, share_url, share_status FROM file_info LIMIT ?,?");
  if (!stmt) return false;
  SQLStatementReset reset(stmt);
  // In SQLite's comma form of LIMIT the offset comes first and the count second.
  if (!sqlite_bind_all(stmt, offset, int64_t{PAGE_SIZE})) return false;
  const bool ok = read_rows(stmt, [&] {
    // The column numbers below follow the order of the SELECT list, so the two must change
    // together.
    comp_tree_node& n = out->emplace_back();
    n.path = logic::sqlite_column_wide(stmt, 0);
    n.hash = logic::sqlite_column_wide(stmt, 1);
    n.item.status = static_cast<uint8_t>(logic::sqlite_column_int32(stmt, 2));
    n.item.version = logic::sqlite_column_int64(stmt, 3);
    n.item.content_id = logic::sqlite_column_int64(stmt, 4);
    n.item.md5 = logic::sqlite_column_wide(stmt, 5);
    n.item.sha1 = logic::sqlite_column_wide(stmt, 6);
    n.item.size = logic::sqlite_column_int64(stmt, 7);
    n.item.is_folder = logic::sqlite_column_int32(stmt, 8) != 0 ? 1 : 0;
    n.item.modify_time = logic::sqlite_column_wide(stmt, 9);
    n.item.share_url = logic::sqlite_column_wide(stmt, 10);
    n.item.share_flag = static_cast<uint8_t>(logic::sqlite_column_int32(stmt, 11));
  });
  // After a failed read the commit is skipped and the transaction is left to the destructor of t.
  return ok && commit_or_note(t, *this);
}

bool file_record::save_file_info(const comp_tree_node& n) {
  const CloudItemInfo& i = n.item;
  SQLStatement* select = STORE_STATEMENT("SELECT path FROM file_info WHERE path=?");
  SQLStatement* insert = STORE_STATEMENT(
      "INSERT INTO file_info (path, hash, updated_status, updated_ver, updated_gcid, updated_md5, updated_sha1, "
      "updated_size, updated_dir, modify_time, share_url, share_status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?)");
  SQLStatement* update = STORE_STATEMENT(
      "UPDATE file_info SET hash=?, updated_status=?, updated_ver=?, updated_gcid=?, updated_md5=?, "
      "updated_sha1=?, updated_size=?, updated_dir=?, modify_time=?, share_url=?, share_status=? WHERE path=?");
  // These views borrow from n, which stays alive for the whole upsert.
  const std::u16string_view path = n.path, hash = n.hash, md5 = i.md5, sha1 = i.sha1, time = i.modify_time,
                            url = i.share_url;
  const int64_t status = i.status, dir = i.is_folder, share = i.share_flag;
  return upsert(
      select, insert, update, [&](SQLStatement* s) { return sqlite_bind_all(s, path); },
      [&](SQLStatement* s) {
        return sqlite_bind_all(s, path, hash, status, i.version, i.content_id, md5, sha1, i.size, dir, time, url,
            share);
      },
      [&](SQLStatement* s) {
        // The path is bound last because the update has it in its WHERE clause; the insert above
        // takes it first.
        return sqlite_bind_all(s, hash, status, i.version, i.content_id, md5, sha1, i.size, dir, time, url, share,
            path);
      });
}

bool file_record::delete_file_info_tree(std::u16string_view path) {
  // This branch opens no transaction, so clearing the whole tree works inside a batch while
  // deleting a subtree does not.
  if (path.empty() || path == u".") return exec("DELETE FROM file_info");
  SQLTransaction t(db());
  if (!begin_or_note(t, *this)) return false;
  // The row itself exactly; below it, "path\" as a prefix whose ASCII letters
  // match in any case (LIKE's rule) and whose other characters match only
  // themselves.
  SQLStatement* stmt = STORE_STATEMENT("DELETE FROM file_info WHERE path=? OR path LIKE ? ESCAPE '!'");
  if (!stmt) return false;
  {
    // The inner block destroys this guard before the commit below is reached.
    SQLStatementReset reset(stmt);
    // The added "\" keeps siblings out: for "docs" the pattern is "docs\%", which matches "docs\a"
    // but not "docs2".
    std::u16string below(path);
    below.push_back(u'\\');
    // Kept in a named variable so that the bound view stays valid until the step has run.
    const std::u16string pattern = prefix_pattern(below);
    if (!sqlite_bind_all(stmt, path, std::u16string_view(pattern))) return false;
    if (!finish(logic::sqlite_step_statement(stmt))) return false;
  }
  return commit_or_note(t, *this);
}

bool file_record::load_task_info(std::vector<task_info_row>* out) {
  if (!out) return false;
  // Nothing is changed here, yet the transaction gives a damaged file the chance to show at BEGIN,
  // before a row is read.
  SQLTransaction t(db());
  if (!begin_or_note(t, *this)) return false;
  SQLStatement* stmt = STORE_STATEMENT("SELECT task_id, cloud_path, local_path, file_size, status FROM task_info");
  if (!stmt) return false;
  SQLStatementReset reset(stmt);
  const bool ok = read_rows(stmt, [&] {
    task_info_row& r = out->emplace_back();
    r.task_id = logic::sqlite_column_int64(stmt, 0);
    r.cloud_path = logic::sqlite_column_wide(stmt, 1);
    r.local_path = logic::sqlite_column_wide(stmt, 2);
    r.file_size = logic::sqlite_column_int64(stmt, 3);
    r.status = logic::sqlite_column_int32(stmt, 4);
  });
  return ok && commit_or_note(t, *this);
}

// The id alone identifies the row: saving a known task_id again replaces its paths, size and
// status.
bool file_record::save_task_info(int64_t task_id, std::u16string_view cloud_path, std::u16string_view local_path,
                                 int64_t file_size, int32_t status) {
  SQLStatement* select = STORE_STATEMENT("SELECT task_id FROM task_info WHERE task_id=?");
  SQLStatement* insert = STORE_STATEMENT(
      "INSERT INTO task_info (task_id, cloud_path, local_path, file_size, status) VALUES (?, ?, ?, ?, ?)");
  // SQLite ends a bare "?" at the first character that is not a digit, so "?WHERE" is read as a
  // parameter followed by the keyword.
  SQLStatement* update =
      STORE_STATEMENT("UPDATE task_info SET cloud_path=?, local_path=?, file_size=?, status=?WHERE task_id=?");
  const int64_t st = status;
  return upsert(
      select, insert, update, [&](SQLStatement* s) { return sqlite_bind_all(s, task_id); },
      [&](SQLStatement* s) { return sqlite_bind_all(s, task_id, cloud_path, local_path, file_size, st); },
      [&](SQLStatement* s) { return sqlite_bind_all(s, cloud_path, local_path, file_size, st, task_id); });
}

bool file_record::delete_task_info(int64_t task_id) {
  SQLStatement* stmt = STORE_STATEMENT("DELETE FROM task_info WHERE task_id=?");
  if (!stmt) return false;
  SQLStatementReset reset(stmt);
  if (!sqlite_bind_all(stmt, task_id)) return false;
  // An id without a row counts as success too, since the delete then ends as done with nothing
  // removed.
  return finish(logic::sqlite_step_statement(stmt));
}

// Unlike the other two loads this one opens no transaction, so it can run inside a batch and then
// sees that batch's uncommitted rows.
bool file_record::load_opened_files(std::vector<opened_file_row>* out) {
  if (!out) return false;
  SQLStatement* stmt = STORE_STATEMENT("SELECT cloud_path, local_path, file_size, time FROM opened_file_info");
  if (!stmt) return false;
  SQLStatementReset reset(stmt);
  return read_rows(stmt, [&] {
    opened_file_row& r = out->emplace_back();
    r.cloud_path = logic::sqlite_column_wide(stmt, 0);
    r.local_path = logic::sqlite_column_wide(stmt, 1);
    r.file_size = logic::sqlite_column_int64(stmt, 2);
    r.time = logic::sqlite_column_int64(stmt, 3);
  });
}

// The lookup uses SQLite's default exact comparison, so "A.txt" and "a.txt" are two rows, while
// opening the same cloud path again replaces the local path, size and time.
bool file_record::save_opened_file(std::u16string_view cloud_path, std::u16string_view local_path, int64_t file_size,
                                   int64_t time) {
  SQLStatement* select = STORE_STATEMENT("SELECT cloud_path FROM opened_file_info WHERE cloud_path=?");
  SQLStatement* insert =
      STORE_STATEMENT("INSERT INTO opened_file_info (cloud_path, local_path, file_size, time) VALUES (?, ?, ?, ?)");
  SQLStatement* update =
      STORE_STATEMENT("UPDATE opened_file_info SET local_path=?, file_size=?, time=?WHERE cloud_path=?");
  return upsert(
      select, insert, update, [&](SQLStatement* s) { return sqlite_bind_all(s, cloud_path); },
      [&](SQLStatement* s) { return sqlite_bind_all(s, cloud_path, local_path, file_size, time); },
      [&](SQLStatement* s) { return sqlite_bind_all(s, local_path, file_size, time, cloud_path); });
}

// Can head a batch: begin, clear, save the rows, commit. If that batch is rolled back, the old
// list is there again.
bool file_record::clear_opened_files() { return exec("DELETE FROM opened_file_info"); }

bool file_record::begin_transaction() {
  // The old batch must end first, because a second BEGIN on the same connection would fail.
  m_batch.reset();
  auto batch = std::make_unique<SQLTransaction>(db());
  if (!begin_or_note(*batch, *this)) return false;
  // Stored after BEGIN succeeded, so m_batch is never a transaction that did not start, and a
  // commit after a failed begin returns false.
  m_batch = std::move(batch);
  return true;
}

bool file_record::commit_transaction() {
  if (!m_batch) return false;
  // Moving the batch into a local empties m_batch before the commit is tried, so a failure leaves
  // nothing behind for the next begin to trip over.
  std::unique_ptr<SQLTransaction> batch = std::move(m_batch);
  return commit_or_note(*batch, *this);
}

}  // namespace client
