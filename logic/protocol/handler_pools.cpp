/*
 * Makes, hands out and destroys the handlers through which tasks send their commands. A shared
 * handler is built by its factory when its accessor first runs and stays in a static slot; the
 * pools are filled by create_handler_pools, except the metadata pool, which starts empty and grows
 * on demand. Most factories go through make_api_handler, which asks get_api_server for host and
 * port at that moment, while the upload and token factories take their host straight from the
 * installation. destroy_handler_pools ends the life of both kinds, so no task may still hold a
 * handler by then.
 */
#include "logic/protocol/handler_pools.h"

#include <cstdio>

#include "framework/setting.h"
#include "logic/protocol/cmd_detect_report.h"
#include "logic/protocol/cmd_nimbo_files_post.h"
#include "logic/protocol/cmd_nimbo_delta.h"
#include "logic/protocol/cmd_nimbo_fileops.h"
#include "logic/protocol/cmd_nimbo_info.h"
#include "logic/protocol/cmd_nimbo_metadata.h"
#include "logic/protocol/cmd_nimbo_multipart.h"
#include "logic/protocol/cmd_nimbo_refresh_token.h"
#include "logic/protocol/cmd_nimbo_search.h"
#include "logic/protocol/cmd_nimbo_share.h"
#include "platform/install_config.h"

