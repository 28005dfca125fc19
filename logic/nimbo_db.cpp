/*
 * Runs transfer record and history operations directly on the task store of the open user database
 * and answers 0 or 1. Each method wraps its store call in a lambda for with_store, which finds the
 * database. Adding a download first looks in the run's record cache and may end there.
 */
#include "logic/nimbo_db.h"

#include "logic/download_record.h"
#include "logic/download_record_cache.h"
#include "logic/file_cache.h"
#include "logic/store/file_record.h"
#include "logic/store/sync_database.h"
#include "logic/upload_record.h"

namespace logic {

namespace {

// The answers: 0 done, 1 failed or no user database open.
constexpr HRESULT DONE = 0;
constexpr HRESULT FAILED_OR_CLOSED = 1;

// f answers true for success. A missing database and a failed store call both come out as 1, so a
// caller can't tell them apart.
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
  // A download already known in this run keeps its own record.
  download_record known;
  if (download_record_cache* cache = download_record_cache::instance(); cache && cache->find_by_id(id, known))
    return DONE;
  download_record record;
  // The cloud path goes first here, while upload_record above takes the local path first. A
  // refusal answers 1 before the store is touched.
  if (!make_download_record(id, text_of(cloud_path), text_of(local_path), size, record)) return FAILED_OR_CLOSED;
  return with_store([&](file_record& s) { return s.update_download_record(record); });
}

HRESULT CNimboDB::ListHistory(std::vector<history_record>* out) {
  if (!out) return FAILED_OR_CLOSED;
  return with_store([&](file_record& s) {
    std::vector<history_record> rows;
    bool ok = s.load_history(&rows);
    // Rows are appended, so what the caller already had stays: two old rows and three loaded ones
    // make five. This happens before ok is answered, so a failed load may still add rows.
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
