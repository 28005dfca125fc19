/*
 * Obtains an access token, by swap or by sign-in code, with one POST per exchange. swap_token and
 * exchange_code share send, which clears what the former exchange left, fills m_cmd, arms the
 * timer and hands the handler to the engine. An exchange ends in on_success or on_network_error; a
 * time-out and a send that cannot start take the second way too. Both stop the timer and call
 * end_exchange before deliver, so m_busy is already false when the receiver is told.
 */
#include "logic/protocol/cmd_nimbo_refresh_token.h"

#include "framework/asyn_frame/asyn_io_frame.h"
#include "logic/multi_http_manager.h"
#include "platform/text.h"

namespace logic {

namespace {
std::string utf8(const std::u16string& s) { return platform::utf16_to_utf8(s); }
}  // namespace

api_command* cmd_nimbo_refresh_token::create_response() { return new cmd_nimbo_refresh_token_resp(); }

// m_kind must be set before the request is built, as it decides which fields go out: a swap names
// the old token, its lifetime and its user, a code exchange the code and its redirect address.
void cmd_nimbo_refresh_token::add_params() {
  if (m_kind == TOKEN_SWAP) {
    add_param("access_token", utf8(m_access_token));
    add_param("expires_in", utf8(m_expires_in));
    add_param("kova_uid", utf8(m_user_id));
  } else {
    add_param("code", utf8(m_code));
    add_param("redirect_uri", utf8(m_redirect_uri));
  }
  add_param("device", utf8(m_device));
  add_param("client_id", utf8(m_client_id));
  add_param("client_secret", utf8(m_client_secret));
  add_param("grant_type", utf8(m_grant_type));
}

void cmd_nimbo_refresh_token::reset() {
  api_command::reset();
  for (std::u16string* s : {&m_client_id, &m_client_secret, &m_grant_type, &m_device, &m_access_token, &m_expires_in,
                            &m_user_id, &m_code, &m_redirect_uri})
    s->clear();
  m_kind = TOKEN_SWAP;
}

void cmd_nimbo_refresh_token_resp::parse(const char* text, size_t length) {
  parse_answer(text, length, [this](const Json::Value& root) {
    m_access_token = platform::utf8_to_utf16(json_as_string(json_member(root, "access_token")));
    m_user_id = platform::utf8_to_utf16(json_as_string(json_member(root, "uid")));
    // The cast keeps the low 32 bits: 4294967297 becomes "1" and -1 becomes "4294967295".
    auto seconds = static_cast<uint32_t>(json_as_int64(json_member(root, "expires_in")));
    m_expires_in = platform::utf8_to_utf16(std::to_string(seconds));
  });
  // An answer without a token cannot sign anyone in: it is refused, as an
  // unreadable one is.
  if (m_result_code == 0 && m_access_token.empty())
    m_result_code = m_error_code = m_error_detail_code = API_BAD_ANSWER;
}

// The time-out setting is read once, here; a later change of it does not reach a living handler.
cmd_nimbo_refresh_token_handler::cmd_nimbo_refresh_token_handler(const std::string& host, const std::string& path,
                                                                 uint16_t port)
    : cmd_http_handler(host, path, port),
      m_timeout_ms(timer_period_setting("create_dir_timeout", "command_setting", 20000)) {
  m_request.m_method = "POST";
  m_request.m_headers["Content-type"] = "multipart/form-data";
  use_https();
  m_busy = false;
}

cmd_nimbo_refresh_token_handler::~cmd_nimbo_refresh_token_handler() {
  framework::asyn_io_frame::instance()->frame()->KillAllTimers(timer_sink());
  cancel();
}

void cmd_nimbo_refresh_token_handler::swap_token(const token_request_fields& fields) { send(TOKEN_SWAP, fields); }

void cmd_nimbo_refresh_token_handler::exchange_code(const token_request_fields& fields) {
  send(TOKEN_CODE_EXCHANGE, fields);
}

void cmd_nimbo_refresh_token_handler::send(int32_t kind, const token_request_fields& fields) {
  if (m_busy) return;
  // The description keeps its host, path, method and headers; only the
  // exchange's own parts go.
  m_request.m_params.clear();
  delete m_response;
  m_response = nullptr;
  multi_http_manager* engine = multi_http_manager::instance();
  if (engine) engine->cancel_request(this);
  // Must come before the fields are filled: it empties them all and puts the kind back to
  // TOKEN_SWAP.
  m_cmd.reset();

  use_https();
  m_busy = true;
  // Set ahead of the check below, because deliver picks the notify method by this kind even when
  // nothing is sent.
  m_cmd.m_kind = kind;
  m_cmd.m_grant_type = kind == TOKEN_SWAP ? u"swap_token" : u"authorization_code";
  m_cmd.m_client_id = fields.client_id;
  m_cmd.m_client_secret = fields.client_secret;
  m_cmd.m_device = fields.device;
  if (kind == TOKEN_SWAP) {
    m_cmd.m_access_token = fields.access_token;
    m_cmd.m_expires_in = fields.expires_in;
    m_cmd.m_user_id = fields.user_id;
  } else {
    m_cmd.m_code = fields.code;
    m_cmd.m_redirect_uri = fields.redirect_uri;
  }

  // Without a host (or a redirect address for a sign-in) the installation is
  // incomplete: the request fails as a transport failure would, never aimed
  // elsewhere.
  if (m_request.m_host.empty() || !engine || (kind == TOKEN_CODE_EXCHANGE && fields.redirect_uri.empty())) {
    // The receiver is told from inside this call, before swap_token or exchange_code returns.
    on_network_error(TRANSPORT_FAILURE, 0);
    return;
  }
  framework::asyn_io_frame::instance()->set_timer(this, TIMER_ID, m_timeout_ms, false);
  m_response = m_cmd.create_response();
  m_cmd.build_request(m_request);
  engine->send_request(this);
}

// Drops the request parameters, which hold the tokens and the secret, but leaves m_cmd as it is,
// since deliver and kind() still read its kind.
void cmd_nimbo_refresh_token_handler::end_exchange() {
  m_request.m_params.clear();
  delete m_response;
  m_response = nullptr;
  m_busy = false;
  if (multi_http_manager* engine = multi_http_manager::instance()) engine->cancel_request(this);
  m_in_flight = false;
}

// Calls out as its last act, and on_success and on_network_error do nothing after it, so the
// receiver may send again at once. Without a notify interface the outcome is dropped.
void cmd_nimbo_refresh_token_handler::deliver(int32_t code, const std::u16string& token,
                                              const std::u16string& user_id, const std::u16string& expires_in) {
  if (!m_notify) return;
  if (m_cmd.m_kind == TOKEN_SWAP)
    m_notify->on_swap_result(code, token, expires_in);
  else
    m_notify->on_code_result(code, token, user_id, expires_in);
}

void cmd_nimbo_refresh_token_handler::on_success(api_command* response) {
  framework::asyn_io_frame::instance()->frame()->KillTimer(timer_sink(), TIMER_ID);
  m_busy = false;
  auto* r = static_cast<cmd_nimbo_refresh_token_resp*>(response);
  report_statistics(0, static_cast<uint32_t>(r->m_error_detail_code), 0);
  // Copies: the response goes with the exchange, and the receiver may start
  // the next one.
  // A refusal without a detail code must not pass for a success.
  int32_t code = r->m_result_code == 0 ? 0 : (r->m_error_detail_code ? r->m_error_detail_code : r->m_result_code);
  std::u16string token, user_id, expires_in;
  // A refusal hands on empty strings, whatever the answer held. With result 400 and no detail the
  // code is 400; with detail 40001 it is 40001.
  if (code == 0) {
    token = r->m_access_token;
    user_id = r->m_user_id;
    expires_in = r->m_expires_in;
  }
  end_exchange();
  deliver(code, token, user_id, expires_in);
}

// The code passed in goes to the statistics, but the receiver sees TRANSPORT_FAILURE whatever it
// was: a time-out comes in as 5, is reported as 5 and delivered as 2.
void cmd_nimbo_refresh_token_handler::on_network_error(int32_t code, int32_t) {
  framework::asyn_io_frame::instance()->frame()->KillTimer(timer_sink(), TIMER_ID);
  end_exchange();
  report_statistics(static_cast<uint32_t>(code), 0, 0);
  deliver(TRANSPORT_FAILURE, {}, {}, {});
}

void cmd_nimbo_refresh_token_handler::on_timer(uint32_t id) {
  if (id != TIMER_ID) return;
  on_network_error(5, 0);
}

}  // namespace logic
