/*
 * Unpacks a ZIP archive in two passes: the first adds up the stated sizes and refuses the archive
 * if they exceed the bound, the second writes the entries. minizip holds the position in the
 * archive, so GetFileInfo, UnzipFile and CopyEntryData all act on the entry that GotoFirstFile or
 * GotoNextFile last selected. Output paths are walked one folder at a time through descriptors,
 * starting from the output folder. Entry data does not come through minizip's read calls:
 * CopyEntryData asks it only for the data's offset and reads from a second descriptor on the same
 * archive.
 */
#include "updater/unzipper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

#include <cerrno>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <vector>

#include "updater/helpers.h"

namespace updater {

namespace {

unzFile handle(void* p) { return static_cast<unzFile>(p); }

// Owns one descriptor and closes it when it goes; -1 means none. Moving leaves -1 behind, so a
// descriptor is closed once.
class fd_guard {
 public:
  explicit fd_guard(int fd) : fd_(fd) {}
  ~fd_guard() {
    if (fd_ >= 0) ::close(fd_);
  }
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
  fd_guard(fd_guard&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  fd_guard& operator=(fd_guard&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = o.fd_;
      o.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// The parts of a stored name that stay below the output folder: none when
// the name is absolute or rooted, names a drive, or holds "..".
bool safe_parts(const std::string& name, std::vector<std::string>& parts) {
  parts.clear();
  if (name.empty() || name[0] == '/') return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part == "..") return false;
    // A drive is looked for only while no part has been kept, so "./C:x" is refused as well as
    // "C:x", while "a/C:x" passes as a plain name.
    if (parts.empty() && part.size() >= 2 && part[1] == ':' &&
        ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z')))
      return false;
    // Empty and "." parts vanish: "a//./b" gives {"a", "b"}. A name that leaves nothing, such as
    // "./", is refused by the final return.
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return !parts.empty();
}

// One folder below `parent`, made when missing; a link in its place is
// refused rather than followed.
fd_guard open_folder(int parent, const std::string& name) {
  // EEXIST is accepted whatever stands there; the open below decides, as O_DIRECTORY turns down a
  // file and O_NOFOLLOW a link.
  if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return fd_guard(-1);
  return fd_guard(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Permission bits only: Unix modes from archives made on Unix, else the DOS
// read-only bit.
mode_t entry_mode(const UzFileInfo& info) {
  const uint32_t host = info.version >> 8;
  const uint32_t unix_mode = info.external_attributes >> 16;
  // Host 3 is Unix, with the mode in the high half of the attributes: 0x81ED0000 gives 0100755,
  // masked to 0755. The mask also drops the set-user-id, set-group-id and sticky bits.
  if (host == 3 && unix_mode != 0) return static_cast<mode_t>(unix_mode & 0777);
  return (info.external_attributes & 0x01) ? 0444 : 0644;
}

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Little-endian: starting at the highest byte, each step shifts the value up and adds the next
// lower byte.
uint64_t le64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The ZIP64 extra field (id 1) holds, in this order, the sizes that the
// central header marks as 0xFFFFFFFF: uncompressed, then compressed.
bool read_zip64_sizes(const std::vector<unsigned char>& extra, UzFileInfo& info) {
  constexpr uint64_t MARK = 0xFFFFFFFFu;
  const bool need_u = info.uncompressed_size == MARK, need_c = info.compressed_size == MARK;
  if (!need_u && !need_c) return true;
  // Each extra field is a 2-byte id, a 2-byte size and then the data. A field that claims to run
  // past the end stops the search, and a marked size without its value makes the entry unreadable.
  for (size_t i = 0; i + 4 <= extra.size();) {
    const uint16_t id = le16(&extra[i]), size = le16(&extra[i + 2]);
    const size_t data = i + 4;
    if (data + size > extra.size()) break;
    if (id == 1) {
      size_t at = data;
      if (need_u) {
        if (at + 8 > data + size) return false;
        info.uncompressed_size = le64(&extra[at]);
        at += 8;
      }
      // The compressed size comes first in the field when the uncompressed one was not marked, so
      // "at" moves on only past a value that was really read.
      if (need_c) {
        if (at + 8 > data + size) return false;
        info.compressed_size = le64(&extra[at]);
      }
      return true;
    }
    i = data + size;
  }
  return false;
}

// A short write goes on from where it stopped and an interrupted one is repeated; a write of 0
// bytes counts as failure, which keeps the loop from spinning.
bool write_all(int fd, const char* data, size_t n) {
  for (size_t done = 0; done < n;) {
    const ssize_t w = ::write(fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// Unpacks the DOS bit fields: date 0x5A21 is year 45 + 1980, month 1, day 1, so 2025-01-01, and
// time 0x6000 is 12:00:00. Seconds are stored halved, so odd ones cannot occur.
struct timespec dos_time(uint32_t dos) {
  struct tm t {};
  const uint32_t date = dos >> 16, time = dos & 0xFFFF;
  t.tm_mday = static_cast<int>(date & 0x1F);
  t.tm_mon = static_cast<int>((date >> 5) & 0x0F) - 1;
  t.tm_year = static_cast<int>(((date >> 9) & 0x7F) + 80);
  t.tm_sec = static_cast<int>((time & 0x1F) * 2);
  t.tm_min = static_cast<int>((time >> 5) & 0x3F);
  t.tm_hour = static_cast<int>((time >> 11) & 0x1F);
  t.tm_isdst = -1;  // the archive keeps local time
  struct timespec ts {};
  ts.tv_sec = std::mktime(&t);
  return ts;
}

}  // namespace

CUnzipper::~CUnzipper() { CloseZip(); }

bool CUnzipper::Unzip(const std::string& archive, const std::string& output_folder, bool ignore_paths,
                      const UnzipProgress& progress, const std::atomic<bool>* cancel, uint64_t max_bytes) {
  CUnzipper z;
  if (!z.OpenZip(archive)) return false;
  const bool ok = z.UnzipTo(output_folder, ignore_paths, progress, cancel, max_bytes);
  z.CloseZip();
  return ok;
}

bool CUnzipper::OpenZip(const std::string& archive) {
  // An object may be used for several archives in turn; the earlier one is released first.
  CloseZip();
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(archive, ec);
  if (ec) return false;
  zip_ = unzOpen64(full.c_str());
  if (!zip_) return false;
  archive_fd_ = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
  // Both handles are needed. CloseZip also sets zip_ back to null, so the return below reports
  // this failure too.
  if (archive_fd_ < 0) CloseZip();
  return zip_ != nullptr;
}

// May be called at any time and more than once, since both members go back to their empty values.
void CUnzipper::CloseZip() {
  if (zip_) {
    unzCloseCurrentFile(handle(zip_));
    unzClose(handle(zip_));
    zip_ = nullptr;
  }
  if (archive_fd_ >= 0) ::close(archive_fd_);
  archive_fd_ = -1;
}

int CUnzipper::GetFileCount() {
  if (!zip_) return 0;
  unz_global_info64 info{};
  if (unzGetGlobalInfo64(handle(zip_), &info) != UNZ_OK) return 0;
  return static_cast<int>(info.number_entry);
}

bool CUnzipper::GotoFirstFile() { return zip_ && unzGoToFirstFile(handle(zip_)) == UNZ_OK; }

bool CUnzipper::GotoNextFile() { return zip_ && unzGoToNextFile(handle(zip_)) == UNZ_OK; }

bool CUnzipper::GetFileInfo(UzFileInfo& info) {
  if (!zip_) return false;
  unz_file_info64 raw{};
  // The first call only fetches the lengths, with which the buffers for the second call are sized.
  if (unzGetCurrentFileInfo64(handle(zip_), &raw, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  // A name longer than any path here is refused rather than cut.
  if (raw.size_filename == 0 || raw.size_filename >= 4096) return false;
  std::vector<char> name(raw.size_filename + 1, '\0');
  std::vector<char> comment(raw.size_file_comment + 1, '\0');
  std::vector<unsigned char> extra(raw.size_file_extra);
  if (unzGetCurrentFileInfo64(handle(zip_), &raw, name.data(), name.size(), extra.data(), extra.size(),
                              comment.data(), comment.size()) != UNZ_OK)
    return false;
  info = UzFileInfo{};
  info.file_name.assign(name.data(), raw.size_filename);
  // The system calls would end the name at an embedded zero byte, so the name checked and the name
  // created could differ.
  if (info.file_name.find('\0') != std::string::npos) return false;
  // Done before safe_parts sees the name, so that "..\x" is split into ".." and "x" and refused.
  for (char& c : info.file_name)
    if (c == '\\') c = '/';
  info.comment.assign(comment.data(), raw.size_file_comment);
  info.version = static_cast<uint32_t>(raw.version);
  info.version_needed = static_cast<uint32_t>(raw.version_needed);
  info.flags = static_cast<uint32_t>(raw.flag);
  info.compression_method = static_cast<uint32_t>(raw.compression_method);
  info.dos_date = static_cast<uint32_t>(raw.dosDate);
  info.crc = static_cast<uint32_t>(raw.crc);
  info.compressed_size = raw.compressed_size;
  info.uncompressed_size = raw.uncompressed_size;
  // Needs the two sizes already copied into info, as it replaces only those that hold the marker.
  if (!read_zip64_sizes(extra, info)) return false;
  info.internal_attributes = static_cast<uint32_t>(raw.internal_fa);
  info.external_attributes = static_cast<uint32_t>(raw.external_fa);
  // Archivers mark folders in different ways: the DOS directory bit 0x10, a Unix mode, or just a
  // trailing slash. Any one is enough; back() is valid because empty names were refused above.
  const bool unix_folder = (info.version >> 8) == 3 && S_ISDIR(info.external_attributes >> 16);
  info.folder = (info.external_attributes & 0x10) != 0 || unix_folder || info.file_name.back() == '/';
  return true;
}

// On failure or cancel, the entries written so far stay in the output folder; clearing them is
// left to the caller.
bool CUnzipper::UnzipTo(const std::string& output_folder, bool ignore_paths, const UnzipProgress& progress,
                        const std::atomic<bool>* cancel, uint64_t max_bytes) {
  if (!zip_) return false;
  const int n = GetFileCount();
  if (n <= 0 || !GotoFirstFile()) return false;
  // The stated sizes first: an archive that would unpack beyond the bound is
  // refused before anything is written.
  uint64_t total = 0;
  for (;;) {
    UzFileInfo info;
    if (!GetFileInfo(info)) return false;
    // Compared by subtraction so that huge stated sizes cannot overflow the sum. total never
    // exceeds max_bytes: with a bound of 100 and 70 used, 30 more passes and 31 is refused.
    if (info.uncompressed_size > max_bytes - total) return false;
    total += info.uncompressed_size;
    if (!GotoNextFile()) break;
  }
  CreateDirectoryTree(output_folder);
  // Opened without O_NOFOLLOW, so the output folder itself may be a link; the rule against links
  // starts below it.
  fd_guard root(::open(output_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return false;
  // The size pass left the position at the last entry.
  if (!GotoFirstFile()) return false;
  for (int i = 1;; ++i) {
    if (cancel && cancel->load()) return false;
    if (!UnzipFile(root.get(), ignore_paths)) return false;
    // Rounded down: three entries report 33, 66 and 100.
    if (progress) progress(static_cast<int>(static_cast<double>(i) * 100.0 / n));
    if (!GotoNextFile()) return true;
  }
}

bool CUnzipper::UnzipFile(int folder_fd, bool ignore_paths) {
  UzFileInfo info;
  if (!GetFileInfo(info)) return false;
  std::vector<std::string> parts;
  if (!safe_parts(info.file_name, parts)) return false;
  // With ignore_paths "a/b/c.txt" becomes "c.txt", but a folder entry still makes its whole path.
  if (!info.folder && ignore_paths) parts.erase(parts.begin(), parts.end() - 1);

  const size_t folders = info.folder ? parts.size() : parts.size() - 1;
  // A duplicate, because the loop closes each folder as it moves to the next; the caller's
  // descriptor must stay open for later entries.
  fd_guard current(::dup(folder_fd));
  for (size_t i = 0; i < folders; ++i) {
    current = open_folder(current.get(), parts[i]);
    if (current.get() < 0) return false;
  }
  if (info.folder) return true;

  // The file is private to the user while it is written and gets its final mode only afterwards.
  // An existing file is emptied and overwritten.
  fd_guard out(::openat(current.get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        0600));
  if (out.get() < 0) return false;
  if (!CopyEntryData(info, out.get())) return false;
  // Set after the data, since each write would renew the modification time. UTIME_OMIT leaves the
  // access time alone.
  const struct timespec times[2] = {{0, UTIME_OMIT}, dos_time(info.dos_date)};
  ::futimens(out.get(), times);
  ::fchmod(out.get(), entry_mode(info));
  return true;
}

bool CUnzipper::CopyEntryData(const UzFileInfo& info, int out) {
  // minizip finds where the data starts (after the local header); the data
  // itself is read here, with the sizes read above.
  if ((info.flags & 1) != 0) return false;  // encrypted
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) return false;
  // Opening the entry makes minizip read the local header, whose length can differ from the
  // central one; only then is the data offset known.
  if (unzOpenCurrentFile(handle(zip_)) != UNZ_OK) return false;
  const int64_t start = unzGetCurrentFileZStreamPos64(handle(zip_));
  unzCloseCurrentFile(handle(zip_));
  if (start <= 0) return false;

  z_stream z{};
  const bool deflated = info.compression_method == Z_DEFLATED;
  // Negative window bits select raw deflate, as ZIP entries carry no zlib header or trailer.
  if (deflated && inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
  std::vector<char> in(65536), buf(65536);
  uint64_t offset = static_cast<uint64_t>(start), left_in = info.compressed_size, written = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  // An empty stored entry is complete without a read. An empty deflated one still has a few stream
  // bytes, so a compressed size of 0 fails in the loop.
  bool ok = true, ended = !deflated && left_in == 0;
  if (!deflated && info.compressed_size != info.uncompressed_size) ok = false;
  while (ok && !ended) {
    if (left_in == 0) {
      ok = false;  // the stated data ended before the stream did
      break;
    }
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left_in, in.size()));
    const ssize_t got = ::pread(archive_fd_, in.data(), want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = false;
      break;
    }
    offset += static_cast<uint64_t>(got);
    left_in -= static_cast<uint64_t>(got);
    if (!deflated) {
      crc = crc32(crc, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(got));
      written += static_cast<uint64_t>(got);
      ok = write_all(out, in.data(), static_cast<size_t>(got));
      ended = left_in == 0;
      continue;
    }
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(got);
    bool full = false;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = static_cast<uInt>(buf.size());
      int rc = inflate(&z, Z_NO_FLUSH);
      // Occurs when the last output exactly filled the buffer and the extra round finds nothing
      // left to give; it is not an error in the data.
      if (rc == Z_BUF_ERROR && z.avail_in == 0) rc = Z_OK;  // wants the next piece
      if (rc != Z_OK && rc != Z_STREAM_END) {
        ok = false;
        break;
      }
      // written never exceeds the stated size, so the subtraction below cannot wrap.
      const size_t n = buf.size() - z.avail_out;
      // No entry gives more than it states: the bound holds whatever the data.
      if (n > info.uncompressed_size - written) {
        ok = false;
        break;
      }
      crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), static_cast<uInt>(n));
      written += n;
      ok = write_all(out, buf.data(), n);
      // A full buffer can mean that inflate still holds output although all input is used, so the
      // loop must go round once more.
      full = z.avail_out == 0;
      ended = rc == Z_STREAM_END;
    } while (ok && !ended && (z.avail_in > 0 || full));
  }
  if (deflated) inflateEnd(&z);
  return ok && ended && written == info.uncompressed_size && crc == info.crc;
}

}  // namespace updater
