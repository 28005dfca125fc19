/*
 * Builds one line of text per statistics record and hands it to the report log. init_env gathers
 * the version, system and network texts into env_, and build_line joins the current time, env_,
 * the adapter type, the client IP, the two ids and the record's own values. The setters may run
 * before or after init_env: the application key is kept both in its buffer and in env_, and the IP
 * and ids are read when a line is built.
 */
#include "stat/protocol_stat.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/program_info.h"

namespace nimbo_stat {

std::string value_of(const stat_record& record, int32_t key) {
  auto it = record.find(key);
  return it == record.end() ? std::string("-") : it->second;
}

// Replaces one character by one, so the length stays the same; set_app_key relies on this to fit
// its buffer.
std::string line_safe(std::string_view value) {
  std::string out(value);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\t' || c == '\n'; }, ' ');
  return out;
}

std::string zone_text(int64_t d) {
  char buf[32];
  // The sign and the padding zero are chosen by range, and negative values are negated before
  // printing: 10 gives "+1000", -9 gives "-0900", -10 gives "-1000". Zero fails the first two
  // tests and takes the padded negative form.
  if (d >= 10)
    std::snprintf(buf, sizeof buf, "+%lld00", static_cast<long long>(d));
  else if (d >= 1)
    std::snprintf(buf, sizeof buf, "+0%lld00", static_cast<long long>(d));
  else if (d >= -9)
    std::snprintf(buf, sizeof buf, "-0%lld00", static_cast<long long>(-d));
  else
    std::snprintf(buf, sizeof buf, "-%lld00", static_cast<long long>(-d));
  return buf;
}

// The division truncates toward zero: an offset of 19800 seconds gives 5 and "+0500", -12600 gives
// -3 and "-0300". A month outside 1 to 12 prints as "-" instead of indexing past the table.
std::string date_text(const platform::clock_reading& reading) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const platform::civil_time& t = reading.local;
  // Whole hours, the minutes of a half-hour zone dropped.
  int64_t hours = platform::utc_offset_seconds(reading) / 3600;
  const char* month = t.month >= 1 && t.month <= 12 ? months[t.month - 1] : "-";
  char buf[96];
  std::snprintf(buf, sizeof buf, "[%02d/%s/%d:%02d:%02d:%02d %s]", t.day, month, t.year, t.hour, t.minute, t.second,
                zone_text(hours).c_str());
  return buf;
}

std::string os_name(const platform::os_info& info) {
  std::string kernel;
  // A kernel name without a release is ignored, while a release without a name is taken as Linux.
  if (!info.kernel_release.empty())
    kernel = (info.kernel_name.empty() ? std::string("Linux") : info.kernel_name) + " " + info.kernel_release;
  std::string name;
  if (!info.distribution.empty() && !kernel.empty())
    name = info.distribution + "; " + kernel;
  else if (!info.distribution.empty())
    name = info.distribution;
  else if (!kernel.empty())
    name = kernel;
  else
    return "Unknow Version";
  // The field's quote characters must stay its first and last.
  name = line_safe(name);
  std::replace(name.begin(), name.end(), '"', '\'');
  return name;
}

std::string format_mac(const std::array<uint8_t, 6>& m) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02x-%02x-%02x-%02x-%02x-%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

std::vector<mac_entry> list_adapter_macs(const std::vector<platform::adapter_info>& adapters) {
  std::vector<mac_entry> out;
  for (const auto& a : adapters)
    if (a.mac_length >= 6) out.push_back(mac_entry{format_mac(a.mac), a.if_type});
  return out;
}

std::vector<std::string> list_netbios_macs(const std::vector<platform::adapter_info>& adapters) {
  std::vector<std::string> out;
  for (const auto& a : adapters)
    if (a.physical && a.mac_length >= 6) out.push_back(format_mac(a.mac));
  return out;
}

