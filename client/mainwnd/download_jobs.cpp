// The pool of folder-download jobs, the folder walk and the local names of
// downloads.
#include "client/mainwnd/download_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "client/app/app_log.h"
#include "client/app/reply_table.h"
#include "client/base/cloud_path.h"
#include "client/mainwnd/main_wnd.h"
#include "client/transfer/record_wnd.h"
#include "client/transfer/task_record.h"
#include "platform/text.h"
#include "platform/ui/message_queue.h"

namespace client {

namespace {

// Applies to one folder's listing, not to the whole walk.
constexpr uint32_t kWalkListingLimitMs = 30000;
// The status a stopped job's listing wait is woken with.
constexpr int32_t kStoppedListing = -1;

std::string narrow(const std::u16string& s) { return platform::utf16_to_utf8(s); }

bool exists_no_follow(const std::u16string& path) {
  // `lstat` looks at a link itself, so a link whose target is gone still counts as a taken name.
  struct stat st {};
  return lstat(narrow(path).c_str(), &st) == 0;
}

bool same_no_case(const std::u16string& a, const std::u16string& b) { return EqualNoCase(a, b); }

// "a\b" lies below "a" (ignoring case).
bool below_or_same(const std::u16string& path, const std::u16string& folder) {
  if (same_no_case(path, folder)) return true;
  return path.size() > folder.size() && path[folder.size()] == u'\\' &&
         same_no_case(path.substr(0, folder.size()), folder);
}

}  // namespace

// ---- local names ----------------------------------------------------------------------------------

std::u16string NumberedLocalPath(const std::u16string& local_path, int k) {
  // The number goes before the last extension: "/d/x.tar.gz" with 2 becomes "/d/x.tar(2).gz". A
  // dot in a folder's name does not count, so "/d/a.b/readme" with 1 becomes "/d/a.b/readme(1)".
  const size_t slash = local_path.rfind(u'/');
  const size_t name_at = slash == std::u16string::npos ? 0 : slash + 1;
  // The extension is the last component's only.
  size_t dot = local_path.rfind(u'.');
  if (dot != std::u16string::npos && dot < name_at) dot = std::u16string::npos;
  const std::u16string base = dot == std::u16string::npos ? local_path : local_path.substr(0, dot);
  const std::u16string ext = dot == std::u16string::npos ? std::u16string() : local_path.substr(dot);
  char number[16];
  std::snprintf(number, sizeof number, "(%d)", k);
  return base + platform::utf8_to_utf16(number) + ext;
}

// Looks at the disk only, and creates nothing, so the name is free just at the moment of the
// check. Numbers start at 1 and are put on the original path each time, never on an earlier
// candidate.
std::u16string MakeUniqueLocalPath(const std::u16string& local_path) {
  if (!exists_no_follow(local_path)) return local_path;
  for (int k = 1;; ++k) {
    std::u16string candidate = NumberedLocalPath(local_path, k);
    if (!exists_no_follow(candidate)) return candidate;
  }
}

// Compares with planned and queued names, not with the disk. With "/d/a.txt" planned and
// "/d/A(1).txt" queued, "/d/a.txt" becomes "/d/a(2).txt", because case is ignored. A null `wnd`
// leaves the queue out.
std::u16string MakeUniqueAgainstQueue(const std::vector<FileEntry>& planned, const std::u16string& local_path,
                                      const CMainWnd* wnd) {
  std::vector<std::u16string> taken;
  for (const FileEntry& e : planned) taken.push_back(e.name);
  if (CRecordWnd* hub = wnd ? wnd->records() : nullptr) hub->CollectDownloadTargets(taken);
  std::u16string candidate = local_path;
  for (int k = 1;; ++k) {
    bool clash = false;
    for (const std::u16string& t : taken)
      if (same_no_case(t, candidate)) {
        clash = true;
        break;
      }
    if (!clash) return candidate;
    candidate = NumberedLocalPath(local_path, k);
  }
}

// No value when the relative path cannot be split into components; callers then leave the item
// out. With the components "a" and "b.txt", target "/t" gives "/t/a/b.txt".
std::optional<std::u16string> LocalPathUnder(const std::u16string& target, const std::u16string& relative) {
  const auto parts = CloudPathComponents(relative);
  if (!parts) return std::nullopt;
  std::u16string out = target;
  for (const std::u16string& part : *parts) out += u'/' + part;
  return out;
}

// The rest of `path` after `folder` and one backslash: "A\b\c" below "a" gives "b\c". There is no
// value for the folder itself, for "a\" with nothing after it, or for "ab\c", which only shares
// the first letter. An empty folder or "." means the root, where the whole path is the rest.
std::optional<std::u16string> PartBelow(const std::u16string& path, const std::u16string& folder) {
  if (folder == u"." || folder.empty()) return path.empty() ? std::nullopt : std::optional<std::u16string>(path);
  if (path.size() <= folder.size() + 1 || path[folder.size()] != u'\\' ||
      !same_no_case(path.substr(0, folder.size()), folder))
    return std::nullopt;
  return path.substr(folder.size() + 1);
}

// Makes every missing folder between `root` and `local`, and also succeeds for folders that exist.
// `created` speaks of the last component alone: for "/d/a/b" it tells whether "b" is new, whatever
// happened to "a". A caller can so tell a new folder from one that was there.
bool CreateFolderUnder(const std::u16string& root, const std::u16string& local, bool* created) {
  if (created) *created = false;
  std::u16string r = root;
  while (r.size() > 1 && r.back() == u'/') r.pop_back();
  if (local.size() <= r.size() + 1 || local.compare(0, r.size(), r) != 0 || local[r.size()] != u'/') {
    // The root itself.
    struct stat st {};
    return local == r && stat(narrow(r).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
  // Each step works relative to the open parent folder rather than by full path, so a parent
  // renamed or replaced meanwhile cannot lead the rest elsewhere. The root has to exist; it is not
  // made here.
  int dir = open(narrow(r).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const std::string rest = narrow(local.substr(r.size() + 1));
  size_t start = 0;
  bool ok = true;
  while (ok) {
    const size_t end = rest.find('/', start);
    const std::string part = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Refuses doubled or trailing slashes and steps that would stay in place or climb out of the
    // root.
    if (part.empty() || part == "." || part == "..") {
      ok = false;
      break;
    }
    // Failure is no error yet, since the folder may exist already; the open below decides. It
    // fails for a plain file because of O_DIRECTORY.
    const bool made = mkdirat(dir, part.c_str(), 0755) == 0;
    // An existing link is not followed: O_NOFOLLOW refuses it.
    const int next = openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    // The parent was closed just before, so `dir` owns one descriptor at a time; after a failed
    // open it is -1 and the final close is skipped.
    dir = next;
    if (next < 0) {
      ok = false;
      break;
    }
    if (end == std::string::npos) {
      if (created) *created = made;
      break;
    }
    start = end + 1;
  }
  if (dir >= 0) close(dir);
  return ok;
}

// ---- the pool -------------------------------------------------------------------------------------

CFolderDownloadJobs& CFolderDownloadJobs::Instance() {
  // Never deleted, so detached job threads can still reach the pool while the program is exiting.
  static CFolderDownloadJobs* pool = new CFolderDownloadJobs();
  return *pool;
}

// Jobs are keyed by cloud path, and a second one for the same path is dropped while the first is
// in the map. The new job starts at once if fewer than kMostRunning are running and otherwise
// waits there.
void CFolderDownloadJobs::AddJob(const FileEntry& entry, CMainWnd* owner) {
  std::lock_guard<std::mutex> g(m_lock);
  if (m_shuttingDown) return;
  auto j = std::make_shared<job>();
  j->owner = owner;
  j->owner_wnd = owner ? owner->hwnd() : nullptr;
  j->cloud_path = entry.path;
  j->local_path = entry.name;
  if (!m_jobs.emplace(entry.path, j).second) return;
  StartWaitingLocked();
}

// The caller holds m_lock. The thread gets its own shared pointer, so the job outlives its removal
// from the map.
void CFolderDownloadJobs::StartLocked(const std::shared_ptr<job>& j) {
  j->started = true;
  j->running = 1;
  try {
    std::thread(JobThread, j).detach();
  } catch (const std::system_error& e) {
    app_log(std::string("a folder-download job could not start: ") + e.what());
    // The job stays in the map as waiting, and the next AddJob or EndJob tries it again.
    j->started = false;
  }
}

// The caller holds m_lock. A job that fails to start takes no place, so the loop goes on to the
// next one.
void CFolderDownloadJobs::StartWaitingLocked() {
  if (m_shuttingDown) return;
  size_t running = 0;
  for (const auto& [path, j] : m_jobs) running += j->started ? 1 : 0;
  for (const auto& [path, j] : m_jobs) {
    if (running >= kMostRunning) break;
    if (j->started) continue;
    StartLocked(j);
    if (j->started) ++running;
  }
}

void CFolderDownloadJobs::EndJob(const std::shared_ptr<job>& j) {
  std::lock_guard<std::mutex> g(m_lock);
  auto it = m_jobs.find(j->cloud_path);
  // Only this very job is removed, not another one that may stand under the same path.
  if (it != m_jobs.end() && it->second == j) m_jobs.erase(it);
  StartWaitingLocked();
}

// A waiting job is erased at once. A started one only gets its flag cleared and stays in the map
// until its thread reaches EndJob, so Busy and IsBusyWith still count it until then.
void CFolderDownloadJobs::StopJob(const std::u16string& cloud_path) {
  std::optional<int64_t> wake;
  {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_jobs.find(cloud_path);
    if (it == m_jobs.end()) return;
    it->second->running = 0;
    if (!it->second->started) {
      m_jobs.erase(it);
      return;
    }
    // Copied under the lock and delivered after it is released, so the woken walk does not find
    // m_lock held when it clears its waiting id.
    wake = it->second->waiting_id;
  }
  // The listing the walk waits for ends now; the walk sees its flag.
  if (wake) reply_table_deliver(*wake, kStoppedListing, u"", nullptr);
}

// Without `wait` this only asks the jobs to stop and returns. With it, the owner window is
// detached from the jobs and the call blocks until they end or their time is up, so the window can
// go away afterwards.
void CFolderDownloadJobs::StopAll(bool wait) {
  std::vector<int64_t> wake;
  std::vector<std::shared_ptr<job::done_signal>> running;
  {
    std::lock_guard<std::mutex> g(m_lock);
    // Keeps EndJob from starting further jobs while this call waits for the running ones.
    if (wait) m_shuttingDown = true;
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
      job& j = *it->second;
      j.running = 0;
      // NextRequestId reads the owner under the same lock, so no job calls into the window once
      // this is done.
      if (wait) j.owner = nullptr;
      // A job that never started has nothing to stop: it goes at once.
      if (!j.started) {
        it = m_jobs.erase(it);
        continue;
      }
      if (j.waiting_id) wake.push_back(*j.waiting_id);
      running.push_back(j.done);
      ++it;
    }
  }
  for (int64_t id : wake) reply_table_deliver(id, kStoppedListing, u"", nullptr);
  if (!wait) return;
  // m_lock is free during the wait, because each ending job needs it in EndJob. The limit counts
  // per job, so three stuck jobs can take three times kJoinLimitMs.
  for (const auto& done : running) {
    std::unique_lock<std::mutex> l(done->lock);
    if (!done->cv.wait_for(l, std::chrono::milliseconds(kJoinLimitMs), [&] { return done->done; }))
      app_log("a folder-download job did not end in time; it ends by itself");
  }
  // A later window starts jobs again.
  std::lock_guard<std::mutex> g(m_lock);
  m_shuttingDown = false;
}

// An item counts as busy if its own folder or one above it has a job: with a job for "a", "A\b" is
// busy and "ab" is not. The other way round does not hold; a job for "a\b" leaves "a" free.
int CFolderDownloadJobs::IsBusyWith(const std::u16string& cloud_path) {
  std::lock_guard<std::mutex> g(m_lock);
  for (const auto& [path, j] : m_jobs)
    if (below_or_same(cloud_path, path)) return 1;
  return 0;
}

// Waiting jobs count as well as running ones.
bool CFolderDownloadJobs::Busy() {
  std::lock_guard<std::mutex> g(m_lock);
  return !m_jobs.empty();
}

size_t CFolderDownloadJobs::RunningCount() {
  std::lock_guard<std::mutex> g(m_lock);
  size_t n = 0;
  for (const auto& [path, j] : m_jobs) n += j->started ? 1 : 0;
  return n;
}

size_t CFolderDownloadJobs::JobCount() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_jobs.size();
}

// No value once the job is stopped or its owner detached, which ends the walk before its next
// listing. The lock is held across the owner's call so that StopAll cannot detach the window in
// the middle of it.
std::optional<int64_t> CFolderDownloadJobs::NextRequestId(job& j) {
  std::lock_guard<std::mutex> g(m_lock);
  if (!j.owner || !j.running) return std::nullopt;
  return static_cast<int64_t>(j.owner->NextRequestId());
}

void CFolderDownloadJobs::SetWaitingId(job& j, std::optional<int64_t> id) {
  std::lock_guard<std::mutex> g(m_lock);
  j.waiting_id = id;
}

// The walk gets at the pool only through the two functions in `link`, both of which take m_lock.
// The window handle was stored when the job was added, so it is read without the owner.
void CFolderDownloadJobs::JobThread(std::shared_ptr<job> j) {
  walk_link link;
  link.next_id = [j] { return Instance().NextRequestId(*j); };
  link.waiting_on = [j](std::optional<int64_t> id) { Instance().SetWaitingId(*j, id); };
  link.wnd = j->owner_wnd;
  Walk(link, j->cloud_path, j->local_path, j->running);
  // Copied out first, so the signal can still be given after `j` is let go.
  const auto done = j->done;
  // Comes before the signal: when StopAll wakes, the job has already left the map.
  Instance().EndJob(j);
  j.reset();
  std::lock_guard<std::mutex> l(done->lock);
  done->done = true;
  done->cv.notify_all();
}

// ---- the walk -------------------------------------------------------------------------------------

int CFolderDownloadJobs::Walk(const walk_link& link, const std::u16string& cloud_folder,
                              const std::u16string& local_folder, const std::atomic<int>& running) {
  // Lists one folder, posts it with its files as one batch, then goes down into its sub-folders.
  // The result is 1 when the whole tree was handed over; 0 means stopped, failed or not posted,
  // and ends the walks of the folders above too.
  const std::optional<int64_t> id = link.next_id ? link.next_id() : std::nullopt;
  if (!id) return 0;
  // Registered before the flag is read: a stop that comes after the
  // registration wakes the wait below, one before it is seen here.
  if (link.waiting_on) link.waiting_on(*id);
  reply_table_register(*id);
  if (!running) {
    // No listing will be asked for, so the registration is taken back here.
    reply_table_remove(*id);
    if (link.waiting_on) link.waiting_on(std::nullopt);
    return 0;
  }
  std::vector<FileEntry> listing;
  list_options options;
  options.wait = true;
  options.limit_ms = kWalkListingLimitMs;
  options.priority = 0;
  options.skip_cache = true;
  const int listed = list_folder_cached(cloud_folder, listing, options, *id);
  if (link.waiting_on) link.waiting_on(std::nullopt);
  // A listing woken by a stop returns here before it is looked at, so a stop is not reported as a
  // failed folder.
  if (!running) return 0;

  auto folder_entry = [&] {
    FileEntry f;
    f.is_folder = 1;
    f.path = cloud_folder;
    f.name = local_folder;
    f.state = TASK_DOWNLOAD;
    return f;
  };
  if (!listed) {
    // The folder's item is reset on the UI thread.
    auto* reset = new std::vector<FileEntry>{folder_entry()};
    // A posted vector belongs to OnFolderFiles; only one that could not be posted is deleted here.
    if (!ui::post_message(link.wnd, WM_FOLDER_FILES, reinterpret_cast<ui::WPARAM>(reset), FOLDER_FILES_FAILED))
      delete reset;
    ui::post_message(link.wnd, WM_TRANSFERS_FINISHED, 0, 1);
    return 0;
  }

  auto batch = std::make_unique<std::vector<FileEntry>>();
  // The folder goes first, since OnFolderFiles takes the front entry as the walked folder and
  // makes it before the files.
  batch->push_back(folder_entry());
  std::vector<std::pair<std::u16string, std::u16string>> folders;  // cloud, local
  for (const FileEntry& e : listing) {
    const std::optional<std::u16string> part = PartBelow(e.path, cloud_folder);
    const std::optional<std::u16string> local = part ? LocalPathUnder(local_folder, *part) : std::nullopt;
    if (!local) {
      app_log("folder download: a listed name that is no plain name below the folder is left out");
      continue;
    }
    if (e.is_folder) {
      // Held back until this folder's batch is posted; the window must create the parent before it
      // gets a sub-folder.
      folders.emplace_back(e.path, *local);
      continue;
    }
    FileEntry f;
    f.path = e.path;
    f.name = *local;
    f.size = e.size;
    f.state = TASK_DOWNLOAD;
    batch->push_back(std::move(f));
  }
  if (!running) return 0;
  std::vector<FileEntry>* handed = batch.release();
  // An empty listing is posted as well, so an empty cloud folder is still made on disk.
  if (!ui::post_message(link.wnd, WM_FOLDER_FILES, reinterpret_cast<ui::WPARAM>(handed), listing.empty() ? 0 : 1)) {
    delete handed;
    return 0;
  }
  for (const auto& [cloud, local] : folders) {
    if (!running) break;
    // One failed sub-folder ends the whole job; its siblings not yet visited are not listed.
    if (Walk(link, cloud, local, running) == 0) return 0;
  }
  return 1;
}

}  // namespace client
