#include "logic/store/store_sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "framework/assert.h"
#include "framework/string_util.h"
#include "platform/data_file.h"

// The header names these codes without sqlite3.h.
static_assert(SQLITE_OK == 0 && SQLITE_ROW == 100 && SQLITE_DONE == 101);

namespace logic {

int ReleaseSQLErrorHandler::handle_error(int code, sqlite3*) {
  m_error = code;
  return code;
}

DefaultSQLErrorHandlerFactory& DefaultSQLErrorHandlerFactory::instance() {
  static DefaultSQLErrorHandlerFactory factory;
  return factory;
}

std::unique_ptr<SQLErrorHandler> DefaultSQLErrorHandlerFactory::make() {
  return std::make_unique<ReleaseSQLErrorHandler>();
}

int report_sql_error(int code, sqlite3* db) {
  // Every failure leaves a line naming the file, so a write that did not
  // happen (a full disk, a file made read-only) is never lost without a
  // word. A damaged file says so through on_corrupt.
  if (!is_corrupt_code(code)) {
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    std::fprintf(stderr, "store: %s: %s (%d)\n", file && *file ? file : "(no file)",
                 db ? sqlite3_errmsg(db) : sqlite3_errstr(code), code);
  }
  return DefaultSQLErrorHandlerFactory::instance().make()->handle_error(code, db);
}

bool is_corrupt_code(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

SQLStatement::~SQLStatement() { sqlite3_finalize(m_stmt); }

SQLStatementReset::~SQLStatementReset() {
  if (m_stmt) sqlite3_reset(m_stmt->get());
}

SQLTransaction::~SQLTransaction() {
  if (m_open) end("ROLLBACK");
}

int SQLTransaction::begin(const char* sql) {
  if (m_open || !m_db) return 1;
  const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
  m_open = rc == SQLITE_OK;
  if (!m_open) report_sql_error(rc, m_db);
  return rc;
}

int SQLTransaction::end(const char* sql) {
  if (!m_open || !m_db) return 1;
  const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK)
    m_open = false;
  else
    report_sql_error(rc, m_db);
  return rc;
}

namespace {
constexpr char OWN_SAVEPOINT[] = "SAVEPOINT own_write";
constexpr char OWN_RELEASE[] = "RELEASE own_write";
constexpr char OWN_ROLLBACK[] = "ROLLBACK TO own_write";
}  // namespace

SQLOwnTransaction::~SQLOwnTransaction() {
  if (!m_open) return;
  if (!m_nested) {
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return;
  }
  // Undo this operation's writes and leave the savepoint; the outer
  // transaction stays open with what it held before.
  sqlite3_exec(m_db, OWN_ROLLBACK, nullptr, nullptr, nullptr);
  sqlite3_exec(m_db, OWN_RELEASE, nullptr, nullptr, nullptr);
}

int SQLOwnTransaction::begin() {
  if (m_open || !m_db) return 1;
  m_nested = sqlite3_get_autocommit(m_db) == 0;
  const int rc = sqlite3_exec(m_db, m_nested ? OWN_SAVEPOINT : "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  m_open = rc == SQLITE_OK;
  if (!m_open) report_sql_error(rc, m_db);
  return rc;
}

int SQLOwnTransaction::end() {
  if (!m_open || !m_db) return 1;
  const int rc = sqlite3_exec(m_db, m_nested ? OWN_RELEASE : "COMMIT", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK)
    m_open = false;
  else
    report_sql_error(rc, m_db);
  return rc;
}

StoreSqlite::~StoreSqlite() { StoreSqlite::close(); }

bool StoreSqlite::delete_files() {
  if (!close()) return false;
  bool ok = true;
  for (const std::string& p : {m_path + "-journal", m_path}) {
    std::error_code ec;
    std::filesystem::remove(p, ec);
    if (ec && std::filesystem::exists(std::filesystem::symlink_status(p))) ok = false;
  }
  return ok;
}

void StoreSqlite::set_path(const std::string& path) { m_path = path; }

bool StoreSqlite::open() {
  if (m_db) return true;
  if (m_path.empty()) return false;
  // A pipe or a device in the file's place could block SQLite's reads or
  // swallow its writes (/dev/null opens as an empty database).
  std::string why;
  if (platform::check_data_file(m_path, &why) == platform::data_file_state::refused) {
    std::fprintf(stderr, "store: %s\n", why.c_str());
    return false;
  }
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    std::fprintf(stderr, "store: cannot open %s: %s\n", m_path.c_str(), db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return false;
  }
  m_db = db;
  // Settings for speed, results not needed:
  // - EXCLUSIVE: once the connection has written, no other connection (in this
  //   process or another) can use the file until the store is closed.
  // - synchronous OFF: writes are not flushed to the disk. A crash of the
  //   process loses nothing that was committed (the OS keeps the written
  //   pages), but a power loss or an OS crash can lose or corrupt the last
  //   writes.
  for (const char* pragma : {"PRAGMA locking_mode = EXCLUSIVE", "PRAGMA cache_size = 8000", "PRAGMA synchronous = OFF",
                             "PRAGMA temp_store = MEMORY"})
    sqlite3_exec(m_db, pragma, nullptr, nullptr, nullptr);
  m_cache = std::make_unique<SQLStatementCache>(m_db);
  // Reading the schema once here makes a damaged file, or one held by another
  // process, fail the open instead of passing for a file without tables.
  bool ok = exec("SELECT count(*) FROM sqlite_master");
  if (!ok && !is_corrupt_code(sqlite3_errcode(m_db)))
    std::fprintf(stderr, "store: cannot read %s: %s\n", m_path.c_str(), sqlite3_errmsg(m_db));
  if (ok) ok = needs_create() ? create_tables() : check_version();
  if (!ok) close();
  return ok;
}

bool StoreSqlite::close() {
  if (!m_db) return true;
  m_cache.reset();
  const int rc = sqlite3_close(m_db);
  if (rc != SQLITE_OK) return false;
  m_db = nullptr;
  return true;
}

bool StoreSqlite::exec(const char* sql) {
  if (!m_db) return false;
  const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return true;
  if (is_corrupt_code(rc)) return on_corrupt();
  report_sql_error(rc, m_db);
  return false;
}

bool StoreSqlite::create_tables() {
  SQLTransaction t(m_db);
  if (t.begin("BEGIN IMMEDIATE") != SQLITE_OK) return false;
  if (!create_schema() || !write_user_version(m_user_version)) return false;
  return t.end("COMMIT") == SQLITE_OK;
}

bool StoreSqlite::check_version() {
  SQLStatement* stmt = STORE_STATEMENT("PRAGMA user_version");
  if (!stmt) return false;
  int32_t found = 0;
  {
    SQLStatementReset reset(stmt);
    const int rc = sqlite_step_statement(stmt);
    if (rc != SQLITE_ROW) return is_corrupt_code(rc) ? on_corrupt() : false;
    found = sqlite_column_int32(stmt, 0);
  }
  return found == m_user_version || upgrade(found);
}

bool StoreSqlite::on_corrupt() {
  std::fprintf(stderr, "store: %s is damaged or not a database (%s); it is left as it is\n", m_path.c_str(),
               m_db ? sqlite3_errmsg(m_db) : "closed");
  return false;
}

bool StoreSqlite::set_user_version(int32_t version) {
  SQLTransaction t(m_db);
  if (t.begin("BEGIN IMMEDIATE") != SQLITE_OK) return false;
  if (!write_user_version(version)) return false;
  return t.end("COMMIT") == SQLITE_OK;
}

bool StoreSqlite::write_user_version(int32_t version) {
  // An integer of our own: the one SQL text built at run time.
  const std::string sql = "PRAGMA user_version = " + framework::int_to_string(version);
  return exec(sql.c_str());
}

bool StoreSqlite::finish(int step_result) {
  if (step_result == SQLITE_DONE) return true;
  if (is_corrupt_code(step_result)) return on_corrupt();
  return false;
}

SQLStatement* StoreSqlite::get_cached_statement(const char* file, SQLStatementCache* cache, int line,
                                                const char* sql) {
  if (!cache) return nullptr;
  const auto key = std::make_pair(std::string_view(file), line);
  auto it = cache->statements.find(key);
  if (it != cache->statements.end()) {
#ifndef NDEBUG
    // One position, one statement: a shared call site would run the wrong SQL.
    BRISKEN_ASSERT(!sql || std::strcmp(sqlite3_sql(it->second->get()), sql) == 0, file, line);
#endif
    return it->second.get();
  }
  if (!sql) return nullptr;
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(cache->db, sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    if (report_sql_error(rc, cache->db) != 0) return nullptr;
  }
  if (!stmt) return nullptr;
  return cache->statements.emplace(key, std::make_unique<SQLStatement>(stmt)).first->second.get();
}

bool sqlite_table_exists(const char* name, sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  const int rc =
      sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' AND name=?", -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    report_sql_error(rc, db);
    return false;
  }
  SQLStatement holder(stmt);
  if (sqlite3_bind_text(stmt, 1, name, -1, SQLITE_TRANSIENT) != SQLITE_OK) return false;
  return sqlite3_step(stmt) == SQLITE_ROW;
}

int sqlite_step_statement(SQLStatement* stmt) {
  const int rc = sqlite3_step(stmt->get());
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
  return report_sql_error(rc, sqlite3_db_handle(stmt->get()));
}

int sqlite_bind_utf8(SQLStatement* stmt, int index, std::string_view text) {
  // A non-null pointer keeps an empty text from becoming NULL.
  return sqlite3_bind_text64(stmt->get(), index + 1, text.empty() ? "" : text.data(), text.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8);
}

int sqlite_bind_wide(SQLStatement* stmt, int index, std::u16string_view text) {
  // SQLite turns UTF-16 into the file's UTF-8 itself, saving a copy per value.
  // It would keep a lone surrogate as it is, so such a text goes through our
  // own conversion, which writes U+FFFD for it.
  const bool surrogates =
      std::any_of(text.begin(), text.end(), [](char16_t c) { return c >= 0xD800 && c <= 0xDFFF; });
  if (surrogates) return sqlite_bind_utf8(stmt, index, framework::wide_to_utf8(text));
  return sqlite3_bind_text64(stmt->get(), index + 1, reinterpret_cast<const char*>(text.empty() ? u"" : text.data()),
                             text.size() * sizeof(char16_t), SQLITE_TRANSIENT, SQLITE_UTF16);
}

int sqlite_bind_int64(SQLStatement* stmt, int index, int64_t value) {
  return sqlite3_bind_int64(stmt->get(), index + 1, value);
}

bool sqlite_column_text(SQLStatement* stmt, int column, std::string& out) {
  const auto* text = sqlite3_column_text(stmt->get(), column);
  if (!text) {
    out.clear();
    return false;
  }
  out.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(stmt->get(), column)));
  return true;
}

std::string sqlite_column_text(SQLStatement* stmt, int column) {
  std::string out;
  sqlite_column_text(stmt, column, out);
  return out;
}

bool sqlite_column_wide(SQLStatement* stmt, int column, std::u16string& out) {
  std::string text;
  const bool present = sqlite_column_text(stmt, column, text);
  out = framework::utf8_to_wide(text);
  return present;
}

std::u16string sqlite_column_wide(SQLStatement* stmt, int column) {
  std::u16string out;
  sqlite_column_wide(stmt, column, out);
  return out;
}

std::string sqlite_column_bytes(SQLStatement* stmt, int column) {
  const void* bytes = sqlite3_column_blob(stmt->get(), column);
  const int n = sqlite3_column_bytes(stmt->get(), column);
  if (!bytes || n <= 0) return std::string();
  return std::string(static_cast<const char*>(bytes), static_cast<size_t>(n));
}

int64_t sqlite_column_int64(SQLStatement* stmt, int column) { return sqlite3_column_int64(stmt->get(), column); }

int32_t sqlite_column_int32(SQLStatement* stmt, int column) { return sqlite3_column_int(stmt->get(), column); }

}  // namespace logic
