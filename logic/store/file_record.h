// The logic's per-user task database, schema version 3: unfinished downloads
// (update_task) and uploads (commit_task), restored after a restart, and the
// transfer history shown by the client (history). file_info, sync_info and
// sel_sync belong to the file format; the logic does not read them.
//
// A batch (begin_transaction ... commit_transaction) groups many writes in one
// transaction. Whatever runs while it is open joins it, the frame thread's
// writes included: the operations with a transaction of their own take a
// savepoint inside the batch instead, so a failed one undoes only itself.
// Closing or destroying the store rolls an open batch back. One thread at a
// time, like every store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logic/download_record.h"
#include "logic/logic_interfaces.h"
#include "logic/store/store_sqlite.h"
#include "logic/upload_record.h"

namespace logic {

// A loaded update_task row.
struct update_task_row {
  std::u16string local_path;
  std::u16string cloud_path;
  std::u16string cfg_path;
  int64_t file_size = 0;
  std::u16string sha1;
  std::u16string md5;
  int64_t task_id = 0;
  int32_t status = 0;  // 0 when never written
};

class file_record : public StoreSqlite {
 public:
  file_record() : StoreSqlite(3) {}
  ~file_record() override;

  bool close() override;
  bool upgrade(int32_t found_version) override;
  bool needs_create() override;
  bool create_schema() override;
  bool clear_all() override;

  // Loads append to the list (rows read before a failure stay there); a null
  // list fails. The two task loads run in a transaction of their own (a
  // savepoint inside a batch, whose rows they see).
  bool load_update_tasks(std::vector<update_task_row>* out);
  bool load_commit_tasks(std::vector<upload_record>* out);
  // The newest 1000 rows, newest complete time first.
  bool load_history(std::vector<history_record>* out);

  // Insert or update by task id. add_commit_task has no transaction of its
  // own; save_commit_task has one (a savepoint inside a batch).
  bool add_commit_task(const upload_record& record);
  bool save_commit_task(const upload_record& record);
  // The status column is left as it is (NULL on insert).
  bool save_update_task(const download_record& record);
  bool update_download_record(const download_record& record) { return save_update_task(record); }
  bool save_history(const history_record& record);

  bool delete_history(int64_t task_id);
  bool delete_all_history();
  // Removes the rows whose complete time is below `time`.
  bool delete_history_before(int64_t time);
  bool delete_commit_task(int64_t task_id);
  bool delete_update_task(int64_t task_id);
  // An empty key fails.
  bool set_sync_info(const std::string& key, const std::string& value);

  // Opens a batch, rolling back one that is still open.
  bool begin_transaction();
  // Fails without a batch; a failed commit is rolled back.
  bool commit_transaction();

 private:
  template <class ReadRow>
  bool load_rows(SQLStatement* stmt, ReadRow read_row);
  bool delete_by_id(SQLStatement* stmt, int64_t task_id);

  std::unique_ptr<SQLTransaction> m_batch;
};

}  // namespace logic
