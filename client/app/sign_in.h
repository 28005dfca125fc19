// The automatic sign-in at start-up: the account file names the last user;
// that user's folder is given to the logic and the client's record database,
// and the token the logic stored for the user signs in without asking (and is
// renewed when it has expired). Without an account file, or when the stored
// sign-in is empty, the sign-in dialog asks; after a sign-in there the user
// folder is set up, the logic signed in and the account file written.
//
// The logic and the record database are reached through sign_in_services and
// the dialog through sign_in_dialog: the logic wrapper and the dialog fill
// them. Runs on the user-interface thread; nothing here waits for the logic
// (its answer comes later as an event).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace client {

// What the automatic sign-in needs of the logic and the record database.
class sign_in_services {
 public:
  virtual ~sign_in_services() = default;
  // true when the logic took the folder: base folder + sub folder.
  virtual bool set_user_folder(const std::u16string& base_folder, const std::u16string& sub_folder) = 0;
  // A value of the logic's per-user configuration; "" when missing.
  virtual std::u16string get_config_value(const std::u16string& key) = 0;
  virtual void login(const std::u16string& access_token, int64_t user_id, const std::u16string& expire_time) = 0;
  virtual void refresh_token(const std::u16string& access_token) = 0;
  // One more reference on the client's record database object (released at exit).
  virtual void acquire_record_database() = 0;
  // Opens the client's record database in `folder` (ends with "/").
  virtual void open_record_database(const std::string& folder) = 0;
};

struct sign_in_answer {
  std::u16string user_id;
  std::u16string access_token;
  std::u16string expire_time;
};

enum class sign_in_outcome {
  signed_in,  // the answer is filled
  cancelled,
  not_shown,  // the dialog could not be shown
};

class sign_in_dialog {
 public:
  virtual ~sign_in_dialog() = default;
  // Runs the dialog modally.
  virtual sign_in_outcome run(sign_in_answer& answer) = 0;
};

class account_sign_in {
 public:
  using log_sink = std::function<void(std::string_view line)>;

  account_sign_in(sign_in_services& services, sign_in_dialog& dialog, log_sink log = {});

  // Nonzero when start-up may go on (a user is signed in or the logic is
  // signing in); 0 when the sign-in dialog was cancelled or refused.
  int login_in_logic_proc();
  // True after a sign-in, or when the dialog could not be shown; false when
  // the user cancelled or the service's user id cannot name a folder.
  bool show_sign_in_dialog();

 private:
  // Gives the logic and the record database the folder of `user_id` (plus
  // the account type's folder when there is one).
  void use_user_folder(const std::u16string& user_id, const std::u16string& account_type);
  void log(std::string_view line) const {
    if (log_) log_(line);
  }

  sign_in_services& services_;
  sign_in_dialog& dialog_;
  log_sink log_;
};

// Strict decimal text to a number: optional "-", digits only, in range;
// 0 for anything else.
int64_t strict_decimal(std::u16string_view text);

}  // namespace client
