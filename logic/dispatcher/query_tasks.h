// The command tasks that ask the service rather than change the tree: share
// and withdraw a public link, the account information, the changes since a
// cursor and a search. Each sends one command through the shared handler of
// its kind and reports once; an answer that says the access token is no
// longer valid leaves the task queued, to be sent again after the renewal.
// Frame thread only.
#pragma once

#include <cstdint>
#include <string>

#include "logic/dispatcher/command_tasks.h"
#include "logic/protocol/cmd_nimbo_delta.h"
#include "logic/protocol/cmd_nimbo_info.h"
#include "logic/protocol/cmd_nimbo_search.h"
#include "logic/protocol/cmd_nimbo_share.h"

namespace logic {

class share_task : public handler_task<cmd_nimbo_share_handler>, public cmd_share_result {
 public:
  share_task(task_dispatcher* d, int64_t id, std::u16string path, bool cancel)
      : handler_task(d, id, std::move(path)), m_cancel(cancel) {}
  int32_t start() override;
  void on_share_result(int32_t code, const std::u16string& link) override;

  bool m_cancel;  // withdraw the link instead of making one
};

class get_account_info_task : public handler_task<cmd_nimbo_info_handler>, public cmd_nimbo_info_result {
 public:
  get_account_info_task(task_dispatcher* d, int64_t id) : handler_task(d, id, {}) {}
  int32_t start() override;
  void on_info_result(int32_t code, const account_info& info) override;
};

class delta_task : public handler_task<cmd_nimbo_delta_handler>, public delta_result_notify {
 public:
  delta_task(task_dispatcher* d, int64_t id, std::u16string cursor)
      : handler_task(d, id, {}), m_cursor(std::move(cursor)) {}
  int32_t start() override;
  void on_delta_result(int32_t code, const delta_result& result) override;

  std::u16string m_cursor;
};

// The task's path is the folder searched.
class search_task : public handler_task<cmd_nimbo_search_handler>, public search_result_notify {
 public:
  search_task(task_dispatcher* d, int64_t id, std::u16string folder, std::u16string keyword, int32_t limit,
              bool include_deleted)
      : handler_task(d, id, std::move(folder)),
        m_keyword(std::move(keyword)),
        m_limit(limit),
        m_include_deleted(include_deleted) {}
  int32_t start() override;
  void on_search_result(int32_t code, const std::vector<file_entry>& entries) override;

  std::u16string m_keyword;
  int32_t m_limit;
  bool m_include_deleted;
};

}  // namespace logic