bool get_mac_address(const std::vector<platform::adapter_info>& adapters, std::string& mac, uint32_t& if_type) {
  std::vector<std::string> lan = list_netbios_macs(adapters);
  if (lan.empty()) return false;
  // A provisional answer, replaced below once an adapter with a known type is chosen.
  mac = lan.front();
  if_type = IF_TYPE_ETHERNET;
  std::vector<mac_entry> known;
  // The lists are joined by address text, so a non-physical adapter sharing a physical one's
  // address is a candidate too.
  for (auto& e : list_adapter_macs(adapters))
    if (std::find(lan.begin(), lan.end(), e.text) != lan.end()) known.push_back(std::move(e));
  if (known.empty()) return true;
  // Preference is the first Ethernet adapter, then the last wireless one, then the first of any
  // type. Types 71, 6, 6 choose the second entry; 71, 71 also choose the second.
  const mac_entry* chosen = nullptr;
  for (const auto& e : known)
    if (e.if_type == IF_TYPE_ETHERNET) {
      chosen = &e;
      break;
    }
  if (!chosen)
    for (const auto& e : known)
      if (e.if_type == IF_TYPE_IEEE80211) chosen = &e;  // the last one
  if (!chosen) chosen = &known.front();
  mac = chosen->text;
  if_type = chosen->if_type;
  return true;
}

namespace {
std::string in_quotes(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}
}  // namespace

protocol_stat_V2::protocol_stat_V2(std::string report_folder, report_log::opener open)
    : log_(std::move(report_folder), std::move(open)) {
  // Keeps the seven environment fields present in a line built before init_env.
  env_.fill("-");
}

protocol_stat_V2& protocol_stat_V2::instance() {
  // Created at the first use and kept to process exit; every reporter object shares it.
  static protocol_stat_V2 s((std::filesystem::path(platform::program_directory()) / "report").string());
  return s;
}

void protocol_stat_V2::init_env() {
  // Without a product version the field keeps its previous text, at first an unquoted "-".
  if (auto v = platform::program_product_version()) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "\"%d.%d.%d.%d\"", v->major, v->minor, v->build, v->revision);
    version_field_ = buf;
  }
  // os_name never returns an empty text, so the system is read on the first call only. The
  // adapters are listed again on each call, and when no LAN address is found the earlier address
  // and type stay.
  if (os_field_.empty()) os_field_ = in_quotes(os_name(platform::read_os_info()));
  get_mac_address(platform::list_adapters(), mac_, adapter_type_);
  const std::string platform_code(1, '3');
  // The order is that of the line: env_[0] is field 2 and env_[6] is field 8. set_app_key writes
  // to index 1, so the key must stay second.
  env_ = {platform_code, app_key_, version_field_, platform_code, os_field_, in_quotes("PC"), in_quotes(mac_)};
}

std::string protocol_stat_V2::build_line(const stat_record& record) {
  std::string line = date_text(platform::read_clock());
  line += '\t';
  for (const auto& f : env_) {
    line += f;
    line += '\t';
  }
  line += adapter_type_ == IF_TYPE_IEEE80211 ? "wifi" : adapter_type_ == IF_TYPE_ETHERNET ? "lan" : "-";
  line += '\t';
  line += client_ip_;
  line += '\t';
  // An id of 0 counts as not set.
  line += nimbo_id_ ? std::to_string(nimbo_id_) : "-";
  line += '\t';
  line += kova_id_ ? std::to_string(kova_id_) : "-";
  line += '\t';
  // Twelve fields come before this loop, so key k lands in field k + 12: key 1 in field 13, key 18
  // in field 30. The last value is followed by the line end instead of a tab.
  for (int32_t key = 1; key <= 18; ++key) {
    line += line_safe(value_of(record, key));
    line += key == 18 ? '\n' : '\t';
  }
  return line;
}

void protocol_stat_V2::report_custom_error(int32_t code) {
  // The code is printed as unsigned, so -1 becomes "4294967295". The record's other sixteen keys
  // come out as "-".
  stat_record record{{15, "pc_custom_error"}, {16, std::to_string(static_cast<uint32_t>(code))}};
  custom_error_line_ = build_line(record);
  log_.write(custom_error_line_);
}

void protocol_stat_V2::set_app_key(const char* key) {
  if (!key) return;
  // At most 30 characters remain, so the copy with its terminating zero fits the 31 bytes.
  std::string k = line_safe(std::string_view(key).substr(0, app_key_size - 1));
  std::memcpy(app_key_, k.c_str(), k.size() + 1);
  env_[1] = app_key_;
}

void protocol_stat_V2::set_client_ip(const char* ip) {
  // A null or empty address leaves the previous one in place.
  if (!ip || !*ip) return;
  client_ip_ = line_safe(ip);
}

}  // namespace nimbo_stat
