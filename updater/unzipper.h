// Unpacking the update package (a ZIP archive) into a work folder. Only
// minizip and zlib live here.
//
// Every entry lands below the output folder or the archive is refused: a
// name that is absolute or rooted ("/x", "\x", "C:x"), holds a ".." part, or
// would pass through a link is not written, and folders and files are made
// relative to the output folder without following links. Stored attributes
// are masked to permission bits (a link entry becomes a plain file holding
// its text); a file gets the archive's modification time.
//
// Sizes: minizip walks the archive and finds each entry's data; the data is
// read here with 64-bit sizes, those of the ZIP64 extra field included (this
// minizip leaves them at 0xFFFFFFFF on 64-bit systems, so entries of 2 GiB
// and more could not be read through it), stored or deflated, and checked
// against the stated size and CRC. The stated sizes of all entries together
// may not exceed the bound, and no entry may give more bytes than it states,
// so nothing beyond the bound is ever written.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace updater {

// Percent of the entries written so far (1..100).
using UnzipProgress = std::function<void(int percent)>;

struct UzFileInfo {
  std::string file_name;  // as stored; "\" read as "/"
  std::string comment;
  uint32_t version = 0;  // version made by
  uint32_t version_needed = 0;
  uint32_t flags = 0;
  uint32_t compression_method = 0;
  uint32_t dos_date = 0;  // date in the high word, time in the low word
  uint32_t crc = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint32_t internal_attributes = 0;
  uint32_t external_attributes = 0;
  bool folder = false;
};

class CUnzipper {
 public:
  CUnzipper() = default;
  ~CUnzipper();
  CUnzipper(const CUnzipper&) = delete;
  CUnzipper& operator=(const CUnzipper&) = delete;

  // Opens `archive`, writes every entry below `output_folder` (with only the
  // entries' file names when `ignore_paths`), closes it. True when every
  // entry was written; an empty archive fails. A set `cancel` stops it
  // between entries (false).
  // `max_bytes` bounds the unpacked size of all entries together.
  static bool Unzip(const std::string& archive, const std::string& output_folder, bool ignore_paths,
                    const UnzipProgress& progress = nullptr, const std::atomic<bool>* cancel = nullptr,
                    uint64_t max_bytes = UINT64_MAX);

  bool OpenZip(const std::string& archive);
  void CloseZip();
  bool UnzipTo(const std::string& output_folder, bool ignore_paths, const UnzipProgress& progress,
               const std::atomic<bool>* cancel, uint64_t max_bytes = UINT64_MAX);
  int GetFileCount();
  bool GotoFirstFile();
  bool GotoNextFile();
  bool GetFileInfo(UzFileInfo& info);
  // The current entry below the folder open as `folder_fd`.
  bool UnzipFile(int folder_fd, bool ignore_paths);

 private:
  // Writes the current entry's data (described by `info`) to `out`.
  bool CopyEntryData(const UzFileInfo& info, int out);

  void* zip_ = nullptr;  // unzFile
  int archive_fd_ = -1;  // the archive again, for the entries' data
};

}  // namespace updater
