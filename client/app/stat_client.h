// The client's side of the statistics reporter: Nimbo_dl_stat is loaded by
// path from the program's folder (no registration), its reporter and record
// objects are kept here, and the client's records go out through them: the
// start record, user events, crashes and the transfer statistics the logic
// raises. Without the library or its objects every report is skipped. Each
// record starts from an empty record object, so no value of an earlier record
// (a transfer statistic's especially) reaches the next line.
//
// Reports come from the user-interface thread, and a crash report from the
// crashing thread inside the crash filter; a crash report that finds a report
// in progress is dropped rather than wait. The library is never unloaded.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "logic/logic_interfaces.h"
#include "platform/module.h"
#include "stat/stat_interfaces.h"

namespace client {

// The failure texts go to a message box (title "Nimbo", warning icon) that
// the window layer shows.
using notice_sink = std::function<void(const std::u16string& text)>;

class stat_client {
 public:
  static constexpr char16_t LOAD_FAILED_TEXT[] = u"加载日志上报插件失败！";

  // The process's holder, empty until load().
  static stat_client& instance();

  stat_client() = default;
  stat_client(const stat_client&) = delete;
  stat_client& operator=(const stat_client&) = delete;
  ~stat_client() { release(); }

  // Loads "<program folder>/Nimbo_dl_stat.so" and creates both objects; the
  // reporter is given the application key. A library that does not load is
  // told through `notice`; start-up goes on without statistics.
  void load(const std::string& app_key, const notice_sink& notice);
  // The same from a given path (tests).
  void load_from(const std::string& module_path, const std::string& app_key, const notice_sink& notice);

  void report_start();
  // custom_value_1 is the control name, "_" and the action.
  void report_user_event(std::string_view action, std::string_view control_name);
  // The dump's file name (none when no dump was written) and the exception code.
  void report_crash(const char* dump_file_name, uint32_t code);
  void report_transfer(const transfer_stat_record& record);
  // Closes the current report file so that the outside program takes it.
  void archive();
  // The ids of an account-information reply as the full 64-bit numbers of
  // their decimal texts; an empty user id sets nothing, and a text that is
  // not a number leaves that id as it was.
  void set_identity(std::u16string_view kova_uid, std::u16string_view uid);

  // The exit sequence: both objects go; later reports do nothing.
  void release();
  bool has_objects() const;

 private:
  mutable std::mutex mutex_;
  IStat_V2* reporter_ = nullptr;
  IStat_Data_V2* record_ = nullptr;
  platform::module_handle module_ = nullptr;  // kept loaded
};

// The crash filter's report hook (crash_dump::report_hook) over the process's holder.
void report_crash_to_statistics(const char* dump_file_name, uint32_t code);

}  // namespace client
