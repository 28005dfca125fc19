// The logic's thin layer over SQLite, on which its per-user stores are built:
// `StoreSqlite` opens one database file with fixed settings, creates or
// upgrades its schema through PRAGMA user_version, runs plain SQL and keeps
// each prepared statement for reuse; `SQLTransaction` is a scoped transaction;
// the free functions step, bind and read statements.
//
// Only the store layer includes sqlite3.h; this header names SQLite's handles
// without it. Every value reaches SQL through a bound parameter: SQL texts are
// constants of the stores.
//
// No locks: a store, its connection and its statement cache are used by one
// thread at a time (the owner of the stores serialises its callers). Every
// failure is reported (false, and a line on stderr naming the file); nothing
// is repaired or deleted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace logic {

// Receives the SQLite failures of the layer.
class SQLErrorHandler {
 public:
  virtual ~SQLErrorHandler() = default;
  // Answers the code to pass on; nonzero means the failure stands.
  virtual int handle_error(int code, sqlite3* db) = 0;
  virtual int get_error() = 0;
};

class VanillaSQLErrorHandler : public SQLErrorHandler {};

// Keeps the last code and passes it on unchanged.
class ReleaseSQLErrorHandler : public VanillaSQLErrorHandler {
 public:
  int handle_error(int code, sqlite3* db) override;
  int get_error() override { return m_error; }

 private:
  int32_t m_error = 0;
};

class SQLErrorHandlerFactory {
 public:
  virtual ~SQLErrorHandlerFactory() = default;
  virtual std::unique_ptr<SQLErrorHandler> make() = 0;
};

// The process-wide factory: a fresh release handler for every failure. The
// caller owns it, so failures do not pile handlers up for the life of the
// process.
class DefaultSQLErrorHandlerFactory : public SQLErrorHandlerFactory {
 public:
  static DefaultSQLErrorHandlerFactory& instance();
  std::unique_ptr<SQLErrorHandler> make() override;
};

// Passes a failure through a new handler from the default factory, after a
// line on stderr naming the connection's file and SQLite's reason (a damaged
// file is left to on_corrupt).
int report_sql_error(int code, sqlite3* db);

// True for the codes of a damaged file or one that is not a database.
bool is_corrupt_code(int code);

// One prepared statement, finalised with its holder.
class SQLStatement {
 public:
  explicit SQLStatement(sqlite3_stmt* stmt) : m_stmt(stmt) {}
  SQLStatement(const SQLStatement&) = delete;
  SQLStatement& operator=(const SQLStatement&) = delete;
  ~SQLStatement();
  sqlite3_stmt* get() const { return m_stmt; }

 private:
  sqlite3_stmt* m_stmt;
};

// The statements of one connection, keyed by the source position that runs
// them, so each statement text is prepared once per connection. Lives exactly
// as long as the connection.
struct SQLStatementCache {
  explicit SQLStatementCache(sqlite3* db) : db(db) {}
  sqlite3* db;
  // Keys hold __FILE__ texts, which live as long as the program.
  std::map<std::pair<std::string_view, int>, std::unique_ptr<SQLStatement>> statements;
};

// Resets a statement when the scope that used it ends, on every path, so the
// next use starts from the beginning (its bindings are always set again).
class SQLStatementReset {
 public:
  explicit SQLStatementReset(SQLStatement* stmt) : m_stmt(stmt) {}
  SQLStatementReset(const SQLStatementReset&) = delete;
  SQLStatementReset& operator=(const SQLStatementReset&) = delete;
  ~SQLStatementReset();

 private:
  SQLStatement* m_stmt;
};

// A transaction that rolls back when it goes away still open. Both calls
// answer the SQLite result code (0 is success).
class SQLTransaction {
 public:
  explicit SQLTransaction(sqlite3* db) : m_db(db) {}
  SQLTransaction(const SQLTransaction&) = delete;
  SQLTransaction& operator=(const SQLTransaction&) = delete;
  virtual ~SQLTransaction();
  // Already open or no connection: 1.
  virtual int begin(const char* sql);
  // Not open or no connection: 1. A failed end leaves the transaction open,
  // so a failed "COMMIT" is rolled back by the destructor.
  virtual int end(const char* sql);
  bool is_open() const { return m_open; }

 private:
  sqlite3* m_db;
  bool m_open = false;
};

// The transaction of one operation: BEGIN IMMEDIATE ... COMMIT on its own;
// inside a transaction that is already open (a client's batch) a savepoint,
// so the operation's writes join that transaction and its failure undoes only
// them. Going away still open, it rolls back what it began.
class SQLOwnTransaction {
 public:
  explicit SQLOwnTransaction(sqlite3* db) : m_db(db) {}
  SQLOwnTransaction(const SQLOwnTransaction&) = delete;
  SQLOwnTransaction& operator=(const SQLOwnTransaction&) = delete;
  ~SQLOwnTransaction();
  // Both answer the SQLite result code (0 is success); 1 when already open
  // (begin), not open (end) or without a connection.
  int begin();
  int end();

 private:
  sqlite3* m_db;
  bool m_open = false;
  bool m_nested = false;
};

class StoreSqlite {
 public:
  explicit StoreSqlite(int32_t user_version) : m_user_version(user_version) {}
  StoreSqlite(const StoreSqlite&) = delete;
  StoreSqlite& operator=(const StoreSqlite&) = delete;
  virtual ~StoreSqlite();

