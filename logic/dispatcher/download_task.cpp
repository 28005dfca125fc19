/*
 * Runs one download through as many attempts as it needs. start asks for the first missing range,
 * the progress calls record what arrived, and on_download_finished checks size and then digest
 * before end_attempt decides between a later attempt and the final report. The received ranges in
 * m_cache, the temporary file and the stored row must agree, so they are reset or removed
 * together. The files and the record outlive a failed task, and go on success or on a discard.
 */
#include "logic/dispatcher/download_task.h"

#include <strings.h>

#include <ctime>

#include "framework/path_util.h"
#include "framework/setting.h"
#include "logic/dispatcher/task_dispatcher.h"
#include "logic/download_record_cache.h"
#include "logic/file_cache.h"
#include "logic/multi_http_manager.h"
#include "logic/nimbo_logic.h"
#include "logic/store/file_record.h"
#include "logic/store/sync_database.h"
#include "platform/install_config.h"
#include "platform/text.h"

namespace logic {

namespace {

download_record_cache* record_cache() { return download_record_cache::instance(); }

// Runs f on the task store; without a sync database the call does nothing, and the download goes
// on with its resume file alone.
template <class F>
void with_task_store(F f) {
  if (SyncDatabase* db = SyncDatabase::instance()) db->use_task_store(f);
}

}  // namespace

download_task::download_task(task_dispatcher* d, int64_t id, std::u16string cloud_path, std::u16string local_path,
                             int64_t size, bool restored)
    : cmd_task(id, std::move(cloud_path)),
      m_dispatcher(d),
      m_local_path(std::move(local_path)),
      m_size(restored ? -1 : size),
      m_restored(restored),
      m_retry_interval(framework::setting_int("download_retry_interval", "task_setting_all", 0)) {
  m_retry_count = static_cast<uint32_t>(framework::setting_int("download_retry_count", "task_setting_all", 2));
  download_record fresh;
  // m_cache stays null on this return, which is what usable tests; the other methods use m_cache
  // without a check, so such a task must never be run.
  if (!make_download_record(id, m_path, m_local_path, m_size, fresh)) return;  // the target's name is refused

  // A known record whose resume file reads back goes on where it stopped.
  download_record known;
  bool found = record_cache() && (restored ? record_cache()->find_by_path(fresh.temp_path(), known)
                                           : record_cache()->find_by_id(id, known));
  // A missing or unreadable resume file gives no state: start afresh.
  if (found) {
    int32_t code = 0;
    m_cache = file_cache::load(known, code);
    if (m_cache) return;
  }
  if (record_cache()) record_cache()->add(fresh);
  with_task_store([&](file_record& s) { return s.save_update_task(fresh); });
  m_cache = std::make_unique<file_cache>(fresh);
  // Files left by an earlier download to the same target go before new ones are prepared, or their
  // bytes would mix with this one's.
  m_cache->delete_temp_file();
  m_cache->delete_cfg_file();
  m_cache->prepare_files();
}

// A pending digest job holds this task as its listener, so it is cancelled before the object goes.
download_task::~download_task() {
  if (m_verifying)
    if (asyn_calc_hash* hashing = asyn_calc_hash::instance()) hashing->cancel(this);
  m_dispatcher->download_forgotten(this);
  m_handler.reset();
}

int32_t download_task::start() {
  // Progress counts from the start of each attempt's range, so the last count must not carry over
  // from the attempt before.
  m_last_progress = 0;
  m_handler = std::make_unique<http_download_handler>();
  m_handler->m_events = this;
  m_range = m_cache->next_missing_range();
  if (m_range.pos() == 0)
    m_handler->send(m_path, m_cache->temp_path());
  else
    m_handler->send_range(m_path, m_cache->temp_path(), m_range);
  m_dispatcher->download_started(this);
  return TASK_STARTED;
}

// The count is relative to the attempt's range. With a range at 1000, counts of 300 and then 500
// show the client 1300 and 1500, record 300 and then 500 bytes from 1000, and add 300 and then 200
// to the transfer statistics.
void download_task::on_download_progress(int64_t bytes) {
  if (bytes < 0) return;
  const uint64_t done = static_cast<uint64_t>(bytes);
  if (m_dispatcher->logic())
    m_dispatcher->logic()->raise_progress(m_task_id, 1, m_path, static_cast<int64_t>(m_range.pos() + done),
                                          m_cache->record().total_size);
  m_cache->recv_ranges().add(netrelay::range(m_range.pos(), done));
  m_cache->save();
  // A count lower than the last one is taken as a fresh start: 500 followed by 200 adds 200, where
  // the unsigned difference would wrap to a huge number.
  uint64_t growth = done >= m_last_progress ? done - m_last_progress : done;
  m_dispatcher->add_download_bytes(static_cast<int64_t>(growth));
  m_last_progress = done;
}

void download_task::on_download_size(int64_t length) {
  m_size = length;
  m_cache->update_size(length);
}

void download_task::on_download_file_info(int64_t size, const std::string& sha1, const std::string& md5) {
  m_cache->update_size(size);
  m_cache->record().sha1 = sha1;
  m_cache->record().md5 = md5;
  save_row();
}

void download_task::save_row() {
  const download_record& r = m_cache->record();
  with_task_store([&](file_record& s) { return s.save_update_task(r); });
}

void download_task::forget_record() {
  if (record_cache()) {
    if (m_restored)
      record_cache()->remove_by_path(m_cache->temp_path());
    else
      record_cache()->remove_by_id(m_task_id);
  }
  int64_t row_id = 0;
  // The row is found by the id kept in the record, which for a download restored by path need not
  // be m_task_id.
  if (framework::string_to_int64(m_cache->record().id_text, row_id))
    with_task_store([&](file_record& s) { return s.delete_update_task(row_id); });
}

int32_t download_task::move_into_place() {
  // Moved first: the row and the resume file go only once the file is in
  // place, so a failed move leaves everything for a retry.
  int32_t result = 0;
  // A failure that gives no error code becomes 1, since 0 would read as a file in place.
  if (!framework::move_path(m_cache->temp_path(), m_local_path, result)) return result ? result : 1;
  if (result != 0) return result;
  m_cache->delete_cfg_file();
  forget_record();
  return 0;
}

int32_t download_task::check_size() const {
  const int64_t total = m_cache->record().total_size;
  if (total < 0) return 0;  // nothing to compare with
  framework::path_info info;
  // The right length is not enough: the received ranges must also have no gap left.
  const bool whole = framework::get_path_info(m_cache->temp_path(), info) && !info.is_directory &&
                     info.size == static_cast<uint64_t>(total) && m_cache->next_missing_range().length() == 0;
  return whole ? 0 : http_download_handler::SIZE_MISMATCH;
}

void download_task::restart_from_zero() {
  // Ranges and file are cleared together; ranges that outlived the file would make the next
  // attempt skip bytes that are no longer there.
  m_cache->recv_ranges().clear();
  m_cache->delete_temp_file();
  m_cache->prepare_files();
  m_cache->save();
}

void download_task::on_download_finished(int32_t code, const std::u16string&) {
  if (code == 0) code = check_size();
  // An answer that ended cleanly but is not the file: none of its bytes can
  // be trusted, the earlier ones included.
  if (code == http_download_handler::SIZE_MISMATCH) restart_from_zero();
  const download_record& r = m_cache->record();
  asyn_calc_hash* hashing = asyn_calc_hash::instance();
  if (code == 0 && hashing && (!r.sha1.empty() || !r.md5.empty())) {
    framework::path_info info;
    framework::get_path_info(m_cache->temp_path(), info);
    // m_started stays true while the digest is computed, so no walk starts the task again;
    // m_verifying tells stop and the destructor that there is a job to cancel.
    m_verifying = true;
    hashing->add_job(this, hash_range{0, info.size}, m_cache->temp_path(), 0);
    return;  // still running until the digest is known
  }
  end_attempt(code);
}

void download_task::on_hash_done(int32_t result, const std::string& md5, const std::string& sha1,
                                 const std::string&) {
  m_verifying = false;
  const download_record& r = m_cache->record();
  // A digest the service did not give counts as matching, and letter case is ignored because hex
  // digests may come in either.
  const bool same = result == HASH_OK && (r.sha1.empty() || strcasecmp(r.sha1.c_str(), sha1.c_str()) == 0) &&
                    (r.md5.empty() || strcasecmp(r.md5.c_str(), md5.c_str()) == 0);
  if (!same) restart_from_zero();
  end_attempt(same ? 0 : http_download_handler::DIGEST_MISMATCH);
}

// Closes an attempt. Only the last branch, or a failure with no retry left, finishes the task; the
// other ways leave it queued and unstarted for a later walk.
void download_task::end_attempt(int32_t code) {
  m_dispatcher->download_stopped(this);
  m_started = false;
  bool finished = false;
  if (code == 401) {
    // Resent once the token is renewed, without using a retry.
  } else if (code == http_download_handler::RANGE_NOT_HONOURED) {
    // Nothing of the answer was written: start again from byte 0.
    restart_from_zero();
  } else if (code != 0) {
    // With the default count of 2, the first two failures leave 1 and 0 retries and the third is
    // reported. An interval of 0 or less makes the task due at once.
    if (m_retry_count > 0) {
      --m_retry_count;
      m_next_run_tick = m_dispatcher->now() + static_cast<uint32_t>(m_retry_interval > 0 ? m_retry_interval : 0);
    } else {
      finished = true;
    }
  } else {
    // A failed move is not tried again here: its code goes to the client and the task ends, with
    // the files and the record kept.
    code = move_into_place();
    finished = true;
  }
  if (!finished) {
    m_handler.reset();
    return;
  }
  if (m_handler) m_handler->report_result(code);
  if (code == 0) {
    const int64_t total = m_cache->record().total_size;
    m_dispatcher->record_history(m_task_id, m_path, m_local_path, 1, total >= 0 ? total : m_size);
  }
  m_dispatcher->on_download_done(m_task_id, code, m_local_path, m_path);
  delete this;
}

void download_task::stop() {
  // An attempt that has ended is already counted as stopped, so a second stop must not count it
  // again.
  if (!m_started) return;
  if (m_verifying) {
    m_verifying = false;
    if (asyn_calc_hash* hashing = asyn_calc_hash::instance()) hashing->cancel(this);
  }
  m_handler.reset();  // withdraws the exchange
  m_started = false;
  m_dispatcher->download_stopped(this);
}

bool download_task::discard_stored(int64_t id) {
  download_record known;
  if (!record_cache() || !record_cache()->find_by_id(id, known)) return false;
  const file_cache cache(known);
  cache.delete_temp_file();
  cache.delete_cfg_file();
  record_cache()->remove_by_id(id);
  int64_t row_id = 0;
  if (framework::string_to_int64(known.id_text, row_id))
    with_task_store([&](file_record& s) { return s.delete_update_task(row_id); });
  return true;
}

void download_task::discard() {
  // A running transfer still holds the temporary file open: the engine
  // deletes it when it lets go.
  if (m_started && m_handler)
    if (multi_http_manager* engine = multi_http_manager::instance()) engine->discard_request(m_handler.get());
  // stop destroys the handler, so the engine has to be told about the request before this call.
  stop();
  m_cache->delete_temp_file();
  m_cache->delete_cfg_file();
  forget_record();
}

}  // namespace logic
