/*
 * Sends one folder listing with an idle pooled handler and passes the root and its entries to the
 * dispatcher, then deletes itself, since the report erases only the queue entry.
 */
#include "logic/dispatcher/metadata_task.h"

#include "logic/dispatcher/task_dispatcher.h"
#include "logic/protocol/handler_pools.h"

namespace logic {

int32_t metadata_task::start() {
  cmd_nimbo_metadata_handler* h = get_idle_metadata_handler();
  if (take(h, static_cast<metadata_result_notify*>(this)) != TASK_STARTED) return TASK_NOT_NOW;
  h->send(m_path, m_folder_hash);
  return TASK_STARTED;
}

void metadata_task::on_metadata_result(int32_t code, const std::vector<file_entry>& entries, const file_entry& root) {
  if (!answered(code)) return;
  m_dispatcher->on_list_folder_done(m_task_id, code, m_path, root, entries);
  delete this;
}

}  // namespace logic
