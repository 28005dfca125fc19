// The client's record database of one signed-in user ("filerecord_flax2.db"
// in the user's folder, schema version 3): the cached cloud directory tree
// (file_info), the transfers still queued or running (task_info, queued again
// after sign-in) and the cloud files opened from the cache for editing
// (opened_file_info). The whole file is a cache that the cloud can rebuild,
// except the unfinished transfers; so it is recreated only when SQLite finds
// it damaged, never because it is busy.
//
// A batch (begin_transaction ... commit_transaction) groups many row writes;
// the upserts and deletes of single rows join it, the loads and the subtree
// delete (which open transactions of their own) fail inside it. One thread at
// a time: SyncDatabase serialises its users.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/tree/comp_tree_ex.h"
#include "logic/store/store_sqlite.h"

namespace client {

// task_info.status of a transfer row.
constexpr int32_t TASK_ROW_UPLOAD = 1;
constexpr int32_t TASK_ROW_DOWNLOAD = 2;

struct task_info_row {
  int64_t task_id = 0;
  std::u16string cloud_path;
  std::u16string local_path;
  int64_t file_size = 0;
  int32_t status = 0;

  bool operator==(const task_info_row&) const = default;
};

struct opened_file_row {
  std::u16string cloud_path;
  std::u16string local_path;
  int64_t file_size = 0;
  int64_t time = 0;  // seconds since 1970

  bool operator==(const opened_file_row&) const = default;
};

class file_record : public logic::StoreSqlite {
 public:
  static constexpr int32_t PAGE_SIZE = 10000;

  file_record() : StoreSqlite(3) {}
  ~file_record() override;

  bool close() override;
  // Any other stored version is taken as it is.
  bool upgrade(int32_t found_version) override { return true; }
  // True when any of the three tables is missing, so open creates just those.
  bool needs_create() override;
  bool create_schema() override;
  // Empties file_info and task_info; the opened files stay.
  bool clear_all() override;
  // Remembers that SQLite called the file damaged or not a database.
  bool on_corrupt() override;

  // Appends the names of the tables that do not exist yet.
  void missing_tables(std::vector<std::string>& out);
  bool saw_corruption() const { return m_corrupt; }

  // One page of at most PAGE_SIZE cached rows from `offset`, appended as
  // nodes (path, hash and item data; no children). Refused for a negative
  // offset or a null list.
  bool load_file_info(int64_t offset, std::vector<comp_tree_node>* out);
  bool save_file_info(const comp_tree_node& node);
  // Deletes the row of the path and every row below it ("." or "" : all).
  bool delete_file_info_tree(std::u16string_view path);

  bool load_task_info(std::vector<task_info_row>* out);
  bool save_task_info(int64_t task_id, std::u16string_view cloud_path, std::u16string_view local_path,
                      int64_t file_size, int32_t status);
  bool delete_task_info(int64_t task_id);

  bool load_opened_files(std::vector<opened_file_row>* out);
  bool save_opened_file(std::u16string_view cloud_path, std::u16string_view local_path, int64_t file_size,
                        int64_t time);
  // Before the list of opened files is written again.
  bool clear_opened_files();

  // Opens a batch, rolling back one still open.
  bool begin_transaction();
  // Fails without a batch; the batch is gone afterwards either way.
  bool commit_transaction();

 private:
  // A loop over the statement's rows; `row` reads one. True when the rows
  // ended with done.
  template <class Row>
  bool read_rows(logic::SQLStatement* stmt, Row row);

  std::unique_ptr<logic::SQLTransaction> m_batch;
  bool m_corrupt = false;
};

}  // namespace client
