// The seams of the sign-in and of the transfer records, filled over the logic
// wrapper (CNimboMgr) and the client's record database: the automatic sign-in
// at start-up (LoginInLogicProc), and the logic calls the task records make.
// Both answer false, without a call, while no binding exists.
#pragma once

#include <cstdint>
#include <string>

#include "client/app/sign_in.h"
#include "client/transfer/task_record.h"

namespace client {

class logic_sign_in_services : public sign_in_services {
 public:
  bool set_user_folder(const std::u16string& base_folder, const std::u16string& sub_folder) override;
  std::u16string get_config_value(const std::u16string& key) override;
  void login(const std::u16string& access_token, int64_t user_id, const std::u16string& expire_time) override;
  void refresh_token(const std::u16string& access_token) override;
  void acquire_record_database() override;
  void open_record_database(const std::string& folder) override;
};

class nimbo_task_logic : public task_logic {
 public:
  bool Upload(int64_t id, const std::u16string& local_path, const std::u16string& cloud_path) override;
  bool Download(int64_t id, const std::u16string& local_path, const std::u16string& cloud_path,
                int64_t size) override;
  bool CreateFolder(int64_t id, const std::u16string& cloud_path) override;
  bool Move(int64_t id, const std::u16string& from, const std::u16string& to) override;
  bool Copy(int64_t id, const std::u16string& from, const std::u16string& to) override;
  bool Delete(int64_t id, const std::u16string& cloud_path) override;
  bool GetConfigValue(const std::u16string& key, std::u16string& value) override;
  bool SetConfigValue(const std::u16string& key, const std::u16string& value) override;
};

// The start-up's sign-in: the stored account signs in without asking,
// otherwise `dialog` asks. Nonzero when the start-up may go on, 0 when the
// dialog was cancelled. Lines go to the application log.
int LoginInLogicProc(sign_in_dialog& dialog);

}  // namespace client
