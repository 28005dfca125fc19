/*
 * Sends the queries that share the command tasks' pattern: take reserves the handler, send starts
 * the exchange, and the answer either leaves the task queued for a new token or is passed to the
 * dispatcher. The dispatcher's done call erases the queue entry, after which the task deletes
 * itself and no member may be used.
 */
#include "logic/dispatcher/query_tasks.h"

#include "logic/dispatcher/task_dispatcher.h"
#include "logic/protocol/handler_pools.h"

namespace logic {

int32_t share_task::start() {
  cmd_nimbo_share_handler* h = share_handler();
  if (take(h, static_cast<cmd_share_result*>(this)) != TASK_STARTED) return TASK_NOT_NOW;
  h->send(m_path, m_cancel);
  return TASK_STARTED;
}

void share_task::on_share_result(int32_t code, const std::u16string& link) {
  if (!answered(code)) return;
  m_dispatcher->on_share_done(m_task_id, code, m_path, m_cancel, link);
  delete this;
}

int32_t get_account_info_task::start() {
  cmd_nimbo_info_handler* h = info_handler();
  if (take(h, static_cast<cmd_nimbo_info_result*>(this)) != TASK_STARTED) return TASK_NOT_NOW;
  // The account query needs no argument, as its empty path shows.
  h->send();
  return TASK_STARTED;
}

void get_account_info_task::on_info_result(int32_t code, const account_info& info) {
  if (!answered(code)) return;
  m_dispatcher->on_account_info_done(m_task_id, code, info.quota, info.consumed, info.uid, info.kova_uid,
                                     info.profile_image_url, info.screen_name);
  delete this;
}

int32_t delta_task::start() {
  cmd_nimbo_delta_handler* h = delta_handler();
  if (take(h, static_cast<delta_result_notify*>(this)) != TASK_STARTED) return TASK_NOT_NOW;
  h->send(m_cursor);
  return TASK_STARTED;
}

void delta_task::on_delta_result(int32_t code, const delta_result& result) {
  if (!answered(code)) return;
  // The entries go by address and are not copied here, so the receiver must take what it needs
  // before this call returns.
  m_dispatcher->on_delta_done(m_task_id, code, result.reset, result.cursor, &result.entries, result.has_more,
                              result.quota, result.consumed);
  delete this;
}

int32_t search_task::start() {
  cmd_nimbo_search_handler* h = search_handler();
  if (take(h, static_cast<search_result_notify*>(this)) != TASK_STARTED) return TASK_NOT_NOW;
  // A negative limit would wrap in this cast, -1 becoming 4294967295.
  h->send(m_path, m_keyword, static_cast<uint32_t>(m_limit), m_include_deleted);
  return TASK_STARTED;
}

void search_task::on_search_result(int32_t code, const std::vector<file_entry>& entries) {
  if (!answered(code)) return;
  m_dispatcher->on_search_done(m_task_id, code, m_path, entries);
  delete this;
}

}  // namespace logic
