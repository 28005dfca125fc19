/*
 * Picks the start-up sign-in path and carries it out: the stored account, or the dialog when
 * nothing usable is stored. Both paths keep one order: check that the user id can name a folder,
 * record the account, point the logic and the record database at its folder, then call login. A
 * failure to set the folder or to write the account file is only logged.
 */
#include "client/app/sign_in.h"

#include <limits>

#include "client/app/account_file.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace client {

int64_t strict_decimal(std::u16string_view text) {
  bool negative = !text.empty() && text[0] == u'-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return 0;
  uint64_t value = 0;
  const uint64_t limit = negative ? uint64_t{1} << 63 : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return 0;
    uint64_t digit = static_cast<uint64_t>(c - u'0');
    // Tests for overflow before multiplying: with the positive limit 9223372036854775807 and value
    // 922337203685477580, a digit 7 still fits, while 8 gives (limit - 8) / 10 =
    // 922337203685477579, which is below value, so the answer is 0.
    if (value > (limit - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  // Negating in unsigned arithmetic also covers 2^63, the one magnitude that fits int64_t only as
  // a negative number.
  return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

account_sign_in::account_sign_in(sign_in_services& services, sign_in_dialog& dialog, log_sink log)
    : services_(services), dialog_(dialog), log_(std::move(log)) {}

void account_sign_in::use_user_folder(const std::u16string& user_id, const std::u16string& account_type) {
  std::string users;
  if (!get_users_folder(users)) return;  // the sign-in goes on without a user folder
  // Each part is a checked plain name; the logic takes one name below its
  // base folder, so an account type's folder goes below the user's.
  std::u16string base = platform::utf8_to_utf16(users);
  // With users folder "/u/" and user 42, no account type gives base "/u/" and sub "42/"; type
  // "biz" gives base "/u/42/" and sub "biz/". The record database gets the joined path in both
  // cases.
  std::u16string sub = user_id + u"/";
  std::string folder = users + platform::utf16_to_utf8(user_id) + "/";
  if (!account_type.empty()) {
    base += user_id + u"/";
    sub = account_type + u"/";
    folder += platform::utf16_to_utf8(account_type) + "/";
  }
  if (!services_.set_user_folder(base, sub)) log("SetUserFolder failed");
  services_.open_record_database(folder);
}

int account_sign_in::login_in_logic_proc() {
  services_.acquire_record_database();
  account_record account;
  if (!read_account_ini(account)) {
    log("Restarted for no ini file");
    return show_sign_in_dialog() ? 1 : 0;
  }
  if (!is_plain_user_id(account.user_id) || !is_plain_account_type(account.account_type)) {
    // Values that cannot name a folder are not used: the user signs in again.
    log("Restarted for bad ini values");
    delete_account_ini();
    return show_sign_in_dialog() ? 1 : 0;
  }
  set_signed_in_account(account.user_id);
  // Has to precede the reads below: the configuration is per user, so the folder must be set
  // first.
  use_user_folder(account.user_id, account.account_type);

  const std::u16string name = services_.get_config_value(u"name");
  const std::u16string token = services_.get_config_value(u"access_token");
  const std::u16string expire_text = services_.get_config_value(u"expire_time");
  const int64_t now = platform::seconds_of(platform::read_clock().utc);

  if (token.empty() && name.empty()) {
    log("Restarted for token=NULL and account=NULL");
    delete_account_ini();
    return show_sign_in_dialog() ? 1 : 0;
  }
  // Missing or malformed text becomes 0, which counts as expired below and so leads to a refresh.
  const int64_t expire = strict_decimal(expire_text);
  services_.login(token, strict_decimal(name), expire_text);
  if (expire <= now) {
    log("Restarted for nExpireTime<=curTime");
    services_.refresh_token(token);
  }
  return 1;
}

bool account_sign_in::show_sign_in_dialog() {
  sign_in_answer answer;
  switch (dialog_.run(answer)) {
    case sign_in_outcome::cancelled: return false;
    // Start-up goes on here with no user signed in.
    case sign_in_outcome::not_shown: return true;
    case sign_in_outcome::signed_in: break;
  }
  if (!is_plain_user_id(answer.user_id)) {
    log("Sign-in refused: the user id cannot name a folder");
    return false;
  }
  set_signed_in_account(answer.user_id);
  use_user_folder(answer.user_id, u"");
  services_.login(answer.access_token, strict_decimal(answer.user_id), answer.expire_time);
  if (!write_account_ini(answer.user_id)) log("The account file could not be written");
  return true;
}

}  // namespace client
