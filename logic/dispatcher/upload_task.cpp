/*
 * Sends one file with a handler borrowed from the pool and decides what follows each attempt.
 * start checks the file and sends it; progress and the result come back through the notify
 * methods. on_put_file_result either leaves the task to be started again or settles its row,
 * reports it and deletes it. stop withdraws an attempt without a report, and discard drops the row
 * as well.
 */
#include "logic/dispatcher/upload_task.h"

#include <ctime>

#include "framework/path_util.h"
#include "framework/setting.h"
#include "logic/dispatcher/task_dispatcher.h"
#include "logic/nimbo_logic.h"
#include "logic/protocol/handler_pools.h"
#include "logic/store/file_record.h"
#include "logic/store/sync_database.h"
#include "platform/install_config.h"
#include "platform/text.h"
#include "platform/win_error.h"

namespace logic {

// The record is built from the members because the path parameters have been moved from by then;
// m_local_path must therefore stay declared before m_record.
upload_task::upload_task(task_dispatcher* d, int64_t id, std::u16string cloud_path, std::u16string local_path,
                         bool unrecorded)
    : cmd_task(id, std::move(cloud_path)),
      m_dispatcher(d),
      m_retry_delay(framework::setting_int("put_upload_retry_delay_timeout", "task_setting_oru", 0)),
      m_local_path(std::move(local_path)),
      m_record(id, m_local_path, m_path),
      m_unrecorded(unrecorded) {
  m_retry_count = static_cast<uint32_t>(framework::setting_int("put_upload_retry_count", "task_setting_oru", 3));
}

upload_task::~upload_task() { m_dispatcher->upload_forgotten(this); }

void upload_task::forget_row() {
  if (m_unrecorded) return;
  if (SyncDatabase* db = SyncDatabase::instance())
    db->use_task_store([&](file_record& s) { return s.delete_commit_task(m_task_id); });
}

int32_t upload_task::start() {
  m_last_progress = 0;
  cmd_nimbo_files_post_handler* h = get_idle_files_post_handler();
  // No idle handler: the task stays as it is and no retry is used up.
  if (!h) return TASK_NOT_NOW;
  framework::path_info info;
  // A missing file is refused whatever its size: an empty upload must not
  // stand in for a file that is gone.
  if (!framework::get_path_info(m_local_path, info) || info.is_directory) {
    m_dispatcher->on_upload_refused(m_task_id, ERROR_LOCAL_FILE_UNREADABLE, m_path);
    forget_row();
    // The task is gone after this, so the caller must not touch it once it gets TASK_FINISHED.
    delete this;
    return TASK_FINISHED;
  }
  m_file_size = info.size;
  m_handler = h;
  h->m_notify = this;
  h->send(m_path, m_local_path, m_file_size);
  m_dispatcher->upload_started(this);
  return TASK_STARTED;
}

void upload_task::on_put_file_result(const file_result& result) {
  m_dispatcher->upload_stopped(this);
  // Kept in a local because the member is cleared before the outcome is reported to the handler.
  cmd_nimbo_files_post_handler* h = m_handler;
  m_handler = nullptr;
  m_started = false;
  // The read error was already reported, so this late result is dropped.
  if (m_reported) {
    delete this;
    return;
  }
  bool finished = true;
  if (result.error_code == 401) {
    finished = false;  // resent once the token is renewed
  } else if (result.error_detail_code == 0) {
    if (h) h->report_result(0);
    forget_row();
  } else if (m_retry_count > 0) {
    // With the default of 3 retries a failing upload is sent four times at most. A negative delay
    // counts as 0.
    --m_retry_count;
    m_next_run_tick = m_dispatcher->now() + static_cast<uint32_t>(m_retry_delay > 0 ? m_retry_delay : 0);
    finished = false;
  } else {
    if (h) h->report_result(result.error_detail_code);
    m_record.m_status = 2;
    if (!m_unrecorded)
      if (SyncDatabase* db = SyncDatabase::instance()) db->save_commit_task(m_record);
  }
  if (!finished) return;
  if (result.error_code == 0 && !m_unrecorded)
    m_dispatcher->record_history(m_task_id, m_path, m_local_path, 0, static_cast<int64_t>(m_file_size));
  m_dispatcher->on_upload_done(m_task_id, result.error_detail_code, m_path, result.bytes, result.rev, result.revision,
                               result.md5, result.sha1, result.thumb_exists, result.modified);
  delete this;
}


void upload_task::on_put_file_read_error(const std::u16string&, uint32_t win_error) {
  m_dispatcher->upload_stopped(this);
  int32_t code = win_error == platform::ERROR_SHARING_VIOLATION ? ERROR_LOCAL_FILE_IN_USE : ERROR_LOCAL_FILE_UNREADABLE;
  m_dispatcher->on_upload_refused(m_task_id, code, m_path);
  // Out of the queue now; the aborted attempt's end deletes the task.
  m_reported = true;
}

void upload_task::on_put_file_progress(uint64_t bytes_sent) {
  if (m_dispatcher->logic())
    m_dispatcher->logic()->raise_progress(m_task_id, 0, m_path, static_cast<int64_t>(bytes_sent),
                                          static_cast<int64_t>(m_file_size));
  // Only the growth is added: reports of 100 and then 250 add 100 and 150. A count that falls
  // back, say to 40, means sending began again, and all 40 are added.
  uint64_t growth = bytes_sent >= m_last_progress ? bytes_sent - m_last_progress : bytes_sent;
  m_dispatcher->add_upload_bytes(static_cast<int64_t>(growth));
  m_last_progress = bytes_sent;
}

void upload_task::stop() {
  if (!m_started) return;
  if (m_handler) {
    // Cleared before the abort so that the handler cannot call back into this task.
    m_handler->m_notify = nullptr;
    m_handler->abort();
    m_handler = nullptr;
  }
  m_started = false;
  m_dispatcher->upload_stopped(this);
}

void upload_task::discard() {
  // stop alone keeps the row; here it goes even if the task never started.
  forget_row();
  stop();
}

}  // namespace logic
