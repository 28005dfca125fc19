// An upload as the logic keeps it between runs: one commit_task row of the
// per-user task database, plus the part list of a multipart upload, which is
// rebuilt from the stored init answer and never stored itself. A value type.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace logic {

// One part of a multipart upload: its number and the address it is sent to.
struct part_sign_entry {
  int32_t part_number = 0;
  std::u16string uri;
};

struct upload_record {
  upload_record() = default;
  upload_record(int64_t task_id, std::u16string local_path, std::u16string cloud_path)
      : m_local_path(std::move(local_path)), m_cloud_path(std::move(cloud_path)), m_task_id(task_id) {}

  std::u16string m_local_path;
  std::u16string m_cloud_path;
  std::u16string m_sha1;  // lower-case hex, once hashed
  std::u16string m_md5;   // lower-case hex, once hashed
  std::u16string m_upload_key;
  std::u16string m_upload_id;
  int64_t m_task_id = 0;
  int64_t m_size = 0;
  int32_t m_status = 1;  // 1 waiting, 2 failed
  std::u16string m_init_answer;  // the multipart init answer as the service sent it
  std::map<int32_t, part_sign_entry> m_parts;

  // Rebuilds the part list from the stored init answer; an answer that is
  // not usable (no JSON, an error, a part_sign member missing or of the wrong
  // type) clears the upload key, upload id and init answer and gives false.
  bool parse_init_result();
};

}  // namespace logic
