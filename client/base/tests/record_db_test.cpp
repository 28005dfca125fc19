// The client's record database on real SQLite files in a temp folder: the
// schema (only missing tables added, another version taken as it is), the
// tree loaded in pages, the subtree delete's prefix rule, the row upserts and
// shortcuts, and recovery: a damaged file is recreated, a locked or busy one
// is kept with its rows.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/base/sync_database.h"
#include "client/tree/comp_tree_ex.h"
#include "framework/string_util.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace client;
namespace fs = std::filesystem;

std::u16string w(const fs::path& p) { return framework::utf8_to_wide(p.string()); }

// A second, plain connection to the same file, as another process would hold.
class raw_db {
 public:
  // EXPECT and not ASSERT, since a fatal assertion returns from the function and cannot stand in a
  // constructor. SQLite creates a missing file, which lets tests prepare a database before the
  // client opens it.
  explicit raw_db(const fs::path& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &m_db), SQLITE_OK); }
  ~raw_db() { sqlite3_close(m_db); }
  int exec(const std::string& sql) { return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr); }
  // Gives the first column of the first row, or -1 when the statement does not compile or yields
  // no row, so a count of 0 differs from a failed query.
  int64_t scalar(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    int64_t v = -1;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      v = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return v;
  }
  // The first column must not be NULL in any row, as a string is built straight from its text
  // pointer.
  std::vector<std::string> texts(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK)
      while (sqlite3_step(s) == SQLITE_ROW) out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    return out;
  }

 private:
  sqlite3* m_db = nullptr;
};

class ClientRecordDb : public ::testing::Test {
 protected:
  fs::path db_path() const { return tmp / "filerecord_flax2.db"; }
  std::u16string folder() const { return w(tmp.path()); }

  static comp_tree_node node(std::u16string path, int64_t size = 0) {
    comp_tree_node n;
    n.path = std::move(path);
    n.item.size = size;
    return n;
  }
  // Saves all rows as one transaction on an owner that is already open. A row that fails leaves
  // the batch uncommitted, and closing the database then discards it.
  static void fill_into(SyncDatabase& db, const std::vector<comp_tree_node>& rows) {
    ASSERT_TRUE(db.use_store([&](file_record& s) {
      if (!s.begin_transaction()) return false;
      for (const auto& n : rows)
        if (!s.save_file_info(n)) return false;
      return s.commit_transaction();
    }));
  }
  // Opens the folder's database through an owner of its own, then closes it.
  void open_once() {
    SyncDatabase db;
    ASSERT_TRUE(db.open_folder(folder()));
  }
  // Writes rows through an owner of its own, then closes it.
  void fill(const std::vector<comp_tree_node>& rows) {
    SyncDatabase db;
    ASSERT_TRUE(db.open_folder(folder()));
    fill_into(db, rows);
  }
  // Gives folders * (files_per_folder + 1) rows, each folder before its files: 250 and 99 make
  // 25,000. File sizes run from 1 up.
  static std::vector<comp_tree_node> many_rows(int folders, int files_per_folder) {
    std::vector<comp_tree_node> rows;
    for (int d = 0; d < folders; ++d) {
      const std::u16string dir = u"folder " + framework::int64_to_wstring(d);
      rows.push_back(node(dir));
      for (int f = 0; f < files_per_folder; ++f) {
        comp_tree_node n = node(dir + u"\\file " + framework::int64_to_wstring(f) + u".bin", f + 1);
        n.item.is_folder = 0;
        n.item.md5 = u"0123456789abcdef0123456789abcdef";
        rows.push_back(std::move(n));
      }
    }
    return rows;
  }

  // gtest builds the fixture anew for each test, so no test sees another's database through this
  // member.
  nimbo_test::temp_dir tmp;
};

TEST_F(ClientRecordDb, NewFileGetsTheSchema) {
  SyncDatabase db;
  EXPECT_FALSE(db.open_folder(u""));
  ASSERT_TRUE(db.open_folder(folder()));
  EXPECT_TRUE(db.is_open());
  // sqlite3_open does not read the file yet, so this connection can be made while the client still
  // has the database; the queries wait until after the close.
  raw_db raw(db_path());
  db.close();  // the exclusive lock goes with the connection
  // The two sqlite_autoindex entries are made by SQLite itself for key constraints that the row id
  // does not serve.
  EXPECT_EQ(raw.texts("SELECT name FROM sqlite_master ORDER BY name"),
            (std::vector<std::string>{"file_info", "opened_file_info", "path", "sqlite_autoindex_file_info_1",
                                      "sqlite_autoindex_task_info_1", "task_info"}));
  EXPECT_EQ(raw.scalar("PRAGMA user_version"), 3);
}

