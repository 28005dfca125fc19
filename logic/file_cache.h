// The resume state of one download: its own copy of the download's record and
// the byte ranges of the target already received. The download is written
// into "<target>.nimbo_tmp" beside the target, and the ranges are kept in
// "<target>.cfg" (cfg_file_reader.h), rewritten after every progress report,
// so a download goes on from its first missing byte after a failure or a
// restart. Owned by its download task; frame thread only, no locks.
//
// The target path comes from the caller, but the two side files are named
// from its last component: a record whose names do not stay inside its folder
// (a separator in them, or a target named "." or "..") touches no file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "logic/download_record.h"
#include "framework/range.h"

namespace logic {

// Whether `leaf` may name a download's target inside its folder: not empty,
// not "." or "..", without "/", "\" or NUL.
bool download_leaf_ok(std::u16string_view leaf);

// The record of a new download of `cloud_path` into `local_path`: its folder,
// "<leaf>.nimbo_tmp", "<leaf>.cfg", the id in decimal and `size` (-1 when
// unknown). The leaf is all after the last "/"; false, and `out` untouched,
// when download_leaf_ok refuses it (a path ending in "/" included).
bool make_download_record(int64_t task_id, std::u16string_view cloud_path, std::u16string_view local_path,
                          int64_t size, download_record& out);

class file_cache {
 public:
  explicit file_cache(const download_record& record);
  file_cache(const download_record& record, const netrelay::range_queue& ranges);
  file_cache(const file_cache&) = delete;
  file_cache& operator=(const file_cache&) = delete;
  virtual ~file_cache();

  // The resume state stored in the record's resume file, whose size must be
  // the record's; none otherwise, with the reason in `code` (CFG_* codes).
  static std::unique_ptr<file_cache> load(const download_record& record, int32_t& code);

  // Rewrites the resume file from the record and the received ranges; nothing
  // (CFG_OK) when the record has no resume file name. The code is only for
  // tests: a failed write is mended by the next one.
  int32_t save() const;

  // The first range of the target not yet received: {pos, length}, open-ended
  // while the size is unknown; {0, 0} when nothing is missing.
  netrelay::range next_missing_range() const;

  // Takes the size learnt from the service while nothing is received and the
  // size is unknown, storing the record in the user's task database when that
  // is open; otherwise nothing. The resume file is not rewritten here.
  void update_size(int64_t size);

  std::u16string temp_path() const { return m_record.temp_path(); }
  std::u16string cfg_path() const { return m_record.cfg_path(); }
  // A missing file is no error.
  bool delete_temp_file() const;
  bool delete_cfg_file() const;
  // Makes the folder (with its missing parents) and an empty temporary file
  // where none is; an existing temporary file keeps its bytes.
  bool prepare_files() const;

  download_record& record() { return m_record; }
  const download_record& record() const { return m_record; }
  // The download task adds each received range here, then calls save().
  netrelay::range_queue& recv_ranges() { return m_recv_ranges; }
  const netrelay::range_queue& recv_ranges() const { return m_recv_ranges; }

 private:
  bool temp_name_ok() const;
  bool cfg_name_ok() const;

  download_record m_record;
  netrelay::range_queue m_recv_ranges;
};

}  // namespace logic
