/*
 * Writes a report to its own file, sends that file once, and removes both task and file whatever
 * the answer. The constructor makes the file, start hands its path and size to the shared handler,
 * and leave takes the task out of the report queue before deleting it, which also deletes the
 * file.
 */
#include "logic/dispatcher/detect_report_task.h"

#include <ctime>

#include "framework/path_util.h"
#include "logic/debug/diagnosis_files.h"
#include "logic/dispatcher/task_dispatcher.h"
#include "logic/protocol/handler_pools.h"
#include "platform/file.h"
#include "platform/text.h"

namespace logic {

detect_report_task::detect_report_task(task_dispatcher* d, int64_t id, const std::u16string& report)
    : cmd_task(id, {}), m_dispatcher(d) {
  // The id keeps two reports of one second apart.
  std::string name = "detect_report_pc_" + std::to_string(static_cast<long long>(std::time(nullptr))) + "_" +
                     std::to_string(id) + ".txt";
  m_report_path = framework::join_path(diagnosis_folder(), platform::utf8_to_utf16(name));
  std::string text = platform::utf16_to_utf8(report);
  platform::file_handle h = platform::create_file(platform::utf16_to_utf8(m_report_path), platform::GENERIC_WRITE,
                                                  platform::FILE_SHARE_READ, platform::CREATE_ALWAYS, 0);
  // A failed create is not reported here: start finds no file and drops the task.
  if (h == 0 || h == platform::INVALID_FILE_HANDLE) return;
  platform::file_write_at(h, 0, text.data(), static_cast<uint32_t>(text.size()));
  platform::close_file(h);
}

detect_report_task::~detect_report_task() {
  stop();
  framework::delete_path(m_report_path);
}

int32_t detect_report_task::start() {
  cmd_detect_report_handler* h = detect_report_handler();
  if (!h || h->m_busy) return TASK_NOT_NOW;
  framework::path_info info;
  if (!framework::get_path_info(m_report_path, info) || info.is_directory) {
    leave();
    // leave has deleted the task, so this result is the one that tells the walk not to touch the
    // entry again.
    return TASK_FINISHED;
  }
  m_report_size = info.size;
  m_handler = h;
  h->m_notify = this;
  h->send(m_report_path, m_report_size);
  return TASK_STARTED;
}

void detect_report_task::stop() {
  if (m_handler) {
    m_handler->m_notify = nullptr;
    m_handler->abort();
    m_handler = nullptr;
  }
  m_started = false;
}

void detect_report_task::on_detect_report_result(int32_t) {
  // Cleared first, so that the destructor's stop does not abort an exchange that has already been
  // answered.
  m_handler = nullptr;
  leave();
}

void detect_report_task::leave() {
  task_queue& q = m_dispatcher->queue(REPORT_QUEUE);
  // The id alone is not enough: the entry is erased only if it still holds this very task.
  if (task_queue::entry* e = q.find(m_task_id); e && e->task == this) q.erase(e);
  delete this;
}

}  // namespace logic
