// A download that can be resumed: where the file comes from, where it goes,
// its resume file and its identity. The same record is an update_task row of
// the per-user task database and the head of the resume file. A value type.
#pragma once

#include <cstdint>
#include <string>

#include "framework/path_util.h"

namespace logic {

struct download_record {
  std::string md5;      // hex, empty when unknown
  std::string sha1;     // hex, empty when unknown
  std::string id_text;  // the request id in decimal
  int64_t total_size = -1;  // -1 when unknown
  std::u16string local_folder;
  std::u16string temp_file_name;  // the local file name + ".nimbo_tmp", the file being written
  std::u16string cfg_file_name;   // the local file name + ".cfg"
  std::u16string cloud_path;

  // The finished file: the temporary name without its last extension (a name
  // without "." is taken whole), in the local folder.
  std::u16string final_path() const {
    const size_t dot = temp_file_name.rfind(u'.');
    return local_folder + u'/' + temp_file_name.substr(0, dot);
  }
  // The file being written, and the resume file beside it.
  std::u16string temp_path() const { return framework::join_path(local_folder, temp_file_name); }
  std::u16string cfg_path() const { return framework::join_path(local_folder, cfg_file_name); }
};

}  // namespace logic