TEST_F(ClientRecordDb, OnlyMissingTablesAreAdded) {
  {
    raw_db raw(db_path());
    // An older file with two of the three tables and one task row. Opening it must add the third
    // table, raise the version from 2 to 3 and leave the row alone.
    ASSERT_EQ(raw.exec("CREATE TABLE file_info (path TEXT PRIMARY KEY NOT NULL, hash TEXT, updated_status INTEGER, "
                       "updated_ver INTEGER, updated_gcid INTEGER, updated_md5 TEXT, updated_sha1 TEXT, "
                       "updated_size INTEGER, updated_dir INTEGER, modify_time TEXT, share_url TEXT, "
                       "share_status INTEGER);"
                       "CREATE TABLE task_info (task_id INTEGER PRIMARY KEY NOT NULL, cloud_path TEXT, "
                       "local_path TEXT, file_size INTEGER, status INTEGER);"
                       "INSERT INTO task_info VALUES (7, 'c', 'l', 9, 1); PRAGMA user_version = 2;"),
              SQLITE_OK);
  }
  open_once();
  raw_db raw(db_path());
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE name='opened_file_info'"), 1);
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master WHERE name='path'"), 0);  // file_info was not made again
  EXPECT_EQ(raw.scalar("PRAGMA user_version"), 3);
  EXPECT_EQ(raw.scalar("SELECT file_size FROM task_info WHERE task_id=7"), 9);
}

TEST_F(ClientRecordDb, AnotherVersionWithAllTablesOpensUnchanged) {
  {
    raw_db raw(db_path());
    // All three table names exist, but with fewer columns than the client's own and a higher
    // version, so any repair or version write would show in the checks below.
    ASSERT_EQ(raw.exec("CREATE TABLE file_info (path TEXT PRIMARY KEY NOT NULL, hash TEXT);"
                       "CREATE TABLE task_info (task_id INTEGER PRIMARY KEY NOT NULL);"
                       "CREATE TABLE opened_file_info (cloud_path TEXT); PRAGMA user_version = 7;"),
              SQLITE_OK);
  }
  open_once();
  raw_db raw(db_path());
  EXPECT_EQ(raw.scalar("PRAGMA user_version"), 7);
  EXPECT_EQ(raw.scalar("SELECT count(*) FROM sqlite_master"), 4);  // three tables and file_info's key index
}

TEST_F(ClientRecordDb, TreeLoadsInPagesOfTenThousand) {
  // 250 folders of 99 files: 25,000 rows.
  std::vector<comp_tree_node> rows = many_rows(250, 99);
  // A row with every field set and values beyond 32 bits, a negative one and non-ASCII text, to
  // show that nothing is cut or swapped between tree, file and tree.
  comp_tree_node full = node(u"folder 3\\\u6587\u4ef6 \u00e9.txt", int64_t{5} << 33);
  full.hash = u"rev-1";
  full.item = CloudItemInfo{2, 0, int64_t{5} << 33, -7, int64_t{1} << 62, u"md5", u"sha1", u"2013-11-20 10:29", u"http://s/1", 1};
  // Takes the place of the last file of folder 249, so the total stays at 25,000 while folder 3
  // gains a child.
  rows.back() = full;
  ASSERT_EQ(rows.size(), 25000u);
  fill(rows);

  SyncDatabase db;
  ASSERT_TRUE(db.open_folder(folder()));
  comp_tree_ex tree;
  const auto report = db.load_tree(tree);
  EXPECT_TRUE(report.ok);
  // Two full pages of 10,000 and a short one of 5,000, which ends the load without a further read.
  EXPECT_EQ(report.pages, 3);
  EXPECT_EQ(report.rows, 25000);
  EXPECT_FALSE(report.recreated);
  // One more than the rows read, because the tree counts its root, which is there even when
  // nothing was loaded.
  EXPECT_EQ(tree.size(), 25001u);
  tree_entry got;
  ASSERT_TRUE(tree.copy_node(full.path, got));
  EXPECT_EQ(got.path, full.path);
  EXPECT_EQ(got.hash, u"rev-1");
  EXPECT_EQ(got.item, full.item);
  std::vector<tree_entry> kids;
  // Folder 248 is untouched by the replaced row and keeps its 99 files; folder 249 has 98 now.
  ASSERT_TRUE(tree.copy_children(u"folder 248", kids));
  EXPECT_EQ(kids.size(), 99u);

  // Exactly one full page: a second, empty page ends the load.
  ASSERT_TRUE(db.delete_file_info_tree(u"."));
  // 100 folders with 99 files each are exactly 10,000 rows. They go in through the open owner, as
  // fill() would open a second one on the same file.
  fill_into(db, many_rows(100, 99));
  comp_tree_ex again;
  const auto second = db.load_tree(again);
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.pages, 2);
  EXPECT_EQ(second.rows, 10000);
}

