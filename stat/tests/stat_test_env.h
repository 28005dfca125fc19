// A fixed machine for the reporter's tests: clock, zone, adapters, system and
// program version, restored when the test ends.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/adapters.h"
#include "platform/clock.h"
#include "platform/os_info.h"
#include "platform/program_info.h"

namespace stat_test {

// 2013-11-20 10:29:55 UTC.
inline int64_t base_instant() { return platform::seconds_of(platform::civil_time{2013, 11, 20, 10, 29, 55}); }

// Addresses differ only in the last byte, so a test can tell which adapter was chosen: last = 2
// reads 00-1a-2b-3c-4d-02.
inline platform::adapter_info adapter(const char* name, uint8_t last, uint32_t if_type, bool physical) {
  platform::adapter_info a;
  a.name = name;
  a.mac = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, last};
  a.mac_length = 6;
  a.if_type = if_type;
  a.physical = physical;
  return a;
}

// Replaces process-wide sources and puts the former ones back, so of two nested objects the inner
// one has to go first.
class fixed_machine {
 public:
  fixed_machine() {
    // The values live in shared pointers that the sources copy. set_time and set_adapters
    // therefore take effect without installing a source again, and a source that is still held
    // elsewhere never points into a destroyed object.
    instant_ = std::make_shared<int64_t>(base_instant());
    offset_ = std::make_shared<int64_t>(8 * 3600);
    adapters_ = std::make_shared<std::vector<platform::adapter_info>>(
        std::vector<platform::adapter_info>{adapter("eth0", 0x5e, 6, true)});
    auto instant = instant_, offset = offset_;
    auto adapters = adapters_;
    old_clock_ = platform::set_clock_source([instant, offset] { return platform::reading_at(*instant, *offset); });
    old_adapters_ = platform::set_adapter_source([adapters] { return *adapters; });
    old_os_ = platform::set_os_info_source([] {
      return platform::os_info{"Linux", "6.1.0", "Debian GNU/Linux 12 (bookworm)"};
    });
    // The setters above return the old source, but the version has to be read before it is
    // overwritten.
    old_version_ = platform::program_product_version();
    platform::set_program_product_version(platform::product_version{1, 2, 3, 4});
  }
  ~fixed_machine() {
    platform::set_clock_source(old_clock_);
    platform::set_adapter_source(old_adapters_);
    platform::set_os_info_source(old_os_);
    platform::set_program_product_version(old_version_);
  }
  // A copy would restore the old sources a second time, possibly over those of a later object.
  fixed_machine(const fixed_machine&) = delete;
  fixed_machine& operator=(const fixed_machine&) = delete;

  void set_time(int64_t utc_seconds, int64_t offset_seconds) {
    *instant_ = utc_seconds;
    *offset_ = offset_seconds;
  }
  void set_adapters(std::vector<platform::adapter_info> list) { *adapters_ = std::move(list); }

 private:
  std::shared_ptr<int64_t> instant_, offset_;
  std::shared_ptr<std::vector<platform::adapter_info>> adapters_;
  platform::clock_source old_clock_;
  platform::adapter_source old_adapters_;
  platform::os_info_source old_os_;
  std::optional<platform::product_version> old_version_;
};

// Keeps empty fields and the line end: n tabs give n + 1 fields, "a\t\tb\n" gives "a", "" and
// "b\n", and an empty line gives one empty field.
inline std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> f;
  size_t start = 0;
  for (;;) {
    size_t end = line.find('\t', start);
    if (end == std::string::npos) {
      f.push_back(line.substr(start));
      return f;
    }
    f.push_back(line.substr(start, end - start));
    start = end + 1;
  }
}

// What fields 2 to 12 read on the fixed machine before any id or address is set.
inline const char* k_env_fields = "\t3\t\t\"1.2.3.4\"\t3\t\"Debian GNU/Linux 12 (bookworm); Linux 6.1.0\"\t\"PC\"\t\"00-1a-2b-3c-4d-5e\"\tlan\t-\t-\t-\t";

// No tab follows the last dash: 3 gives "-\t-\t-", and 0 gives an empty string.
inline std::string dashes(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += i + 1 < n ? "-\t" : "-";
  return s;
}

}  // namespace stat_test
