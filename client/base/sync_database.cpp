/*
 * Holds at most one open record store for one user folder and runs every use of it under a
 * recursive lock, so a public call can take the lock and hand over to the *_locked helpers, which
 * expect it to be held. Opening retries once with a new file when the old one is damaged. The
 * start-up load alternates between reading a page under the lock and merging it into the tree
 * without it. The row shortcuts at the end go through the process-wide instance.
 */
#include "client/base/sync_database.h"

#include "client/tree/comp_tree_ex.h"
#include "framework/path_util.h"
#include "framework/string_util.h"

namespace client {

SyncDatabase::SyncDatabase() = default;

SyncDatabase::~SyncDatabase() { close(); }

bool SyncDatabase::open_folder(const std::u16string& folder) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return open_locked(folder);
}

bool SyncDatabase::open_locked(const std::u16string& folder) {
  // User folders are named by the user id alone, so the same user always
  // gives the same text; POSIX folders differing in case are different.
  if (m_open && folder == m_folder) return true;
  // The old database closes before the new folder is checked, so an empty folder or a failed open
  // leaves nothing open.
  if (m_open) close_locked();
  if (folder.empty()) return false;
  const std::string path = framework::wide_to_utf8(framework::join_path(folder, RECORD_DB_NAME));
  m_store = std::make_unique<file_record>();
  m_store->set_path(path);
  bool ok = m_store->open();
  if (!ok && m_store->saw_corruption()) {
    // Damaged or not a database: nothing in it can be read any more.
    if (m_store->delete_files()) {
      m_store = std::make_unique<file_record>();
      m_store->set_path(path);
      ok = m_store->open();
    }
  }
  // The store object stays behind with m_open false; use_store tests both and still refuses, and
  // the next open replaces the object.
  if (!ok) return false;
  m_open = true;
  m_folder = folder;
  return true;
}

void SyncDatabase::close() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  close_locked();
}

void SyncDatabase::close_locked() {
  if (m_store) m_store->close();
  m_store.reset();
  m_open = false;
  m_folder.clear();
}

bool SyncDatabase::is_open() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_open;
}

std::u16string SyncDatabase::folder() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_folder;
}

bool SyncDatabase::delete_file_info_tree(std::u16string_view path) {
  return use_store([&](file_record& s) { return s.delete_file_info_tree(path); });
}

SyncDatabase::load_report SyncDatabase::load_tree(comp_tree_ex& tree) {
  // Pages are read under the database's lock and merged into the tree after
  // it is released: the tree's writers take the tree's lock, then this one.
  load_report report;
  // Counts rows, not pages: with pages of 10,000, a table of 25,000 rows is read at 0, 10000 and
  // 20000, and the last 5,000 end the loop.
  int64_t offset = 0;
  for (;;) {
    std::vector<comp_tree_node> rows;
    {
      std::lock_guard<std::recursive_mutex> g(m_lock);
      // Another thread may close the database between two pages; the report then keeps its counts
      // so far with ok false.
      if (!m_open || !m_store) return report;
      if (!m_store->load_file_info(offset, &rows)) break;
    }
    // Taken before the move below, after which the size of `rows` no longer tells how many were
    // read.
    const auto n = static_cast<int64_t>(rows.size());
    tree.merge_listing(std::move(rows));
    ++report.pages;
    report.rows += n;
    offset += n;
    if (n < file_record::PAGE_SIZE) {
      report.ok = true;
      return report;
    }
  }
  // Reached only after a failed page. The lock was released in between, so the store is tested
  // again.
  std::lock_guard<std::recursive_mutex> g(m_lock);
  if (m_store && m_store->saw_corruption()) {
    // A copy, because close_locked clears m_folder. Rows of earlier pages stay in the tree even
    // when the file is replaced.
    const std::u16string folder = m_folder;
    m_store->delete_files();
    close_locked();
    report.recreated = open_locked(folder);
  }
  return report;
}

namespace {
bool save_task_row(int64_t task_id, std::u16string_view cloud_path, std::u16string_view local_path,
                   int64_t file_size, int32_t status) {
  SyncDatabase* db = SyncDatabase::instance();
  return db && db->use_store([&](file_record& s) {
    return s.save_task_info(task_id, cloud_path, local_path, file_size, status);
  });
}
}  // namespace

bool SaveUploadTaskRow(int64_t task_id, std::u16string_view cloud_path, std::u16string_view local_path,
                       int64_t file_size) {
  return save_task_row(task_id, cloud_path, local_path, file_size, TASK_ROW_UPLOAD);
}

bool SaveDownloadTaskRow(int64_t task_id, std::u16string_view cloud_path, std::u16string_view local_path,
                         int64_t file_size) {
  return save_task_row(task_id, cloud_path, local_path, file_size, TASK_ROW_DOWNLOAD);
}

bool SaveOpenedFileRow(std::u16string_view cloud_path, std::u16string_view local_path, int64_t file_size,
                       int64_t time) {
  SyncDatabase* db = SyncDatabase::instance();
  return db && db->use_store([&](file_record& s) { return s.save_opened_file(cloud_path, local_path, file_size, time); });
}

}  // namespace client
