// The token command: a swap of a rejected access token for a new one, and the
// exchange of a sign-in's authorization code for the first token. Both go
// as multipart form fields over HTTPS to "/2/auth/access_token" on the API
// host. The one handler is owned by the token keeper; it reports every
// outcome to its notify interface by the kind of request that produced it.
// Frame thread only. Tokens, the secret and the code never reach a log or a
// statistics line (those carry the path alone).
#pragma once

#include <cstdint>
#include <string>

#include "framework/asyn_frame/timeout_handler.h"
#include "logic/http_handler_base.h"
#include "logic/protocol/api_command.h"

namespace logic {

enum token_request_kind : int32_t { TOKEN_SWAP = 0, TOKEN_CODE_EXCHANGE = 1 };

class cmd_nimbo_refresh_token : public api_command {
 public:
  cmd_nimbo_refresh_token() : api_command("cmd_nimbo_refresh_token") {}

  api_command* create_response() override;
  void add_params() override;
  void reset() override;

  std::u16string m_client_id;
  std::u16string m_client_secret;
  std::u16string m_grant_type;
  std::u16string m_device;
  std::u16string m_access_token;
  std::u16string m_expires_in;
  std::u16string m_user_id;
  std::u16string m_code;
  std::u16string m_redirect_uri;
  int32_t m_kind = TOKEN_SWAP;
};

class cmd_nimbo_refresh_token_resp : public api_command {
 public:
  cmd_nimbo_refresh_token_resp() { m_result_code = API_NOT_PARSED; }
  void parse(const char* text, size_t length) override;

  std::u16string m_access_token;
  std::u16string m_user_id;
  std::u16string m_expires_in;  // the low 32 bits of the answer, unsigned decimal
};

// What a token request carries besides its kind.
struct token_request_fields {
  std::u16string client_id;
  std::u16string client_secret;
  std::u16string device;
  // Swap.
  std::u16string access_token;
  std::u16string expires_in;
  std::u16string user_id;
  // Code exchange.
  std::u16string code;
  std::u16string redirect_uri;
};

// Receives the outcomes; codes: 0, 2 for a transport failure or time-out,
// 997/998 for an empty or unreadable answer, else the answer's detail code.
class token_result_notify {
 public:
  virtual void on_swap_result(int32_t code, const std::u16string& access_token, const std::u16string& expires_in) = 0;
  virtual void on_code_result(int32_t code, const std::u16string& access_token, const std::u16string& user_id,
                              const std::u16string& expires_in) = 0;

 protected:
  ~token_result_notify() = default;
};

class cmd_nimbo_refresh_token_handler : public cmd_http_handler, public framework::timeout_handler {
 public:
  static constexpr uint32_t TIMER_ID = 10109;
  static constexpr int32_t TRANSPORT_FAILURE = 2;

  cmd_nimbo_refresh_token_handler(const std::string& host, const std::string& path, uint16_t port);
  ~cmd_nimbo_refresh_token_handler() override;

  void set_notify(token_result_notify* notify) { m_notify = notify; }

  // Each does nothing while an exchange is under way.
  void swap_token(const token_request_fields& fields);
  void exchange_code(const token_request_fields& fields);

  void on_timer(uint32_t id) override;
  void on_network_error(int32_t code, int32_t extra) override;
  void on_success(api_command* response) override;

  // The kind of the exchange under way or last sent.
  int32_t kind() const { return m_cmd.m_kind; }

 private:
  void send(int32_t kind, const token_request_fields& fields);
  void end_exchange();
  void deliver(int32_t code, const std::u16string& token, const std::u16string& user_id,
               const std::u16string& expires_in);

  cmd_nimbo_refresh_token m_cmd;
  token_result_notify* m_notify = nullptr;
  uint32_t m_timeout_ms;
};

}  // namespace logic