TEST_F(ClientRecordDb, SubtreeDeleteMatchesAsciiCaseAndNoWildcards) {
  // "_" and "%" are wildcards of SQL LIKE and "!" could serve as an escape character, so each
  // appears as a plain letter of a name. "a_bc" shares the prefix but lies outside the folder.
  const std::vector<std::u16string> paths = {u"a_b",    u"a_b\\c", u"A_B\\c", u"a_b\\c\\d", u"axb\\c",
                                             u"a_bc",   u"a%b\\c", u"ab\\c",  u"a!b\\c",    u"\u00c4_b\\c"};
  std::vector<comp_tree_node> rows;
  for (const auto& p : paths) rows.push_back(node(p));
  fill(rows);
  SyncDatabase db;
  ASSERT_TRUE(db.open_folder(folder()));
  // Reads only the page at offset 0, which is enough for ten rows, and keeps the order in which
  // they come back.
  auto remaining = [&] {
    std::vector<comp_tree_node> loaded;
    db.use_store([&](file_record& s) { return s.load_file_info(0, &loaded); });
    std::vector<std::u16string> out;
    for (const auto& n : loaded) out.push_back(n.path);
    return out;
  };
  // Removes four of the ten rows: the folder itself, its two descendants and "A_B\c". "axb\c"
  // would go too if "_" matched any character.
  ASSERT_TRUE(db.delete_file_info_tree(u"a_b"));
  EXPECT_EQ(remaining(), (std::vector<std::u16string>{u"axb\\c", u"a_bc", u"a%b\\c", u"ab\\c", u"a!b\\c",
                                                      u"\u00c4_b\\c"}));
  ASSERT_TRUE(db.delete_file_info_tree(u"a!b"));
  ASSERT_TRUE(db.delete_file_info_tree(u"a%b"));
  EXPECT_EQ(remaining(), (std::vector<std::u16string>{u"axb\\c", u"a_bc", u"ab\\c", u"\u00c4_b\\c"}));
  // Still true although no row matches: deleting nothing is not a failure.
  ASSERT_TRUE(db.delete_file_info_tree(u"\u00e4_b"));  // only ASCII letters fold
  EXPECT_EQ(remaining().size(), 4u);
  // "." is the root, so this empties the table.
  ASSERT_TRUE(db.delete_file_info_tree(u"."));
  EXPECT_TRUE(remaining().empty());
}

