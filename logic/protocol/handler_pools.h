// The command handlers the tasks send with, and the hosts they talk to.
// Pooled kinds are made at start-up (their count bounds how many such
// requests run at once) and found idle by the tasks; the single handlers of
// the other commands are made on first use and shared by every task of their
// kind. Everything lives from create_handler_pools to destroy_handler_pools.
// Frame thread only.
//
// Hosts are values of the installation ("nimbo_install.ini", [install]); a
// missing one is logged with the file and key and the request then fails,
// never aimed at a built-in host.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace logic {

class cmd_nimbo_create_folder_handler;
class cmd_nimbo_copy_handler;
class cmd_nimbo_move_handler;
class cmd_nimbo_delete_handler;
class cmd_nimbo_refresh_token_handler;
class cmd_nimbo_files_post_handler;
class cmd_nimbo_metadata_handler;
class cmd_nimbo_bigupload_init_handler;
class cmd_nimbo_upload_complete_handler;
class cmd_nimbo_upload_part_handler;
class cmd_detect_report_handler;
class cmd_nimbo_share_handler;
class cmd_nimbo_info_handler;
class cmd_nimbo_search_handler;
class cmd_nimbo_delta_handler;

// A value of [install]; "" (and a log line naming the file and key) when it
// is missing.
std::string install_value(const char* key);

// [syncmgr] syncmgr_conn_server (default: the installation's API host) and
// [syncmgr] port (default 80), read at every call.
void get_api_server(std::string& host, uint16_t& port);

// A pool's count from a 64-bit setting: its low 32 bits, unsigned, at most 64.
uint32_t pool_size(const char* key, const char* section, uint32_t def);

// Handlers of one kind in creation order; the pool owns them.
template <class H>
class handler_pool {
 public:
  handler_pool() = default;
  handler_pool(const handler_pool&) = delete;
  handler_pool& operator=(const handler_pool&) = delete;
  ~handler_pool() { clear(); }

  void add(H* h) { m_handlers.push_back(h); }
  // The first handler whose busy flag is clear; null when all are busy.
  H* idle() const {
    for (H* h : m_handlers)
      if (!h->m_busy) return h;
    return nullptr;
  }
  size_t size() const { return m_handlers.size(); }
  void clear() {
    for (H*& h : m_handlers) {
      delete h;
      h = nullptr;
    }
    m_handlers.clear();
  }

 private:
  std::vector<H*> m_handlers;
};

void create_handler_pools();
void destroy_handler_pools();

// Factories: a new handler aimed at its host, port and base path.
cmd_nimbo_files_post_handler* new_files_post_handler();
cmd_nimbo_metadata_handler* new_metadata_handler();
cmd_nimbo_bigupload_init_handler* new_bigupload_init_handler();
cmd_nimbo_upload_complete_handler* new_upload_complete_handler();
cmd_nimbo_upload_part_handler* new_upload_part_handler();
cmd_nimbo_create_folder_handler* new_create_folder_handler();
cmd_nimbo_copy_handler* new_copy_handler();
cmd_nimbo_move_handler* new_move_handler();
cmd_nimbo_delete_handler* new_delete_handler();
cmd_nimbo_share_handler* new_share_handler();
cmd_nimbo_info_handler* new_info_handler();
cmd_nimbo_search_handler* new_search_handler();
cmd_nimbo_delta_handler* new_delta_handler();
cmd_detect_report_handler* new_detect_report_handler();
// The token keeper's own: the installation's API host (not the setting), HTTPS.
cmd_nimbo_refresh_token_handler* new_refresh_token_handler();

// The first idle handler of a pool, in creation order; none when all are
// busy or the pool is empty. The metadata pool grows instead.
cmd_nimbo_files_post_handler* get_idle_files_post_handler();
cmd_nimbo_metadata_handler* get_idle_metadata_handler();
cmd_nimbo_bigupload_init_handler* get_idle_bigupload_init_handler();
cmd_nimbo_upload_complete_handler* get_idle_upload_complete_handler();
cmd_nimbo_upload_part_handler* get_idle_upload_part_handler();

// The shared single handlers, made on first use.
cmd_nimbo_create_folder_handler* create_folder_handler();
cmd_nimbo_copy_handler* copy_handler();
cmd_nimbo_move_handler* move_handler();
cmd_nimbo_delete_handler* delete_handler();
cmd_detect_report_handler* detect_report_handler();
cmd_nimbo_share_handler* share_handler();
cmd_nimbo_info_handler* info_handler();
cmd_nimbo_search_handler* search_handler();
cmd_nimbo_delta_handler* delta_handler();

}  // namespace logic
