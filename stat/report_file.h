// The report files' own writer and the lock that serialises a report folder
// between processes (every program of the installation that loads the
// reporter writes into the one "report" folder beside its program file).
//
// A report line is whole or absent: a write that stops part-way (a full disk,
// the process's file-size limit) is cut back to where it began and reported
// as failed, so the next line never lands after half a record. The file-size
// limit's signal (SIGXFSZ) is held back on the writing thread while it
// writes, so the limit fails the write instead of ending the program.
#pragma once

#include <memory>
#include <string>

#include "platform/positional_writer.h"

namespace nimbo_stat {

// Opens `path` for reading and writing as platform::open_positional_writer
// does (folders refused, last_error() set on failure), with the writes above.
std::unique_ptr<platform::positional_writer> open_report_file(const std::string& path,
                                                              platform::open_disposition disposition);

// An exclusive advisory lock on a folder, held from construction to
// destruction; it waits for the holder in another process (or another lock
// object of this one). A folder that cannot be opened gives no lock (held()
// false): the caller goes on without it.
class folder_lock {
 public:
  explicit folder_lock(const std::string& folder);
  folder_lock(const folder_lock&) = delete;
  folder_lock& operator=(const folder_lock&) = delete;
  ~folder_lock();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace nimbo_stat
