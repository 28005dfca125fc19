// The access token that every request carries, its renewal when the service
// rejects it, and the sign-in's code exchange. While the refreshing flag is
// set the scheduler starts nothing, and tasks refused for an invalid token
// wait in their queues. Refusals by the service count towards the retry
// limit (then the client must sign in again); transport failures are retried
// every interval for as long as they last. Frame thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/asyn_frame/timeout_handler.h"
#include "framework/com_utility/singleton.h"
#include "logic/protocol/cmd_nimbo_refresh_token.h"

namespace logic {

class task_dispatcher;

class token_keeper : public framework::timeout_handler,
                     public framework::singleton_ex<token_keeper>,
                     public token_result_notify {
 public:
  static constexpr uint32_t RETRY_TIMER_ID = 2;
  // OnRestartRequired's code: the sign-in cannot be renewed.
  static constexpr int32_t RESTART_SIGN_IN = 1000;

  // Reads the retry settings and makes the token command's handler.
  token_keeper();
  ~token_keeper() override;

  // Where outcomes go: the client id and secret, the login result and the
  // restart event. Set at start-up; null afterwards.
  void set_dispatcher(task_dispatcher* d) { m_dispatcher = d; }

  const std::u16string& get_access_token() const { return m_access_token; }
  // Stores the token and clears the refreshing flag, so the scheduler runs
  // again at its next tick.
  void set_access_token(const std::u16string& token);
  void set_expire_time(const std::u16string& text);
  const std::u16string& expire_time() const { return m_expire_time; }
  // The signed-in user's id, as Login gave it (sent with a swap).
  void set_account_name(const std::u16string& name) { m_account_name = name; }

  bool is_refreshing() const { return m_refreshing; }
  uint32_t retry_count() const { return m_retry_count; }

  // Starts a swap of the current token; with none, the client is told to
  // sign in again.
  void refresh();
  // Starts the code exchange of a sign-in.
  void exchange_code(const std::u16string& code);
  // A swap's outcome.
  void on_refresh_result(int32_t code, const std::u16string& token, const std::u16string& expire_time);
  void schedule_retry();

  void on_timer(uint32_t id) override;

  // token_result_notify
  void on_swap_result(int32_t code, const std::u16string& access_token, const std::u16string& expires_in) override;
  void on_code_result(int32_t code, const std::u16string& access_token, const std::u16string& user_id,
                      const std::u16string& expires_in) override;

 private:
  token_request_fields common_fields() const;
  void raise_restart_required();

  bool m_refreshing = false;
  std::u16string m_access_token = u"default";
  std::u16string m_expire_time;
  uint32_t m_retry_limit;
  uint32_t m_retry_count = 0;
  int32_t m_retry_interval;
  std::unique_ptr<cmd_nimbo_refresh_token_handler> m_handler;
  task_dispatcher* m_dispatcher = nullptr;
  std::u16string m_account_name;
};

}  // namespace logic
