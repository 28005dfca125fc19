// The owner of the client's record database: one per process, acquired by the
// sign-in and released at exit (SyncDatabaseRef), open for one user's folder
// at a time. Every user checks that it is open and does nothing otherwise, so
// the client runs on without a record database when it cannot be opened.
//
// Recovery: a file that SQLite reports damaged or not a database (at open or
// while the tree loads) is deleted and created again empty; a busy or locked
// file is left exactly as it is and the client goes on without it, because it
// holds the unfinished transfers.
//
// Threads: one lock, held across every store call, serialises the UI thread
// and any other caller.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "client/base/file_record.h"
#include "framework/com_utility/singleton.h"

namespace client {

class comp_tree_ex;

constexpr char16_t RECORD_DB_NAME[] = u"filerecord_flax2.db";

class SyncDatabase : public framework::singleton_ex<SyncDatabase> {
 public:
  SyncDatabase();
  ~SyncDatabase();
  SyncDatabase(const SyncDatabase&) = delete;
  SyncDatabase& operator=(const SyncDatabase&) = delete;

  // Opens the user's database in `folder`; the folder already open (the same
  // text) keeps its database. False for an empty folder or when the file
  // cannot be opened.
  bool open_folder(const std::u16string& folder);
  void close();
  bool is_open();
  std::u16string folder();

  bool delete_file_info_tree(std::u16string_view path);

  // Runs f(file_record&) under the lock; false without running it when the
  // database is not open, else f's answer.
  template <class F>
  bool use_store(F f) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_open || !m_store) return false;
    return f(*m_store);
  }

  struct load_report {
    bool ok = false;         // every page was read
    int32_t pages = 0;       // pages read
    int64_t rows = 0;        // rows merged into the tree
    bool recreated = false;  // a damaged file was replaced by an empty one
  };
  // The start-up load: pages of file_record::PAGE_SIZE rows merged into the
  // tree until a short page. A page that fails on a damaged file deletes it
  // and opens an empty one; any other failure keeps the file.
  load_report load_tree(comp_tree_ex& tree);

 private:
  bool open_locked(const std::u16string& folder);
  void close_locked();

  std::recursive_mutex m_lock;
  std::unique_ptr<file_record> m_store;
  std::u16string m_folder;
  bool m_open = false;
};

// The process's reference to the database owner.
struct SyncDatabaseRef {
  static void Acquire() { SyncDatabase::acquire(); }
  static void Release() { SyncDatabase::release(); }
};

// Row shortcuts for the rest of the client; each gives false and writes
// nothing when no database is open.
bool SaveUploadTaskRow(int64_t task_id, std::u16string_view cloud_path, std::u16string_view local_path,
                       int64_t file_size);
bool SaveDownloadTaskRow(int64_t task_id, std::u16string_view cloud_path, std::u16string_view local_path,
                         int64_t file_size);
bool SaveOpenedFileRow(std::u16string_view cloud_path, std::u16string_view local_path, int64_t file_size,
                       int64_t time);

}  // namespace client