TEST_F(ClientRecordDb, TaskAndOpenedFileRows) {
  // No database open: every shortcut refuses and no file appears.
  EXPECT_FALSE(SaveUploadTaskRow(1, u"c", u"l", 1));
  // The owner exists from here on but has no folder open, a second way for the shortcuts to have
  // no database.
  SyncDatabaseRef::Acquire();
  EXPECT_FALSE(SaveDownloadTaskRow(1, u"c", u"l", 1));
  EXPECT_FALSE(SaveOpenedFileRow(u"c", u"l", 1, 2));
  EXPECT_FALSE(fs::exists(db_path()));

  SyncDatabase& db = *SyncDatabase::instance();
  ASSERT_TRUE(db.open_folder(folder()));
  EXPECT_TRUE(SaveUploadTaskRow(5, u"up\\a", u"/l/a", 10));
  EXPECT_TRUE(SaveUploadTaskRow(5, u"up\\b", u"/l/b", 20));  // same id: updated
  // An id of 2^40 and a size of 3 * 2^32 would both be damaged by a 32-bit column or variable.
  EXPECT_TRUE(SaveDownloadTaskRow(int64_t{1} << 40, u"down\\c", u"/l/c", int64_t{3} << 32));
  EXPECT_TRUE(SaveOpenedFileRow(u"doc", u"/cache/doc", 4, 1700000000));
  // Opened files are told apart by cloud path, so this replaces the local path, size and time of
  // "doc" and adds no row.
  EXPECT_TRUE(SaveOpenedFileRow(u"doc", u"/cache/doc2", 5, 1700000001));
  EXPECT_TRUE(SaveOpenedFileRow(u"pic", u"/cache/pic", 6, 1700000002));

  std::vector<task_info_row> tasks;
  std::vector<opened_file_row> opened;
  ASSERT_TRUE(db.use_store([&](file_record& s) { return s.load_task_info(&tasks) && s.load_opened_files(&opened); }));
  EXPECT_EQ(tasks, (std::vector<task_info_row>{{5, u"up\\b", u"/l/b", 20, TASK_ROW_UPLOAD},
                                               {int64_t{1} << 40, u"down\\c", u"/l/c", int64_t{3} << 32,
                                                TASK_ROW_DOWNLOAD}}));
  EXPECT_EQ(opened, (std::vector<opened_file_row>{{u"doc", u"/cache/doc2", 5, 1700000001},
                                                  {u"pic", u"/cache/pic", 6, 1700000002}}));

  ASSERT_TRUE(db.use_store([](file_record& s) { return s.delete_task_info(5) && s.clear_opened_files(); }));
  // Emptied first so that the counts below come from this load alone.
  tasks.clear();
  opened.clear();
  ASSERT_TRUE(db.use_store([&](file_record& s) { return s.load_task_info(&tasks) && s.load_opened_files(&opened); }));
  EXPECT_EQ(tasks.size(), 1u);
  EXPECT_TRUE(opened.empty());
  // clear_all keeps the opened files.
  EXPECT_TRUE(SaveOpenedFileRow(u"doc", u"/cache/doc", 4, 1));
  // `opened` was empty before, so the single row counted next is the "doc" saved just above.
  ASSERT_TRUE(db.use_store([&](file_record& s) { return s.clear_all() && s.load_opened_files(&opened); }));
  EXPECT_EQ(opened.size(), 1u);
  // The last reference: the owner is destroyed with it, and `db` must not be used after this line.
  SyncDatabaseRef::Release();
  EXPECT_EQ(SyncDatabase::instance(), nullptr);
  EXPECT_FALSE(SaveUploadTaskRow(1, u"c", u"l", 1));
}

TEST_F(ClientRecordDb, BatchRollsBackWhenNotCommitted) {
  SyncDatabase db;
  ASSERT_TRUE(db.open_folder(folder()));
  ASSERT_TRUE(db.use_store([](file_record& s) {
    // The second begin succeeds inside the open batch and does not commit the first row; both rows
    // are gone after the close below.
    return s.begin_transaction() && s.save_task_info(1, u"c", u"l", 1, 1) && s.begin_transaction() &&
           s.save_task_info(2, u"c", u"l", 1, 1);
  }));
  // Inside a batch the loads (with their own transaction) refuse.
  std::vector<task_info_row> rows;
  EXPECT_FALSE(db.use_store([&](file_record& s) { return s.load_task_info(&rows); }));
  db.close();  // the open batch is rolled back
  ASSERT_TRUE(db.open_folder(folder()));
  rows.clear();
  ASSERT_TRUE(db.use_store([&](file_record& s) { return s.load_task_info(&rows); }));
  EXPECT_TRUE(rows.empty());
  // The reopened database has no batch, so there is nothing to commit.
  EXPECT_FALSE(db.use_store([](file_record& s) { return s.commit_transaction(); }));
}

TEST_F(ClientRecordDb, SameFolderKeepsItsDatabaseAnotherSwitches) {
  SyncDatabase db;
  ASSERT_TRUE(db.open_folder(folder()));
  // The open batch serves as a mark on this store: a reopened one would have lost it, and the
  // commit below would fail.
  ASSERT_TRUE(db.use_store([](file_record& s) { return s.begin_transaction(); }));
  ASSERT_TRUE(db.open_folder(folder()));  // the same store: its batch is still open
  EXPECT_TRUE(db.use_store([](file_record& s) { return s.commit_transaction(); }));
  fs::create_directories(tmp / "other");
  // Another folder closes the first database and creates its own file there.
  ASSERT_TRUE(db.open_folder(w(tmp / "other")));
  EXPECT_EQ(db.folder(), w(tmp / "other"));
  EXPECT_TRUE(fs::exists(tmp / "other" / "filerecord_flax2.db"));
}

