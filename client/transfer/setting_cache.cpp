/*
 * Measures and empties a folder of cached files through the POSIX directory calls, and runs such a
 * job on a background thread whose totals come back as a window message. Cleaning lists the whole
 * tree first, then takes one snapshot of the files that processes hold open, and only then
 * unlinks, so listing and deleting never interleave. Paths arrive as UTF-16 and are narrowed to
 * UTF-8 for the system calls. The worker and its thread share one reference-counted block with the
 * stop flag, the lock and the done flag.
 */
#include "client/transfer/setting_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "platform/ui/message_queue.h"

namespace client {

namespace {

std::string narrow(const std::u16string& s) { return platform::utf16_to_utf8(s); }

// The size check keeps the root: "/a//" becomes "/a", but "//" stops at "/".
std::u16string without_slash(std::u16string s) {
  while (s.size() > 1 && s.back() == u'/') s.pop_back();
  return s;
}

// Device and inode together identify a file whatever path leads to it; an inode number alone can
// repeat on another device.
struct file_id {
  dev_t dev;
  ino_t ino;
  bool operator<(const file_id& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// Every file the user's processes hold open; processes that cannot be read
// are not this user's.
std::set<file_id> files_held_open() {
  std::set<file_id> out;
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::string fd_dir = std::string("/proc/") + e->d_name + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (!fds) continue;
    while (const dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      struct stat st {};
      // stat follows the descriptor's link to the open file itself, so the pair can match what
      // lstat reports for a regular file in collect. Sockets and pipes drop out here.
      if (::stat((fd_dir + "/" + f->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.insert({st.st_dev, st.st_ino});
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return out;
}

struct found_file {
  std::string path;
  uint64_t size;
  file_id id;
  // False for links, sockets and the like: they count with size 0 and are not looked up among the
  // open files.
  bool regular;
};

// Depth first, no link followed: a link is a file of its own (removed, not
// its target).
void collect(const std::string& folder, std::vector<found_file>& out, const std::atomic<bool>* stop) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> subfolders;
  while (const dirent* e = ::readdir(d)) {
    if (stop && stop->load()) break;
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      subfolders.push_back(path);
    } else {
      const bool regular = S_ISREG(st.st_mode);
      out.push_back({path, regular ? static_cast<uint64_t>(st.st_size) : 0, {st.st_dev, st.st_ino}, regular});
    }
  }
  ::closedir(d);
  // Recursion starts after closedir, so one directory handle is open at a time, however deep the
  // tree.
  for (const std::string& sub : subfolders) collect(sub, out, stop);
}

}  // namespace

std::u16string FileCacheOf(const std::u16string& cache_folder) {
  std::u16string f = cache_folder;
  if (f.empty() || f.back() != u'/') f += u'/';
  return f + FILE_CACHE_NAME;
}

cache_totals CountCacheFiles(const std::u16string& folder) {
  cache_totals t;
  const std::string dir = narrow(without_slash(folder));
  DIR* d = ::opendir(dir.c_str());
  if (!d) return t;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::lstat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ++t.count;
    t.bytes += static_cast<uint64_t>(st.st_size);
  }
  ::closedir(d);
  return t;
}

cache_totals CleanCacheFolder(const std::u16string& folder, const std::set<std::string>& spared,
                              const std::atomic<bool>* stop) {
  std::vector<found_file> files;
  collect(narrow(without_slash(folder)), files, stop);
  const std::set<file_id> open = files_held_open();
  cache_totals left;
  for (const found_file& f : files) {
    // The flag is read again for each file: once it is set, the rest of the list is kept and
    // counted instead of the loop ending.
    const bool keep = (stop && stop->load()) || spared.count(f.path) || (f.regular && open.count(f.id));
    if (keep || ::unlink(f.path.c_str()) != 0) {
      ++left.count;
      left.bytes += f.size;
    }
  }
  return left;
}

std::vector<std::string> KeptCopies(const std::u16string& folder, const std::set<std::string>& spared) {
  std::vector<found_file> files;
  collect(narrow(without_slash(folder)), files, nullptr);
  const std::set<file_id> open = files_held_open();
  std::vector<std::string> out;
  for (const found_file& f : files)
    if (spared.count(f.path) || (f.regular && open.count(f.id))) out.push_back(f.path);
  return out;
}

bool IsSameOrInside(const std::u16string& child, const std::u16string& parent) {
  const std::u16string c = without_slash(child);
  const std::u16string p = without_slash(parent);
  if (p.empty() || c.size() < p.size() || c.compare(0, p.size(), p) != 0) return false;
  // "/a/b" lies in "/a" because c[2] is "/", while "/ab" does not. Root needs its own case, since
  // its slash is already part of the prefix.
  return c.size() == p.size() || p == u"/" || c[p.size()] == u'/';
}

// ---- the worker ------------------------------------------------------------------------------

struct cache_worker::shared_state {
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable ended;
  // Guarded by lock, so a waiter in Stop cannot miss the change.
  bool done = false;
};

void cache_worker::Start(job work, ui::HWND target, UINT msg) {
  // Leaves thread_ joined or detached; assigning to a joinable std::thread would terminate the
  // program.
  Stop(kJoinLimitMs);
  auto state = std::make_shared<shared_state>();
  state_ = state;
  thread_ = std::thread([state, work = std::move(work), target, msg] {
    const cache_totals t = work(state->stop);
    // The window may be gone: the post checks the handle.
    if (!state->stop) {
      // Sent before done is set, so Running may still answer true while the window handles this
      // message.
      ui::post_message(target, msg, static_cast<ui::WPARAM>(t.count), static_cast<ui::LPARAM>(t.bytes));
    }
    std::lock_guard<std::mutex> g(state->lock);
    state->done = true;
    state->ended.notify_all();
  });
}

bool cache_worker::Running() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> g(state_->lock);
  return !state_->done;
}

void cache_worker::Stop(uint32_t limit_ms) {
  if (!thread_.joinable()) return;
  state_->stop = true;
  bool done;
  {
    std::unique_lock<std::mutex> g(state_->lock);
    // Returns at once if the job has already ended; after a timeout it gives the value of done at
    // that moment.
    done = state_->ended.wait_for(g, std::chrono::milliseconds(limit_ms), [&] { return state_->done; });
  }
  if (done) {
    thread_.join();
  } else {
    // The thread's lambda holds its own reference to the state, so the reset below does not free
    // it under a late job.
    thread_.detach();
  }
  state_.reset();
}

}  // namespace client
