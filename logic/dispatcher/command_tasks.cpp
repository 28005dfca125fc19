/*
 * Sends one command for each task and turns the handler's answer into one call on the dispatcher.
 * start borrows the shared handler with take, which registers the task as the listener, and only
 * then sends; the answer comes back to the same object. The dispatcher's done call erases the
 * queue entry but not the task, so the task deletes itself as its last act.
 */
#include "logic/dispatcher/command_tasks.h"

#include "logic/dispatcher/task_dispatcher.h"
#include "logic/protocol/handler_pools.h"

namespace logic {

int32_t create_folder_task::start() {
  cmd_nimbo_create_folder_handler* h = create_folder_handler();
  if (take(h, static_cast<cmd_create_folder_result*>(this)) != TASK_STARTED) return TASK_NOT_NOW;
  h->send(m_path);
  return TASK_STARTED;
}

void create_folder_task::on_create_folder_result(const std::u16string& path, int32_t code,
                                                 const std::string& modified) {
  // Code 40101 divided by 100 gives 401: answered returns false, and the task stays queued and
  // unstarted for a later walk to send again.
  if (!answered(code)) return;
  m_dispatcher->on_create_folder_done(m_task_id, code, path, modified);
  delete this;
}

int32_t delete_task::start() {
  cmd_nimbo_delete_handler* h = delete_handler();
  if (take(h, static_cast<cmd_delete_result*>(this)) != TASK_STARTED) return TASK_NOT_NOW;
  h->send(m_path);
  return TASK_STARTED;
}

void delete_task::on_delete_result(const std::u16string& path, int32_t code) {
  if (!answered(code)) return;
  m_dispatcher->on_delete_done(m_task_id, code, path);
  delete this;
}

int32_t copy_task::start() {
  cmd_nimbo_copy_handler* h = copy_handler();
  if (take(h, static_cast<cmd_copy_result*>(this)) != TASK_STARTED) return TASK_NOT_NOW;
  h->send(m_path, m_destination);
  return TASK_STARTED;
}

void copy_task::on_copy_result(int32_t code, std::u16string from, std::u16string to, const copied_entry* entry) {
  if (!answered(code)) return;
  m_dispatcher->on_copy_done(m_task_id, code, from, to, entry);
  delete this;
}

int32_t move_task::start() {
  cmd_nimbo_move_handler* h = move_handler();
  if (take(h, static_cast<cmd_move_result*>(this)) != TASK_STARTED) return TASK_NOT_NOW;
  h->send(m_path, m_destination);
  return TASK_STARTED;
}

void move_task::on_move_result(int32_t code, const copied_entry* entry) {
  if (!answered(code)) return;
  // The answer to a move carries no paths, so the task reports the two it was made with.
  m_dispatcher->on_move_done(m_task_id, code, m_path, m_destination, entry);
  delete this;
}

}  // namespace logic
