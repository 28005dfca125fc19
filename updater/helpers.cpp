/*
 * Does an updater's groundwork on POSIX calls and std::filesystem: copying and removing trees,
 * checking a package hash, folding versions, and ending running programs. Both tree copies first
 * gather relative paths, then pass them through one filter and a single-file copy that swaps each
 * file in by rename. Both kill functions choose from the same list of the installation's processes
 * and share one routine that asks, waits and kills. RecordUpdateFiles appends to the record that
 * SuiteEntries reads back, and both hold its paths to the same test of staying inside the install
 * folder.
 */
#include "updater/helpers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "framework/hash.h"
#include "framework/string_util.h"
#include "platform/install_config.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/program_info.h"
#include "platform/special_folders.h"
#include "updater/update_batch.h"

namespace updater {

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Works by byte range, not by locale, so the bytes of a multi-byte UTF-8 character are never
// altered.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_no_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// The result views the caller's text and must not outlive it. A path made only of separators, such
// as "/", becomes empty, which callers have to allow for.
std::string_view without_trailing_separators(std::string_view path) {
  while (!path.empty() && is_separator(path.back())) path.remove_suffix(1);
  return path;
}

}  // namespace

std::string LowerAscii(std::string text) {
  for (char& c : text) c = lower(c);
  return text;
}

std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string TrimText(std::string_view text, std::string_view blanks) {
  const size_t b = text.find_first_not_of(blanks);
  // Once one non-blank is known to exist, the search from the end below cannot fail. For " ab " b
  // is 1 and the last is 2, so two characters are kept.
  if (b == std::string_view::npos) return {};
  return std::string(text.substr(b, text.find_last_not_of(blanks) - b + 1));
}

int32_t LeadingInt(std::string_view s) {
  // The strict parser's value is the reading wanted here; its verdict is not.
  int32_t v = 0;
  framework::parse_int32(s.data(), s.data() + s.size(), v);
  return v;
}

