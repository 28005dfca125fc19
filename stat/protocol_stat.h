// Statistics record lines: 30 tab-separated fields built from a record and
// the process-wide reporter state (application key, ids, client IP and the
// environment of the machine), appended to the report files.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/adapters.h"
#include "platform/clock.h"
#include "platform/os_info.h"
#include "stat/report_log.h"

namespace nimbo_stat {

// Record values by key; only keys 1 to 18 reach a line.
using stat_record = std::map<int32_t, std::string>;

constexpr uint32_t IF_TYPE_ETHERNET = 6;
constexpr uint32_t IF_TYPE_IEEE80211 = 71;

// The stored text of a key, "-" when the key is absent.
std::string value_of(const stat_record& record, int32_t key);

// A value as it goes into a line: a TAB or LF inside it would split the
// field or the line, so each becomes a space.
std::string line_safe(std::string_view value);

// "[dd/Mon/yyyy:hh:mm:ss zone]" of the reading's local time.
std::string date_text(const platform::clock_reading& reading);
// The zone from the offset in whole hours: "+0800", "-0500"; zero is "-0000".
std::string zone_text(int64_t hours);

// The operating-system field. There are no Windows version numbers here: the
// distribution's pretty name and the kernel ("Debian GNU/Linux 12
// (bookworm); Linux 6.1.0-18-amd64"); either alone when the other is
// unknown; "Unknow Version" when both are.
std::string os_name(const platform::os_info& info);

struct mac_entry {
  std::string text;  // "xx-xx-xx-xx-xx-xx", lower-case hex
  uint32_t if_type = 0;
};
std::string format_mac(const std::array<uint8_t, 6>& mac);
// Every adapter with a hardware address of 6 bytes or more, in list order.
std::vector<mac_entry> list_adapter_macs(const std::vector<platform::adapter_info>& adapters);
// The LAN adapters' addresses. There is no NetBIOS here: the physical
// (device-backed) adapters stand in for its LAN adapter numbers.
std::vector<std::string> list_netbios_macs(const std::vector<platform::adapter_info>& adapters);
// Chooses the MAC address and adapter type from the two lists; false (and
// nothing changed) when the LAN list is empty.
bool get_mac_address(const std::vector<platform::adapter_info>& adapters, std::string& mac, uint32_t& if_type);

// The reporter's process-wide state. Calls come one at a time (the client's
// user-interface thread, or a crashing thread), so nothing here is locked.
class protocol_stat_V2 {
 public:
  static constexpr size_t app_key_size = 31;

  // A reporter writing into `report_folder`; `open` replaces the file opener.
  explicit protocol_stat_V2(std::string report_folder, report_log::opener open = {});
  // The one reporter of the process, with the "report" folder beside the program.
  static protocol_stat_V2& instance();

  // Refreshes the environment fields (2 to 8) from the machine.
  void init_env();
  // The record's 30-field line, ending with "\n".
  std::string build_line(const stat_record& record);
  // Writes the custom error record of `code` at once.
  void report_custom_error(int32_t code);
  // Hands a complete line (with its "\n") to the report files.
  void report(const std::string& line) { log_.write(line); }
  void request_archive() { log_.request_archive(); }

  // Keys longer than 30 characters are cut to fit the 31-byte buffer.
  void set_app_key(const char* key);
  void set_client_ip(const char* ip);
  void set_kova_id(uint64_t id) { kova_id_ = id; }
  void set_nimbo_id(uint64_t id) { nimbo_id_ = id; }

  report_log& log() { return log_; }
  const std::string& last_custom_error_line() const { return custom_error_line_; }

 private:
  std::array<std::string, 7> env_;  // line fields 2 to 8
  char app_key_[app_key_size] = {};
  uint64_t kova_id_ = 0;
  uint64_t nimbo_id_ = 0;
  std::string client_ip_ = "-";
  uint32_t adapter_type_ = 0;
  std::string mac_ = "-";
  std::string version_field_ = "-";
  std::string os_field_;  // worked out once
  report_log log_;
  std::string custom_error_line_;
};

}  // namespace nimbo_stat
