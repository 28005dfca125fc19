/*
 * Renews the access token through one handler and passes the outcome to the dispatcher. A swap
 * runs from refresh to on_swap_result and on_refresh_result, which either stores the new token or
 * arms a timer that leads back to refresh. A sign-in code goes out through the same handler but
 * ends in on_code_result, which arms no retry. The refreshing flag goes up before each request and
 * stays up while a retry waits.
 */
#include "logic/dispatcher/token_keeper.h"

#include <cstdio>

#include "framework/asyn_frame/asyn_io_frame.h"
#include "framework/device_id.h"
#include "framework/setting.h"
#include "logic/dispatcher/task_dispatcher.h"
#include "logic/nimbo_logic.h"
#include "logic/protocol/handler_pools.h"
#include "logic/store/sync_database.h"
#include "platform/install_config.h"
#include "platform/text.h"

namespace logic {

token_keeper::token_keeper()
    : m_retry_limit(static_cast<uint32_t>(framework::setting_int("refresh_token_retry_cnt", "sync_setting", 3))),
      m_retry_interval(framework::setting_int("refresh_token_retry_intreval", "sync_setting", 2000)),
      m_handler(new_refresh_token_handler()) {
  m_handler->set_notify(this);
}

token_keeper::~token_keeper() {
  // The timers go first, since one that fired later would call into a destroyed object.
  framework::asyn_io_frame::instance()->frame()->KillAllTimers(timer_sink());
  m_handler.reset();
}

void token_keeper::set_access_token(const std::u16string& token) {
  // Requests carry the token held here, so a failed save does not end the
  // session: it goes on with the new token, and the log says why a restart
  // will not find it.
  m_access_token = token;
  m_refreshing = false;
  SyncDatabase* db = SyncDatabase::instance();
  // Without an open database the token lives in memory only.
  if (!db || !db->is_open()) return;
  // Empty (a refused sign-in): the stored token goes too.
  const bool saved = token.empty() ? db->clear_access_token() : db->set_access_token(platform::utf16_to_utf8(token));
  if (!saved)
    std::fprintf(stderr, "nimbo logic: the access token could not be saved in %s; it is kept for this session\n",
                 db->config_file().c_str());
}

void token_keeper::set_expire_time(const std::u16string& text) {
  m_expire_time = text;
  if (SyncDatabase* db = SyncDatabase::instance()) db->set_expire_time(platform::utf16_to_utf8(text));
}

token_request_fields token_keeper::common_fields() const {
  token_request_fields f;
  // With no dispatcher the id and secret keep their initial values.
  if (m_dispatcher) {
    f.client_id = m_dispatcher->get_client_id();
    f.client_secret = m_dispatcher->get_client_secret();
  }
  std::string device;
  if (SyncDatabase* db = SyncDatabase::instance())
    db->get_device_id(device);
  else
    framework::get_device_id(device);
  f.device = platform::utf8_to_utf16(device);
  return f;
}

void token_keeper::raise_restart_required() {
  if (m_dispatcher && m_dispatcher->logic()) m_dispatcher->logic()->raise_restart_required(RESTART_SIGN_IN);
}

void token_keeper::refresh() {
  if (m_access_token.empty()) {
    raise_restart_required();
    return;
  }
  // Raised before sending: the hook for rejected tokens tests this flag, so several requests
  // refused together start one swap.
  m_refreshing = true;
  token_request_fields f = common_fields();
  f.access_token = m_access_token;
  f.expires_in = m_expire_time;
  f.user_id = m_account_name;
  m_handler->swap_token(f);
}

void token_keeper::exchange_code(const std::u16string& code) {
  m_refreshing = true;
  token_request_fields f = common_fields();
  f.code = code;
  f.redirect_uri = platform::utf8_to_utf16(install_value(platform::INSTALL_REDIRECT_URI));
  m_handler->exchange_code(f);
}

void token_keeper::on_refresh_result(int32_t code, const std::u16string& token, const std::u16string& expire_time) {
  m_refreshing = false;
  if (code == 0) {
    m_retry_count = 0;
    // The token is stored before token_renewed, so that requests sent again carry the new one.
    set_access_token(token);
    set_expire_time(expire_time);
    if (m_dispatcher) m_dispatcher->token_renewed();
    return;
  }
  // These two results are retried without being counted, so they alone never reach the limit.
  if (code == 2 || code == 5) {
    schedule_retry();
    return;
  }
  ++m_retry_count;
  // With the default limit of 3, the first and second refusals arm the timer and the third asks
  // for a new sign-in. The count falls back to 0 only on a success.
  if (m_retry_count < m_retry_limit)
    schedule_retry();
  else
    raise_restart_required();
}

void token_keeper::schedule_retry() {
  // on_refresh_result has just lowered the flag; it goes up again so that the scheduler stays idle
  // during the wait.
  m_refreshing = true;
  // Zero or a negative setting becomes 1 ms, and a long one is cut to the longest the timer takes.
  uint32_t interval = m_retry_interval > 0 ? static_cast<uint32_t>(m_retry_interval) : 1;
  if (interval > framework::MAX_TIMER_MILLISECOND) interval = framework::MAX_TIMER_MILLISECOND;
  framework::asyn_io_frame::instance()->set_timer(this, RETRY_TIMER_ID, interval, false);
}

void token_keeper::on_timer(uint32_t id) {
  if (id == RETRY_TIMER_ID) refresh();
}

void token_keeper::on_swap_result(int32_t code, const std::u16string& access_token,
                                  const std::u16string& expires_in) {
  on_refresh_result(code, access_token, expires_in);
}

void token_keeper::on_code_result(int32_t code, const std::u16string& access_token, const std::u16string& user_id,
                                  const std::u16string& expires_in) {
  m_refreshing = false;
  if (code == 0) m_retry_count = 0;
  // The dispatcher gets failures too, but token_renewed follows only a success. With no dispatcher
  // the token is stored here directly.
  if (m_dispatcher) {
    m_dispatcher->on_token_obtained(code, user_id, expires_in, access_token);
    if (code == 0) m_dispatcher->token_renewed();
  } else {
    set_access_token(access_token);
  }
}

}  // namespace logic