TEST_F(ClientRecordDb, LockedDatabaseIsKept) {
  fill({node(u"kept")});
  {
    SyncDatabase seed;
    ASSERT_TRUE(seed.open_folder(folder()));
    // Tree rows could be fetched again, but this unfinished transfer would be lost if a locked
    // file were taken for a damaged one.
    ASSERT_TRUE(seed.use_store([](file_record& s) { return s.save_task_info(9, u"c", u"l", 1, 2); }));
  }
  {
    // Another holder has the file locked: no database for now, nothing lost.
    raw_db other(db_path());
    // Keeps every other connection from reading, so the open fails as busy and not as damaged, and
    // the file is not deleted.
    ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    SyncDatabase db;
    EXPECT_FALSE(db.open_folder(folder()));
    EXPECT_FALSE(db.is_open());
    // The callback would answer true, so false shows that it never ran.
    EXPECT_FALSE(db.use_store([](file_record&) { return true; }));
    ASSERT_EQ(other.exec("ROLLBACK"), SQLITE_OK);
  }
  SyncDatabase db;
  ASSERT_TRUE(db.open_folder(folder()));
  {
    // Busy while the tree loads: the load fails, the file and the owner stay.
    raw_db other(db_path());
    // Takes only the write lock, with the client's database already open; the load has to fail on
    // it and still leave the file and the owner as they are.
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    comp_tree_ex tree;
    const auto report = db.load_tree(tree);
    EXPECT_FALSE(report.ok);
    EXPECT_FALSE(report.recreated);
    EXPECT_TRUE(db.is_open());
    ASSERT_EQ(other.exec("ROLLBACK"), SQLITE_OK);
  }
  comp_tree_ex tree;
  const auto report = db.load_tree(tree);
  EXPECT_TRUE(report.ok);
  // Both the tree row and the task row survived the failed open and the failed load.
  EXPECT_NE(tree.find(u"kept"), nullptr);
  std::vector<task_info_row> tasks;
  ASSERT_TRUE(db.use_store([&](file_record& s) { return s.load_task_info(&tasks); }));
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].task_id, 9);
}

TEST_F(ClientRecordDb, DamagedDatabaseIsRecreated) {
  // Not a database at all: replaced at open.
  nimbo_test::write_file(db_path(), std::string(8192, 'x'));
  {
    SyncDatabase db;
    // The first bytes are no SQLite header, so the open deletes the file and succeeds on a new
    // one.
    ASSERT_TRUE(db.open_folder(folder()));
    comp_tree_ex tree;
    EXPECT_TRUE(db.load_tree(tree).ok);
    EXPECT_EQ(tree.size(), 1u);
  }
  // Damaged table pages behind a sound header: found while the tree loads.
  fill(many_rows(250, 99));
  {
    const auto size = fs::file_size(db_path());
    // Opened for reading as well as writing, because writing alone would truncate the file.
    std::fstream f(db_path(), std::ios::in | std::ios::out | std::ios::binary);
    const std::string garbage(4096, '\xff');
    // Overwrites whole 4096-byte blocks from about a third of the file to short of nine tenths.
    // With 300 blocks, those from 100 to 268 are hit, while the header at the start stays sound
    // and the open succeeds.
    for (auto at = (size / 4096 / 3) * 4096; at + 4096 < size * 9 / 10; at += 4096) {
      f.seekp(static_cast<std::streamoff>(at));
      f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
  }
  SyncDatabase db;
  ASSERT_TRUE(db.open_folder(folder()));
  comp_tree_ex tree;
  const auto report = db.load_tree(tree);
  // Replacing the file does not make the load a success: ok tells that all pages were read,
  // recreated that an empty file is now open.
  EXPECT_FALSE(report.ok);
  EXPECT_TRUE(report.recreated);
  EXPECT_TRUE(db.is_open());
  // A new tree, since the first may hold rows merged from pages read before the damaged one.
  comp_tree_ex fresh;
  const auto second = db.load_tree(fresh);
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.rows, 0);
}

}  // namespace
