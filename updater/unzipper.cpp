#include "updater/unzipper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <vector>

#include "updater/helpers.h"

namespace updater {

namespace {

unzFile handle(void* p) { return static_cast<unzFile>(p); }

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
    if (parts.empty() && part.size() >= 2 && part[1] == ':' &&
        ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z')))
      return false;
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = end + 1;
  }
  return !parts.empty();
}

// One folder below `parent`, made when missing; a link in its place is
// refused rather than followed.
fd_guard open_folder(int parent, const std::string& name) {
  if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return fd_guard(-1);
  return fd_guard(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Permission bits only: Unix modes from archives made on Unix, else the DOS
// read-only bit.
mode_t entry_mode(const UzFileInfo& info) {
  const uint32_t host = info.version >> 8;
  const uint32_t unix_mode = info.external_attributes >> 16;
  if (host == 3 && unix_mode != 0) return static_cast<mode_t>(unix_mode & 0777);
  return (info.external_attributes & 0x01) ? 0444 : 0644;
}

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
                      const UnzipProgress& progress, const std::atomic<bool>* cancel) {
  CUnzipper z;
  if (!z.OpenZip(archive)) return false;
  const bool ok = z.UnzipTo(output_folder, ignore_paths, progress, cancel);
  z.CloseZip();
  return ok;
}

bool CUnzipper::OpenZip(const std::string& archive) {
  CloseZip();
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(archive, ec);
  if (ec) return false;
  zip_ = unzOpen64(full.c_str());
  return zip_ != nullptr;
}

void CUnzipper::CloseZip() {
  if (zip_) {
    unzCloseCurrentFile(handle(zip_));
    unzClose(handle(zip_));
    zip_ = nullptr;
  }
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
  if (unzGetCurrentFileInfo64(handle(zip_), &raw, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
  // A name longer than any path here is refused rather than cut.
  if (raw.size_filename == 0 || raw.size_filename >= 4096) return false;
  std::vector<char> name(raw.size_filename + 1, '\0');
  std::vector<char> comment(raw.size_file_comment + 1, '\0');
  if (unzGetCurrentFileInfo64(handle(zip_), &raw, name.data(), name.size(), nullptr, 0, comment.data(),
                              comment.size()) != UNZ_OK)
    return false;
  info = UzFileInfo{};
  info.file_name.assign(name.data(), raw.size_filename);
  if (info.file_name.find('\0') != std::string::npos) return false;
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
  info.internal_attributes = static_cast<uint32_t>(raw.internal_fa);
  info.external_attributes = static_cast<uint32_t>(raw.external_fa);
  const bool unix_folder = (info.version >> 8) == 3 && S_ISDIR(info.external_attributes >> 16);
  info.folder = (info.external_attributes & 0x10) != 0 || unix_folder || info.file_name.back() == '/';
  return true;
}

bool CUnzipper::UnzipTo(const std::string& output_folder, bool ignore_paths, const UnzipProgress& progress,
                        const std::atomic<bool>* cancel) {
  if (!zip_) return false;
  CreateDirectoryTree(output_folder);
  fd_guard root(::open(output_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) return false;
  const int n = GetFileCount();
  if (n <= 0 || !GotoFirstFile()) return false;
  for (int i = 1;; ++i) {
    if (cancel && cancel->load()) return false;
    if (!UnzipFile(root.get(), ignore_paths)) return false;
    if (progress) progress(static_cast<int>(static_cast<double>(i) * 100.0 / n));
    if (!GotoNextFile()) return true;
  }
}

bool CUnzipper::UnzipFile(int folder_fd, bool ignore_paths) {
  UzFileInfo info;
  if (!GetFileInfo(info)) return false;
  std::vector<std::string> parts;
  if (!safe_parts(info.file_name, parts)) return false;
  if (!info.folder && ignore_paths) parts.erase(parts.begin(), parts.end() - 1);

  const size_t folders = info.folder ? parts.size() : parts.size() - 1;
  fd_guard current(::dup(folder_fd));
  for (size_t i = 0; i < folders; ++i) {
    current = open_folder(current.get(), parts[i]);
    if (current.get() < 0) return false;
  }
  if (info.folder) return true;

  fd_guard out(::openat(current.get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        0600));
  if (out.get() < 0) return false;
  if (unzOpenCurrentFile(handle(zip_)) != UNZ_OK) return false;
  bool ok = true;
  char buf[16384];
  for (;;) {
    const int n = unzReadCurrentFile(handle(zip_), buf, sizeof buf);
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (int done = 0; done < n && ok;) {
      const ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += static_cast<int>(w);
    }
    if (!ok) break;
  }
  // The close checks the entry's CRC once all of it was read.
  if (unzCloseCurrentFile(handle(zip_)) != UNZ_OK) ok = false;
  if (!ok) return false;
  const struct timespec times[2] = {{0, UTIME_OMIT}, dos_time(info.dos_date)};
  ::futimens(out.get(), times);
  ::fchmod(out.get(), entry_mode(info));
  return true;
}

}  // namespace updater
