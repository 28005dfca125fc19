// One entry of a listing or search answer, as the commands read it.
#pragma once

#include <cstdint>
#include <string>

namespace logic {

struct file_entry {
  file_entry() = default;
  explicit file_entry(std::u16string p) : path(std::move(p)) {}

  std::u16string path;  // "\" separators, no leading separator
  std::string md5;
  std::string sha1;
  std::string modified;  // local time, "%d-%02d-%02d %02d:%02d"
  std::string spare;
  std::string share_link;
  std::string hash;  // listing hash; only on a listing's own entry
  bool is_deleted = false;
  bool is_dir = true;
  uint8_t share_state = 0;  // 0 private, 1 public, 2 forbidden
  int64_t bytes = 0;
  int64_t rev = 0;
  int64_t revision = 0;
};

}  // namespace logic