namespace logic {

namespace {

// Frame thread only.
cmd_nimbo_create_folder_handler* s_create_folder = nullptr;
cmd_nimbo_copy_handler* s_copy = nullptr;
cmd_nimbo_move_handler* s_move = nullptr;
cmd_nimbo_delete_handler* s_delete = nullptr;
cmd_detect_report_handler* s_detect_report = nullptr;
cmd_nimbo_share_handler* s_share = nullptr;
cmd_nimbo_info_handler* s_info = nullptr;
cmd_nimbo_search_handler* s_search = nullptr;
cmd_nimbo_delta_handler* s_delta = nullptr;
handler_pool<cmd_nimbo_files_post_handler> s_files_post_pool;
handler_pool<cmd_nimbo_metadata_handler> s_metadata_pool;
handler_pool<cmd_nimbo_bigupload_init_handler> s_init_pool;
handler_pool<cmd_nimbo_upload_complete_handler> s_complete_pool;
handler_pool<cmd_nimbo_upload_part_handler> s_part_pool;

// Looks only at the slot, not at the handler's state: a shared handler is returned even while it
// is busy, and the caller learns that from the handler itself.
template <class H>
H* single(H*& slot, H* (*factory)()) {
  if (!slot) slot = factory();
  return slot;
}

template <class H>
void drop(H*& slot) {
  delete slot;
  // Cleared so that a later accessor call builds a new handler instead of returning the deleted
  // one. A slot that was never used is null, which delete accepts.
  slot = nullptr;
}

std::string api_host() { return install_value(platform::INSTALL_API_HOST); }

}  // namespace

// Turns the exception for a missing value into an empty string, so a factory can still build its
// handler. Nothing is remembered: each call looks the value up again and logs again. Exceptions of
// other types pass through.
std::string install_value(const char* key) {
  try {
    return platform::current_install_config().required(platform::INSTALL_SECTION, key);
  } catch (const platform::install_config_error& e) {
    std::fprintf(stderr, "nimbo logic: %s\n", e.what());
    return {};
  }
}

void get_api_server(std::string& host, uint16_t& port) {
  // The installation's value is read only when the setting does not replace it.
  host = framework::setting_string("syncmgr_conn_server", "syncmgr", "");
  // An empty setting counts as unset. The port below comes from the settings in both cases, even
  // when the host is the installation's.
  if (host.empty()) host = api_host();
  port = static_cast<uint16_t>(framework::setting_int("port", "syncmgr", 80));
}

uint32_t pool_size(const char* key, const char* section, uint32_t def) {
  // A negative value read as unsigned would ask for billions of handlers.
  constexpr uint32_t MOST = 64;
  // For example, -1 becomes 4294967295 here and is then cut to 64. A 0 stays 0 and leaves the pool
  // empty, so its idle lookup finds nothing.
  uint32_t n = static_cast<uint32_t>(framework::setting_int(key, section, static_cast<int32_t>(def)));
  return n > MOST ? MOST : n;
}

// Adds to the pools without looking at what they hold, so a second call needs
// destroy_handler_pools in between or the counts grow beyond the settings.
void create_handler_pools() {
  uint32_t n = pool_size("max_posting_file_cnt", "task_setting_oru", 3);
  for (uint32_t i = 0; i < n; ++i) s_files_post_pool.add(new_files_post_handler());
  // One count serves all three multipart kinds: the default of 2 makes six handlers, two of each,
  // so no stage has fewer handlers than another.
  uint32_t m = pool_size("max_running_file_cnt", "task_setting_oru", 2);
  for (uint32_t i = 0; i < m; ++i) {
    s_init_pool.add(new_bigupload_init_handler());
    s_complete_pool.add(new_upload_complete_handler());
    s_part_pool.add(new_upload_part_handler());
  }
}

// Every pointer handed out by the accessors and the idle lookups is invalid after this. The slots
// and pools are left empty rather than unusable, so handlers could be created again.
void destroy_handler_pools() {
  drop(s_create_folder);
  drop(s_copy);
  drop(s_move);
  drop(s_delete);
  drop(s_detect_report);
  drop(s_share);
  drop(s_info);
  drop(s_search);
  drop(s_delta);
  s_files_post_pool.clear();
  s_init_pool.clear();
  s_complete_pool.clear();
  s_part_pool.clear();
  s_metadata_pool.clear();
}

namespace {
// Host and port are read once, when the handler is made. For a shared handler that is its first
// use, so a setting changed before then still counts. H must have a constructor taking host, base
// path and port in this order.
template <class H>
H* make_api_handler(const char* base_path) {
  std::string host;
  uint16_t port = 80;
  get_api_server(host, port);
  return new H(host, base_path, port);
}
}  // namespace

cmd_nimbo_create_folder_handler* new_create_folder_handler() {
  return make_api_handler<cmd_nimbo_create_folder_handler>("/2/fileops/create_folder");
}
cmd_nimbo_copy_handler* new_copy_handler() { return make_api_handler<cmd_nimbo_copy_handler>("/2/fileops/copy"); }
cmd_nimbo_move_handler* new_move_handler() { return make_api_handler<cmd_nimbo_move_handler>("/2/fileops/move"); }
cmd_nimbo_delete_handler* new_delete_handler() {
  return make_api_handler<cmd_nimbo_delete_handler>("/2/fileops/delete");
}
cmd_detect_report_handler* new_detect_report_handler() {
  return make_api_handler<cmd_detect_report_handler>("/2/report/detect");
}
cmd_nimbo_share_handler* new_share_handler() { return make_api_handler<cmd_nimbo_share_handler>("/2/shares/basic"); }
cmd_nimbo_info_handler* new_info_handler() { return make_api_handler<cmd_nimbo_info_handler>("/2/account/info"); }
cmd_nimbo_search_handler* new_search_handler() { return make_api_handler<cmd_nimbo_search_handler>("/2/search"); }
cmd_nimbo_delta_handler* new_delta_handler() { return make_api_handler<cmd_nimbo_delta_handler>("/2/delta/basic"); }
cmd_nimbo_files_post_handler* new_files_post_handler() {
  // The upload host, not the API host; the scheme follows the HTTPS switch.
  return new cmd_nimbo_files_post_handler(install_value(platform::INSTALL_UPLOAD_HOST), "/2/files_put", 80);
}
cmd_nimbo_metadata_handler* new_metadata_handler() {
  return make_api_handler<cmd_nimbo_metadata_handler>("/2/metadata");
}
cmd_nimbo_bigupload_init_handler* new_bigupload_init_handler() {
  return make_api_handler<cmd_nimbo_bigupload_init_handler>("/2/multipart/init");
}
cmd_nimbo_upload_complete_handler* new_upload_complete_handler() {
  return make_api_handler<cmd_nimbo_upload_complete_handler>("/2/multipart/complete");
}
cmd_nimbo_upload_part_handler* new_upload_part_handler() {
  // Aimed at each part's own address when it is sent.
  return make_api_handler<cmd_nimbo_upload_part_handler>("/");
}
cmd_nimbo_refresh_token_handler* new_refresh_token_handler() {
  // The port is fixed here as well, so neither of the two connection settings moves the token
  // request.
  return new cmd_nimbo_refresh_token_handler(api_host(), "/2/auth/access_token", 443);
}

// idle only tests the busy flag and reserves nothing: two calls with no send between them return
// the same handler. A caller should send before anyone asks again, and must be ready for null.
cmd_nimbo_files_post_handler* get_idle_files_post_handler() { return s_files_post_pool.idle(); }

cmd_nimbo_bigupload_init_handler* get_idle_bigupload_init_handler() { return s_init_pool.idle(); }
cmd_nimbo_upload_complete_handler* get_idle_upload_complete_handler() { return s_complete_pool.idle(); }
cmd_nimbo_upload_part_handler* get_idle_upload_part_handler() { return s_part_pool.idle(); }

// Never returns null: when all handlers are busy, a new one joins the pool and is returned. The
// pool does not shrink, so it keeps as many handlers as were once needed together until
// destroy_handler_pools.
cmd_nimbo_metadata_handler* get_idle_metadata_handler() {
  if (cmd_nimbo_metadata_handler* h = s_metadata_pool.idle()) return h;
  cmd_nimbo_metadata_handler* h = new_metadata_handler();
  s_metadata_pool.add(h);
  return h;
}

cmd_nimbo_create_folder_handler* create_folder_handler() { return single(s_create_folder, new_create_folder_handler); }
cmd_nimbo_copy_handler* copy_handler() { return single(s_copy, new_copy_handler); }
cmd_nimbo_move_handler* move_handler() { return single(s_move, new_move_handler); }
cmd_nimbo_delete_handler* delete_handler() { return single(s_delete, new_delete_handler); }
cmd_detect_report_handler* detect_report_handler() { return single(s_detect_report, new_detect_report_handler); }
cmd_nimbo_share_handler* share_handler() { return single(s_share, new_share_handler); }
cmd_nimbo_info_handler* info_handler() { return single(s_info, new_info_handler); }
cmd_nimbo_search_handler* search_handler() { return single(s_search, new_search_handler); }
cmd_nimbo_delta_handler* delta_handler() { return single(s_delta, new_delta_handler); }

}  // namespace logic