namespace {

std::string with_slash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// A path made absolute with its existing links resolved, for containment tests.
std::string resolved(const std::string& path) {
  std::error_code ec;
  // Only the part of the path that exists has its links resolved; the rest is appended as text, so
  // a path not yet made can be tested too. An error gives "", which PathWithin takes as not
  // contained.
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return {};
  return p.lexically_normal().string();
}

bool is_updater_program(std::string_view name) {
  return equal_no_case(name, platform::native_module_name(UPDATER_PROGRAM));
}

// Processes of the installation that may be ended: in the install folder,
// outside its work folders, not this process and not an updater.
std::vector<platform::process_entry> installed_processes(const std::string& install_folder) {
  std::vector<platform::process_entry> out;
  const std::string folder = resolved(install_folder);
  // With "/" as the folder every process of the system would count as part of the installation, so
  // neither it nor an unresolved folder yields any.
  if (folder.empty() || folder == "/") return out;
  const pid_t self = ::getpid();
  for (auto& p : platform::list_processes()) {
    // A process without a known program path cannot be placed in a folder, so it is left alone.
    if (p.pid == self || p.exe.empty() || is_updater_program(p.name)) continue;
    if (!PathWithin(p.exe, folder) || PathWithin(p.exe, folder + "/" + UNPACK_FOLDER) ||
        PathWithin(p.exe, folder + "/" + BACKUP_FOLDER))
      continue;
    out.push_back(std::move(p));
  }
  return out;
}

// The limit is one deadline shared by the whole list, not a time for each process. It polls every
// 10 ms and returns early once all are gone.
void wait_gone(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (pid_t pid : pids)
    while (platform::process_running(pid) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Asks each process to close (SIGTERM: the client leaves in order and closes
// its stores), gives them `grace` together, then kills those still running.
// The processes that were asked.
std::vector<pid_t> close_processes(const std::vector<pid_t>& pids, std::chrono::milliseconds grace) {
  std::vector<pid_t> asked;
  // kill() gives 0 and negative numbers a wider meaning (a process group, or every process it may
  // signal), so only positive ids reach it. Processes that could not be signalled are dropped from
  // the later steps.
  for (pid_t pid : pids)
    if (pid > 0 && ::kill(pid, SIGTERM) == 0) asked.push_back(pid);
  wait_gone(asked, grace);
  std::vector<pid_t> killed;
  for (pid_t pid : asked)
    if (platform::process_running(pid) && platform::terminate_process(pid)) killed.push_back(pid);
  wait_gone(killed, std::chrono::milliseconds(1000));
  // KillProcessByName reads an empty result as "nothing was signalled" and moves on to its next
  // match.
  return asked;
}

}  // namespace

std::string GetModuleDir() { return with_slash(platform::install_folder()); }

std::string GetUpdaterTempDir() {
  std::string base = platform::special_folder_path(platform::special_folder::temp, true);
  // Without a temporary folder for the user, the work goes to "temp" in the install folder.
  if (base.empty()) base = GetModuleDir() + "temp";
  const std::string folder = base + "/nimbo/";
  CreateDirectoryTree(folder);
  return folder;
}

std::string GetDirOfPath(std::string_view path) {
  // Trailing separators go first so that a folder path gives its parent: "/opt/nimbo/" gives
  // "/opt/", not itself.
  path = without_trailing_separators(path);
  const size_t pos = path.find_last_of("/\\");
  if (pos == std::string_view::npos) return std::string(path);
  return std::string(path.substr(0, pos + 1));
}

std::string GetNameOfPath(std::string_view path) {
  path = without_trailing_separators(path);
  const size_t pos = path.find_last_of("/\\");
  if (pos == std::string_view::npos) return std::string(path);
  return TrimText(path.substr(pos + 1), LINE_BLANKS);
}

bool FileExists(const std::string& path) {
  // lstat on "link/" would follow the link, so the trailing separator is removed to examine the
  // link itself.
  std::string_view p = without_trailing_separators(path);
  // A path such as "/" was stripped to nothing; the text as given is tested instead.
  if (p.empty()) p = path;
  struct stat st {};
  return !p.empty() && ::lstat(std::string(p).c_str(), &st) == 0;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool IsDotOrDotDot(std::string_view name) { return name == "." || name == ".."; }

void CreateDirectoryTree(const std::string& path) {
  std::error_code ec;
  fs::create_directories(fs::path(std::string(without_trailing_separators(path))), ec);
}

bool DeleteDirectoryTree(const std::string& folder) {
  const std::string f(without_trailing_separators(folder));
  struct stat st {};
  // A link to a folder is not a directory to lstat, so it is refused here and its target stays
  // untouched. This depends on the trailing separators having been removed above.
  if (f.empty() || ::lstat(f.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::error_code ec;
  fs::remove_all(f, ec);
  // The second lstat confirms that the folder itself is gone, beyond the absence of an error.
  return !ec && ::lstat(f.c_str(), &st) != 0;
}

bool CopyFileReplacing(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return false;
  struct stat st {};
  // The open descriptor is examined rather than the path, so the type, mode and time belong to the
  // very file being read.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  const fs::path target(to);
  // The temporary file lies in the target's own folder because rename cannot cross file systems.
  std::string tmp = (target.parent_path() / ".~nimbo-copy-XXXXXX").string();
  // mkostemp replaces the X characters in place, so afterwards tmp holds the real name that the
  // rename and the cleanup need.
  const int out = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    // write may take fewer bytes than offered: if 40000 of 65536 are taken, the next turn offers
    // the remaining 25536 from offset 40000.
    for (ssize_t done = 0; done < n && ok;) {
      const ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      else done += w;
    }
    if (!ok) break;
  }
  // UTIME_OMIT leaves the access time as it is. The modification time is set after the last write,
  // since a later write would change it again.
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  // The mask keeps the nine read, write and execute bits and drops set-user-id, set-group-id and
  // sticky.
  ok = ok && ::fchmod(out, st.st_mode & 0777) == 0;
  ok = ok && ::futimens(out, times) == 0;
  // close stands before the && so that it runs even after a failure; its own error also fails the
  // copy.
  ok = ::close(out) == 0 && ok;
  ::close(in);
  // The target changes only here, with the content complete, so a failure at any earlier step
  // leaves the old file in place.
  ok = ok && ::rename(tmp.c_str(), to.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

namespace {

// Files an installation copy leaves out: the work entries at the top, the
// updater's own program file and everything below a "log" folder.
bool copied(const fs::path& rel) {
  const std::string text = rel.string();
  // The first path component; a name without "/" is taken whole, as find then gives npos.
  const std::string top = text.substr(0, text.find('/'));
  if (top == UNPACK_FOLDER || top == BACKUP_FOLDER || top == PACKAGE_FILE) return false;
  if (is_updater_program(rel.filename().string())) return false;
  // The added "/" lets a "log" folder at the top match as well: "log/a.txt" is left out, while
  // "catalog/a.txt" and a plain file named "log" are copied.
  return ("/" + text).find("/log/") == std::string::npos;
}

// The files below `folder` (not following links) as paths relative to `base`.
void list_files(const fs::path& base, const fs::path& folder, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(base);
    // Work entries are pruned only when the walk starts at the base, where depth 0 is the
    // installation's top level. In a walk of a listed subfolder, equal names lower down are
    // ordinary files.
    if (it.depth() == 0 && base == folder) {
      const std::string top = rel.string();
      if (top == UNPACK_FOLDER || top == BACKUP_FOLDER || top == PACKAGE_FILE) {
        it.disable_recursion_pending();
        continue;
      }
    }
    // The link itself is examined, so a link to a folder is listed as one entry and later copied
    // as a link.
    const fs::file_status st = it->symlink_status(ec);
    if (ec) break;
    if (!fs::is_directory(st)) out.push_back(rel);
  }
}

void copy_files(const fs::path& from, const fs::path& to, const std::vector<fs::path>& files) {
  std::error_code ec;
  for (const fs::path& rel : files) {
    if (!copied(rel)) continue;
    const fs::path src = from / rel;
    const fs::path dst = to / rel;
    fs::create_directories(dst.parent_path(), ec);
    if (fs::is_symlink(fs::symlink_status(src, ec))) {
      const fs::path link = fs::read_symlink(src, ec);
      // The old entry is removed only after the link has been read, so an unreadable link costs
      // the target nothing.
      if (ec) continue;
      // create_symlink fails on an existing name, so the old entry must go first. A folder that is
      // not empty survives this remove, and the link is then not made.
      fs::remove(dst, ec);
      fs::create_symlink(link, dst, ec);
    } else {
      CopyFileReplacing(src.string(), dst.string());
    }
  }
}

}  // namespace

void CopyFolderTree(const std::string& source, const std::string& target) {
  const fs::path from(std::string(without_trailing_separators(source)));
  const fs::path to(std::string(without_trailing_separators(target)));
  // The list is taken whole first: the target may lie inside the source.
  std::vector<fs::path> files;
  list_files(from, from, files);
  copy_files(from, to, files);
}

void CopyListedFiles(const std::string& source, const std::string& target, const std::vector<std::string>& files) {
  const fs::path from(std::string(without_trailing_separators(source)));
  const fs::path to(std::string(without_trailing_separators(target)));
  std::vector<fs::path> list;
  std::error_code ec;
  for (const std::string& name : files) {
    const fs::path rel = fs::path(name).lexically_normal();
    // Normalizing first exposes hidden climbs: "a/../../b" becomes "../b" and is dropped, while
    // "a/../b" becomes "b" and is kept.
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..") continue;
    const fs::file_status st = fs::symlink_status(from / rel, ec);
    if (fs::is_directory(st)) list_files(from, from / rel, list);
    else if (fs::exists(st)) list.push_back(rel);
  }
  // A file listed by name and again through its folder is copied once. unique drops only
  // neighbouring equals, hence the sort.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  copy_files(from, to, list);
}

std::string GetFileVersionText(const std::string& path) {
  platform::product_version v;
  if (!platform::file_version(path, v)) return {};
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build) + "." +
         std::to_string(v.revision);
}

std::string FileMd5(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  framework::md5_hasher md5;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error gives "" rather than the digest of the part read so far.
    if (n < 0) {
      ::close(fd);
      return {};
    }
    if (n == 0) break;
    md5.update(buf, static_cast<uint32_t>(n));
  }
  ::close(fd);
  uint8_t digest[framework::md5_hasher::DIGEST_SIZE];
  md5.final(digest);
  return framework::bytes_to_hex(digest, sizeof digest);
}

bool CheckPackageHash(const std::string& path, const std::string& expected) {
  const std::string md5 = FileMd5(path);
  // The emptiness test matters when both are empty: an unreadable file would otherwise equal an
  // empty expectation.
  return !md5.empty() && equal_no_case(md5, expected);
}

std::vector<std::string> SplitText(std::string_view text, std::string_view separator, bool skip_empty) {
  std::vector<std::string> out;
  // An empty separator would be found at every position without advancing, so the text is returned
  // as a single piece.
  if (separator.empty()) {
    if (!text.empty()) out.emplace_back(text);
    return out;
  }
  size_t start = 0;
  for (;;) {
    const size_t pos = text.find(separator, start);
    if (pos == std::string_view::npos) {
      // With ".", "a..b." gives "a", "", "b", or "a", "b" when empty pieces are skipped; nothing
      // follows the last separator, so no piece is added for it.
      if (start < text.size()) out.emplace_back(text.substr(start));
      return out;
    }
    if (pos > start || !skip_empty) out.emplace_back(text.substr(start, pos - start));
    start = pos + separator.size();
  }
}

uint32_t FoldVersion(std::string_view text) {
  // Empty pieces are kept so that later numbers hold their place: "1..3" folds to 1000300.
  std::vector<std::string> parts = SplitText(text, ".", false);
  while (parts.size() < 4) parts.emplace_back("0");
  uint32_t n = 0;
  for (size_t i = 0; i < 4; ++i) n = n * 100u + static_cast<uint32_t>(LeadingInt(parts[i]));
  return n;
}

bool WriteTextFile(const std::string& path, std::string_view text, bool append) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // A failing close counts as a failed write. After any failure the bytes already written stay in
  // the file.
  return ::close(fd) == 0;
}

bool PathWithin(const std::string& path, const std::string& folder) {
  const std::string p = resolved(path);
  const std::string f = resolved(folder);
  if (p.empty() || f.empty()) return false;
  if (p == f) return true;
  // The character after the prefix must be a separator, or "/opt/nimbo2/a" would count as inside
  // "/opt/nimbo". Only a folder that itself ends in "/", such as the root, needs no such check.
  return p.size() > f.size() && p.compare(0, f.size(), f) == 0 && (f.back() == '/' || p[f.size()] == '/');
}

bool KillProcessByName(const std::string& name, const std::string& install_folder,
                       std::chrono::milliseconds grace) {
  const std::string file = platform::native_module_name(name);
  for (const auto& p : installed_processes(install_folder)) {
    if (!equal_no_case(p.name, file)) continue;
    // A match that could not be signalled, perhaps because it has just ended, does not stop the
    // search.
    if (close_processes({p.pid}, grace).empty()) continue;
    return true;
  }
  return false;
}

std::vector<std::string> InstallationPrograms() { return {platform::native_module_name(CLIENT_PROGRAM)}; }

std::vector<std::string> InstallationFiles() {
  std::vector<std::string> out = InstallationPrograms();
  // The file names as installed (the updater's is "Updater").
  for (const char* name : {"Updater.exe", "unsetup.exe", "libnimbo_platform.so", "Nimbo_dl_stat.dll", "kdm.dll",
                           "kframe.dll", "NimboLogic.dll", "nimbo_install.ini", "default", "default@2x"})
    out.push_back(platform::native_module_name(name));
  return out;
}

namespace {

// A relative path that stays inside the folder it is taken against.
bool is_inner_path(const std::string& text) {
  const fs::path rel = fs::path(text).lexically_normal();
  // The first component is compared whole, so "..a" passes while "../a" does not. A text that
  // reduces to ".", such as "a/..", is refused because it would stand for the whole folder.
  return !text.empty() && !rel.empty() && rel.is_relative() && *rel.begin() != ".." && rel != ".";
}

std::vector<std::string> read_update_record(const std::string& install_folder) {
  std::vector<std::string> out;
  std::error_code ec;
  const fs::path record = fs::path(install_folder) / UPDATE_FILES_RECORD;
  // A missing record, or a link in its place, reads as an empty one.
  if (!fs::is_regular_file(fs::symlink_status(record, ec))) return out;
  std::ifstream in(record);
  // Lines are tested again on reading, so an altered record cannot bring a path outside the
  // install folder into SuiteEntries.
  for (std::string line; std::getline(in, line);)
    if (is_inner_path(line)) out.push_back(fs::path(line).lexically_normal().string());
  return out;
}

}  // namespace

void RecordUpdateFiles(const std::string& install_folder, const std::vector<std::string>& files) {
  std::vector<std::string> known = read_update_record(install_folder);
  std::string added;
  for (const std::string& f : files) {
    // The record holds one path a line, so a name with a line break would read back as two
    // entries.
    if (!is_inner_path(f) || f.find('\n') != std::string::npos) continue;
    const std::string rel = fs::path(f).lexically_normal().string();
    // Comparison is on the normalized text, so "a//b" and "a/b" make one entry. Adding to known
    // also catches repeats within this call.
    if (std::find(known.begin(), known.end(), rel) != known.end()) continue;
    known.push_back(rel);
    added += rel + "\n";
  }
  // New lines are appended in one go and earlier ones are not rewritten; with nothing new, no file
  // is created.
  if (!added.empty()) WriteTextFile((fs::path(install_folder) / UPDATE_FILES_RECORD).string(), added, true);
}

std::vector<std::string> SuiteEntries(const std::string& install_folder) {
  std::vector<std::string> out = InstallationFiles();
  for (std::string& f : read_update_record(install_folder)) out.push_back(std::move(f));
  // What the programs make beside themselves.
  for (const char* name : {"Log", "Crash", "Temp", "temp", "report", "UpdateExeVer_flax.ini", "nimbo_config.dat",
                           "nimbo_config.dat.bad", "NimboOruCache", "云帆下载测试1.txt", "云帆下载测试2.txt",
                           "云帆上传测试1.txt", "云帆上传测试2.txt"})
    out.emplace_back(name);
  for (const char* name : {PACKAGE_FILE, UNPACK_FOLDER, BACKUP_FOLDER, MANIFEST_COPY, BATCH_FILE,
                           UPDATE_FILES_RECORD, UNINSTALL_LOG})
    out.emplace_back(name);
  return out;
}

void KillInstalledPrograms(const std::string& install_folder, const std::vector<std::string>& programs,
                           std::chrono::milliseconds grace) {
  const std::string folder = resolved(install_folder);
  std::vector<pid_t> ended;
  for (const auto& p : installed_processes(install_folder)) {
    bool named = false;
    for (const std::string& name : programs) {
      const fs::path rel = fs::path(name).lexically_normal();
      // PathWithin is also true for the path itself, so one test serves both a program's own path
      // and a folder standing for all below it.
      if (!rel.empty() && !rel.is_absolute() && *rel.begin() != ".." && PathWithin(p.exe, folder + "/" + rel.string()))
        named = true;
    }
    if (named) ended.push_back(p.pid);
  }
  // All are passed together so that they share one grace period; one call for each could wait that
  // long every time.
  close_processes(ended, grace);
}

}  // namespace updater
