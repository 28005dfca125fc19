// The download of one cloud file into "<target>.nimbo_tmp" beside the target,
// its received ranges kept in "<target>.cfg" so that a failure, a pause or a
// restart goes on from the first missing byte; the finished file is moved
// onto the target once its size, and its digest where the service gave one,
// are the file's (the digest is computed by the hashing service). Each
// attempt has its own download handler. Frame thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "logic/asyn_calc_hash.h"
#include "logic/dispatcher/task_base.h"
#include "logic/http_download_handler.h"
#include "framework/range.h"

namespace logic {

class task_dispatcher;
class file_cache;

class download_task : public cmd_task, public download_event_handler, public asyn_hash_listener {
 public:
  // A new download (restored false) or one restored after a restart, which
  // looks its record up by its temporary file instead of its id.
  download_task(task_dispatcher* d, int64_t id, std::u16string cloud_path, std::u16string local_path, int64_t size,
                bool restored);
  ~download_task() override;

  // False when the target's name cannot name its side files (".." or a
  // separator in it): the task must not be queued.
  bool usable() const { return m_cache != nullptr; }

  // The files and records a download with no task left behind (a pause, or
  // an end with a failure): the temporary file, the resume file, the record
  // and its stored row go. False when no download of that id is known.
  static bool discard_stored(int64_t id);

  int32_t start() override;
  void stop() override;
  void discard() override;

  void on_download_progress(int64_t bytes) override;
  void on_download_size(int64_t length) override;
  void on_download_file_info(int64_t size, const std::string& sha1, const std::string& md5) override;
  void on_download_finished(int32_t code, const std::u16string& path) override;

  void on_hash_done(int32_t result, const std::string& md5, const std::string& sha1,
                    const std::string& part_md5_list) override;
  void on_hash_cancelled() override {}

 private:
  void forget_record();
  void save_row();
  // The move of the finished file: 0, or the error that kept it in place.
  int32_t move_into_place();
  // The end of an attempt with its code (0: the file is verified).
  void end_attempt(int32_t code);
  // 0 when the temporary file is the file's size (or no size is known);
  // else SIZE_MISMATCH.
  int32_t check_size() const;
  // Forgets every byte received: the next attempt starts from byte 0.
  void restart_from_zero();

  task_dispatcher* m_dispatcher;
  std::u16string m_local_path;
  std::unique_ptr<http_download_handler> m_handler;
  int64_t m_size;
  uint64_t m_last_progress = 0;
  std::unique_ptr<file_cache> m_cache;
  netrelay::range m_range{0, netrelay::range::unbounded};
  bool m_restored;
  int32_t m_retry_interval;
  bool m_verifying = false;  // the digest of the received file is being computed
};

}  // namespace logic
