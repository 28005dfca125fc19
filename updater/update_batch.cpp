/*
 * Writes the texts of the small batch files that finish an update, and carries such a file out
 * without a shell. RunHiddenAndExit starts this same program again with the batch switch and ends
 * the current process; RunUpdateBatch is the interpreter for the lines. It matches each line
 * against four fixed forms, acts on the current folder, and goes on after a line that fails,
 * remembering only that one did.
 */
#include "updater/update_batch.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "platform/module.h"
#include "platform/positional_writer.h"
#include "platform/process.h"
#include "platform/program_info.h"
#include "updater/helpers.h"

namespace updater {

namespace {

bool plain_name(const std::string& name) {
  return !name.empty() && !IsDotOrDotDot(name) && name.find_first_of("/\\") == std::string::npos;
}

// The file of the current folder that a name of the batch stands for: the
// mapped name, or the entry that matches it without regard to case.
std::string find_entry(const std::string& name) {
  // The exact name wins; the folder is searched only when it is missing. lstat also finds a link
  // whose target is gone. An empty result means no match.
  const std::string mapped = platform::native_module_name(name);
  struct stat st {};
  if (::lstat(mapped.c_str(), &st) == 0) return mapped;
  std::string found;
  if (DIR* dir = ::opendir(".")) {
    while (const dirent* e = ::readdir(dir))
      if (LowerAscii(e->d_name) == LowerAscii(mapped)) {
        found = e->d_name;
        break;
      }
    ::closedir(dir);
  }
  return found;
}

// The offset lets "rd" take the rest of the line as it was written, blanks included.
struct word {
  std::string text;
  size_t offset = 0;
};

std::vector<word> words(const std::string& line) {
  std::vector<word> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
    out.push_back({line.substr(i, j - i), i});
    i = j;
  }
  return out;
}

}  // namespace

// The order matters: "ren" does not replace a file, so the old program must be deleted first. The
// batch removes itself last.
std::string SelfUpdateBatchText() {
  return "ping 127.0.0.1 -n 2 > nul\r\n"
         "del updater.exe\r\n"
         "ren update.exe_ updater.exe\r\n"
         "del ~update.bat\r\n";
}

std::string OldFolderBatchText(const std::string& old_folder) {
  return "ping 127.0.0.1 -n 2 > nul\r\n"
         "rd /s /q " +
         old_folder +
         "\r\n"
         "del ~update.bat\r\n";
}

// The whole text is in memory and the file closed before the first line runs, so the batch can
// delete its own file.
int RunUpdateBatch(const std::string& batch_file, const std::string& own_folder) {
  FILE* f = std::fopen(batch_file.c_str(), "rb");
  if (!f) return 1;
  std::string text;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && text.size() < 65536) text.append(buf, n);
  std::fclose(f);

  int result = 0;
  std::map<std::string, std::string> deleted;  // lower-case mapped name -> spelling on disk
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<word> ws = words(line);
    if (ws.empty()) continue;
    std::vector<std::string> w;
    for (const auto& x : ws) w.push_back(x.text);
    const std::string verb = LowerAscii(w[0]);
    bool ok = false;
    if (verb == "ping" && w.size() == 6 && w[1] == "127.0.0.1" && LowerAscii(w[2]) == "-n" && w[4] == ">" &&
        LowerAscii(w[5]) == "nul") {
      const int32_t count = LeadingInt(w[3]);
      // As with the real ping, n tries take n - 1 seconds: 2 waits one second, and 1 is valid but
      // waits not at all.
      if (count > 1 && count <= 60) std::this_thread::sleep_for(std::chrono::seconds(count - 1));
      ok = count >= 1 && count <= 60;
    } else if (verb == "del" && w.size() == 2 && plain_name(w[1])) {
      const std::string entry = find_entry(w[1]);
      struct stat st {};
      // lstat looks at the entry itself, so a link is removed and not its target; folders are
      // refused.
      ok = !entry.empty() && ::lstat(entry.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::unlink(entry.c_str()) == 0;
      // Kept for a later "ren": if the deleted file was spelled "Updater" on disk, a new name
      // "updater" takes that spelling.
      if (ok) deleted[LowerAscii(platform::native_module_name(w[1]))] = entry;
    } else if (verb == "ren" && w.size() == 3 && plain_name(w[1]) && plain_name(w[2])) {
      const std::string from = find_entry(w[1]);
      std::string to = platform::native_module_name(w[2]);
      const auto was = deleted.find(LowerAscii(to));
      if (was != deleted.end()) to = was->second;
      ok = !from.empty() && platform::rename_no_replace(from, to) == 0;
    } else if (verb == "rd" && w.size() >= 4 && LowerAscii(w[1]) == "/s" && LowerAscii(w[2]) == "/q") {
      // The folder is the rest of the line (it may hold blanks). Only the
      // runner's own (old) folder, never a folder that holds it.
      std::string folder = line.substr(ws[3].offset);
      while (!folder.empty() && (folder.back() == ' ' || folder.back() == '\t')) folder.pop_back();
      std::error_code ec;
      const auto target = std::filesystem::weakly_canonical(folder, ec);
      const auto own = std::filesystem::weakly_canonical(own_folder, ec);
      // Both paths are resolved first, so links and ".." do not affect the comparison. A target
      // that cannot be resolved is empty and so never equals a non-empty own folder.
      ok = !ec && !own.empty() && own != "/" && target == own && DeleteDirectoryTree(target.string());
    }
    if (!ok) result = 1;
  }
  return result;
}

bool RunHiddenAndExit(const std::string& batch_file, const std::string& working_folder) {
  const std::string self = platform::program_path();
  if (self.empty()) return false;
  auto child = platform::child_process::spawn({self, RUN_BATCH_SWITCH, batch_file}, working_folder);
  if (!child) return false;
  child->detach();
  // _exit skips the usual flushing of stdio buffers, so it is done here by hand.
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace updater
