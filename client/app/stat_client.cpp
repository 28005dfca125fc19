#include "client/app/stat_client.h"

#include <charconv>

#include "platform/program_info.h"
#include "platform/text.h"

namespace client {

namespace {

bool parse_u64(std::u16string_view text, uint64_t& out) {
  std::string narrow = platform::utf16_to_utf8(text);
  if (narrow.empty()) return false;
  auto [end, ec] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), out);
  return ec == std::errc() && end == narrow.data() + narrow.size();
}

}  // namespace

stat_client& stat_client::instance() {
  static stat_client holder;
  return holder;
}

void stat_client::load(const std::string& app_key, const notice_sink& notice) {
  load_from(platform::program_directory() + "/" + platform::native_module_name("Nimbo_dl_stat.dll"), app_key, notice);
}

void stat_client::load_from(const std::string& module_path, const std::string& app_key, const notice_sink& notice) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!module_) module_ = platform::load_module(module_path);
  if (!module_) {
    if (notice) notice(LOAD_FAILED_TEXT);
    return;
  }
  if (!reporter_ &&
      platform::create_instance_from_module(module_, CLSID_Stat_V2, IID_IStat_V2, reinterpret_cast<void**>(&reporter_)) !=
          S_OK)
    reporter_ = nullptr;
  if (!record_ && platform::create_instance_from_module(module_, CLSID_Stat_Data_V2, IID_IStat_Data_V2,
                                                         reinterpret_cast<void**>(&record_)) != S_OK)
    record_ = nullptr;
  if (reporter_) reporter_->Init(app_key.c_str());
}

void stat_client::archive() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (reporter_) reporter_->Archive();
}

void stat_client::report_start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!reporter_ || !record_) return;
  record_->ClearData();  // a transfer statistic leaves its values behind
  record_->SetValue(custom_type, "start");
  reporter_->Report_String(record_);
  record_->ClearData();
}

void stat_client::report_user_event(std::string_view action, std::string_view control_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!reporter_ || !record_) return;
  const std::string value = std::string(control_name) + "_" + std::string(action);
  record_->ClearData();
  record_->SetValue(custom_type, "user_event");
  record_->SetValue(custom_key_1, "event");
  record_->SetValue(custom_value_1, value.c_str());
  reporter_->Report_String(record_);
  record_->ClearData();
}

void stat_client::report_crash(const char* dump_file_name, uint32_t code) {
  // A crash in the middle of a report (on this thread or another) would wait
  // for ever: that record is dropped.
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock || !reporter_ || !record_) return;
  record_->ClearData();
  record_->SetValue(custom_type, "crash");
  if (dump_file_name) {
    const std::string code_text = std::to_string(code);
    record_->SetValue(custom_key_1, "crash_file_name");
    record_->SetValue(custom_value_1, dump_file_name);
    record_->SetValue(custom_key_2, "ExceptionCode");
    record_->SetValue(custom_value_2, code_text.c_str());
  }
  reporter_->Report_String(record_);
  record_->ClearData();
}

void stat_client::report_transfer(const transfer_stat_record& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!reporter_ || !record_) return;
  record_->ClearData();
  reporter_->SetClientIP(record.head[2].c_str());
  for (size_t i = 0; i < record.values.size(); ++i)
    record_->SetValue(static_cast<STAT_PARAM_KEY>(http_method_and_url + i), record.values[i].c_str());
  for (size_t i = 0; i < record.custom.size(); ++i)
    record_->SetValue(static_cast<STAT_PARAM_KEY>(custom_type + i), record.custom[i].c_str());
  reporter_->Report_String(record_);
}

void stat_client::set_identity(std::u16string_view kova_uid, std::u16string_view uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!reporter_ || uid.empty()) return;
  uint64_t id = 0;
  if (parse_u64(kova_uid, id)) reporter_->SetKovaId(id);
  if (parse_u64(uid, id)) reporter_->SetNimboId(id);
}

void stat_client::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (reporter_) reporter_->Release();
  if (record_) record_->Release();
  reporter_ = nullptr;
  record_ = nullptr;
}

bool stat_client::has_objects() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reporter_ && record_;
}

void report_crash_to_statistics(const char* dump_file_name, uint32_t code) {
  stat_client::instance().report_crash(dump_file_name, code);
}

}  // namespace client
