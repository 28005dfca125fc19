#include "logic/nimbo_db.h"

#include "framework/path_util.h"
#include "logic/download_record.h"
#include "logic/store/file_record.h"
#include "logic/store/sync_database.h"
#include "logic/upload_record.h"

namespace logic {

namespace {

// The answers: 0 done, 1 failed or no user database open.
constexpr HRESULT DONE = 0;
constexpr HRESULT FAILED_OR_CLOSED = 1;

template <class F>
HRESULT with_store(F f) {
  SyncDatabase* db = SyncDatabase::instance();
  if (!db) return FAILED_OR_CLOSED;
  return db->use_task_store(f) ? DONE : FAILED_OR_CLOSED;
}

std::u16string text_of(const char16_t* s) { return s ? std::u16string(s) : std::u16string(); }

}  // namespace

HRESULT CNimboDB::BeginBatch() {
  return with_store([](file_record& s) { return s.begin_transaction(); });
}

HRESULT CNimboDB::CommitBatch() {
  return with_store([](file_record& s) { return s.commit_transaction(); });
}

HRESULT CNimboDB::AddUploadRecord(int64_t id, const char16_t* local_path, const char16_t* cloud_path, int64_t size) {
  upload_record record(id, text_of(local_path), text_of(cloud_path));
  record.m_size = size;
  record.m_status = 1;
  return with_store([&](file_record& s) { return s.add_commit_task(record); });
}

HRESULT CNimboDB::AddDownloadRecord(int64_t id, const char16_t* local_path, const char16_t* cloud_path,
                                    int64_t size) {
  // The transfer record cache (downloads already known in this run) is
  // consulted here once it exists.
  download_record record;
  const std::u16string local = text_of(local_path);
  record.cloud_path = text_of(cloud_path);
  record.local_folder = framework::parent_path(local);
  record.temp_file_name = framework::path_leaf(local) + u".nimbo_tmp";
  record.cfg_file_name = framework::path_leaf(local) + u".cfg";
  record.id_text = std::to_string(id);
  record.total_size = size;
  return with_store([&](file_record& s) { return s.update_download_record(record); });
}

HRESULT CNimboDB::ListHistory(std::vector<history_record>* out) {
  if (!out) return FAILED_OR_CLOSED;
  return with_store([&](file_record& s) {
    std::vector<history_record> rows;
    bool ok = s.load_history(&rows);
    out->insert(out->end(), rows.begin(), rows.end());
    return ok;
  });
}

HRESULT CNimboDB::ClearHistory() {
  return with_store([](file_record& s) { return s.delete_all_history(); });
}

HRESULT CNimboDB::DeleteHistory(int64_t id) {
  return with_store([&](file_record& s) { return s.delete_history(id); });
}

HRESULT CNimboDB::DeleteHistoryBefore(int64_t time) {
  return with_store([&](file_record& s) { return s.delete_history_before(time); });
}

}  // namespace logic
