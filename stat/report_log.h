// The rotating report files: lines are appended to the current file
// "Log_<local time>_UnArchived.txt" in the report folder; a file past 61,440
// bytes, or one the caller asked to archive, is renamed without
// "_UnArchived" at the next line for an outside uploader, and only the 350
// newest archived files stay.
//
// Several processes may report into one folder: every line is written under
// the folder's lock (report_file.h), at the file's end as it is then, and
// into the current file as it is then (another process may have archived the
// one this object opened).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/positional_writer.h"

namespace nimbo_stat {

class report_log {
 public:
  using opener =
      std::function<std::unique_ptr<platform::positional_writer>(const std::string& path, platform::open_disposition)>;

  static constexpr uint64_t size_limit = 61440;
  static constexpr size_t archives_kept = 350;

  // Creates the folder (one level; a failure is ignored); opens no file yet.
  // `open` replaces open_report_file.
  explicit report_log(std::string folder, opener open = {});
  report_log(const report_log&) = delete;
  report_log& operator=(const report_log&) = delete;

  // Appends one complete line (ending with "\n"). Nothing is reported: a line
  // that cannot be written is dropped.
  void write(const std::string& line);
  // The rotation happens at the next line, not at once.
  void request_archive() { archive_ = true; }

  // The first "*_UnArchived.txt" file of the folder by name; "" when none.
  std::string find_unarchived() const;
  // "Log_<local time>_UnArchived.txt" for now, moved on by whole seconds while
  // that name or its archived form is already taken.
  std::string new_log_name() const;
  // Keeps the 350 archived (".txt" without "_UnArchived") names that sort last.
  void purge_archives() const;
  static std::string replace_all(std::string text, std::string_view remove);

  const std::string& folder() const { return folder_; }
  const std::string& current_name() const { return current_name_; }
  bool is_open() const { return file_ != nullptr; }

 private:
  bool open_current();
  bool rotate();

  std::unique_ptr<platform::positional_writer> file_;
  std::string current_name_;
  std::string folder_;
  std::string block_;          // the block last handed to the file
  bool block_handed_ = false;  // since the file was opened
  std::string pending_;        // lines that came while a block was unfinished
  uint64_t offset_ = 0;
  bool archive_ = false;
  opener open_;
};

}  // namespace nimbo_stat