  // Closes, then deletes the journal and the database file; missing files
  // count as deleted.
  virtual bool delete_files();
  // A UTF-8 POSIX path.
  virtual void set_path(const std::string& path);
  // Opens the file (created when missing) and brings its schema to the
  // store's version. Refuses an empty path and anything that is not a
  // regular file. A failed open leaves the store closed.
  virtual bool open();
  virtual bool close();
  // Brings a file of another schema version to this store's version.
  virtual bool upgrade(int32_t found_version) = 0;
  // Runs SQL without results; false on any failure (corruption through
  // on_corrupt).
  virtual bool exec(const char* sql);
  // Creates the schema and writes the user version in one transaction.
  virtual bool create_tables();
  virtual bool check_version();
  // True when the store's main table is missing.
  virtual bool needs_create() = 0;
  virtual bool create_schema() = 0;
  virtual bool clear_all() = 0;
  // A damaged file: says so on stderr and fails the operation.
  virtual bool on_corrupt();

  // Writes the user version in a transaction of its own.
  bool set_user_version(int32_t version);

  const std::string& path() const { return m_path; }
  bool is_open() const { return m_db != nullptr; }

  // The cached statement of (file, line), prepared from `sql` on first use;
  // null when it cannot be prepared (nothing is cached then).
  static SQLStatement* get_cached_statement(const char* file, SQLStatementCache* cache, int line, const char* sql);

 protected:
  sqlite3* db() const { return m_db; }
  SQLStatementCache* cache() const { return m_cache.get(); }
  // "PRAGMA user_version = <version>" inside the caller's transaction.
  bool write_user_version(int32_t version);
  // The outcome of a statement's last step: done is success, corruption goes
  // through on_corrupt, anything else fails.
  bool finish(int step_result);
  // Looks the key up, then inserts when missing or updates when present.
  template <class BindKey, class BindInsert, class BindUpdate>
  bool upsert(SQLStatement* select, SQLStatement* insert, SQLStatement* update, BindKey bind_key,
              BindInsert bind_insert, BindUpdate bind_update);

 private:
  std::string m_path;
  sqlite3* m_db = nullptr;
  int32_t m_user_version;
  std::unique_ptr<SQLStatementCache> m_cache;
};

// The statement of this source position in a store's cache.
#define STORE_STATEMENT(sql) ::logic::StoreSqlite::get_cached_statement(__FILE__, cache(), __LINE__, (sql))

// True when a table of that name exists.
bool sqlite_table_exists(const char* name, sqlite3* db);
// Steps once: a row or done come back as they are; any other code is passed
// through an error handler and returned.
int sqlite_step_statement(SQLStatement* stmt);

// Binding at 0-based parameter indexes; each answers the SQLite result code.
// Texts are bound with their exact byte length and copied by SQLite.
int sqlite_bind_utf8(SQLStatement* stmt, int index, std::string_view text);
int sqlite_bind_wide(SQLStatement* stmt, int index, std::u16string_view text);
int sqlite_bind_int64(SQLStatement* stmt, int index, int64_t value);
inline int sqlite_bind_value(SQLStatement* s, int i, int64_t v) { return sqlite_bind_int64(s, i, v); }
inline int sqlite_bind_value(SQLStatement* s, int i, std::u16string_view v) { return sqlite_bind_wide(s, i, v); }
inline int sqlite_bind_value(SQLStatement* s, int i, std::string_view v) { return sqlite_bind_utf8(s, i, v); }

// Binds the values to the parameters in order; false at the first failure.
template <class... V>
bool sqlite_bind_all(SQLStatement* stmt, const V&... values) {
  constexpr int OK = 0;  // SQLITE_OK, without sqlite3.h
  int index = 0;
  bool ok = true;
  ((ok = ok && sqlite_bind_value(stmt, index++, values) == OK), ...);
  return ok;
}

// Columns; NULL reads as empty. The forms with an out value answer whether
// the column was not NULL.
std::string sqlite_column_text(SQLStatement* stmt, int column);
bool sqlite_column_text(SQLStatement* stmt, int column, std::string& out);
std::u16string sqlite_column_wide(SQLStatement* stmt, int column);
bool sqlite_column_wide(SQLStatement* stmt, int column, std::u16string& out);
// The column's exact bytes (any bytes, embedded zeros included).
std::string sqlite_column_bytes(SQLStatement* stmt, int column);
int64_t sqlite_column_int64(SQLStatement* stmt, int column);
int32_t sqlite_column_int32(SQLStatement* stmt, int column);

template <class BindKey, class BindInsert, class BindUpdate>
bool StoreSqlite::upsert(SQLStatement* select, SQLStatement* insert, SQLStatement* update, BindKey bind_key,
                         BindInsert bind_insert, BindUpdate bind_update) {
  constexpr int ROW = 100, DONE = 101;  // SQLITE_ROW, SQLITE_DONE, without sqlite3.h
  if (!select || !insert || !update) return false;
  int found;
  {
    SQLStatementReset reset(select);
    if (!bind_key(select)) return false;
    found = sqlite_step_statement(select);
  }
  if (is_corrupt_code(found)) return on_corrupt();
  if (found != ROW && found != DONE) return false;
  SQLStatement* write = found == DONE ? insert : update;
  SQLStatementReset reset(write);
  if (!(found == DONE ? bind_insert(write) : bind_update(write))) return false;
  return finish(sqlite_step_statement(write));
}

}  // namespace logic
