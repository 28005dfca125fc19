/*
 * Keeps string keys and byte values in one SQLite table, using the connection and statement cache
 * of StoreSqlite. StoreSqlite::open calls needs_create and then either create_schema, inside a
 * transaction, or the version check that may call upgrade. A write looks its key up first and
 * picks INSERT or UPDATE from the result, while load_all copies the table into a map.
 */
#include "logic/store/config_sqlite.h"

#include <sqlite3.h>

namespace logic {

bool ConfigSqlite::upgrade(int32_t found_version) { return found_version > 0; }

bool ConfigSqlite::needs_create() { return !sqlite_table_exists("config", db()); }

bool ConfigSqlite::create_schema() {
  return exec("CREATE TABLE config (  key TEXT PRIMARY KEY NOT NULL,  value BLOB)");
}

bool ConfigSqlite::clear_all() { return exec("DELETE FROM config"); }

bool ConfigSqlite::set_value(const std::string& key, const std::string& value) {
  if (key.empty()) return false;
  SQLStatement* select = STORE_STATEMENT("SELECT value FROM config WHERE key=?");
  if (!select) return false;
  int found;
  {
    // This scope resets the look-up before the write is stepped, so the cached SELECT does not
    // stay on its row meanwhile.
    SQLStatementReset select_reset(select);
    if (sqlite_bind_utf8(select, 0, key) != SQLITE_OK) return false;
    found = sqlite_step_statement(select);
  }
  if (is_corrupt_code(found)) return on_corrupt();
  // A failed look-up must not pass for an existing key: the update would
  // change no row and still succeed.
  if (found != SQLITE_ROW && found != SQLITE_DONE) return false;

  const bool insert = found == SQLITE_DONE;
  SQLStatement* write = nullptr;
  if (insert)
    write = STORE_STATEMENT("INSERT INTO config (key, value) VALUES (?, ?)");
  else
    write = STORE_STATEMENT("UPDATE config SET value=? WHERE key=?");
  if (!write) return false;
  SQLStatementReset write_reset(write);
  // The placeholders run key, value in the INSERT but value, key in the UPDATE.
  const std::string& first = insert ? key : value;
  const std::string& second = insert ? value : key;
  if (sqlite_bind_utf8(write, 0, first) != SQLITE_OK || sqlite_bind_utf8(write, 1, second) != SQLITE_OK) return false;
  return finish(sqlite_step_statement(write));
}

bool ConfigSqlite::load_all(std::map<std::string, std::string>& out) {
  SQLStatement* stmt = STORE_STATEMENT("SELECT * FROM config");
  if (!stmt) return false;
  SQLStatementReset reset(stmt);
  int rc;
  // A key already in the map is overwritten; a NULL value reads as an empty string.
  while ((rc = sqlite_step_statement(stmt)) == SQLITE_ROW)
    out[sqlite_column_text(stmt, 0)] = sqlite_column_bytes(stmt, 1);
  return finish(rc);
}

}  // namespace logic
