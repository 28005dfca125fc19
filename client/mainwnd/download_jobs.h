// Downloads of cloud items: the pool of folder-download jobs, the unique
// local names and the mapping of service names onto local paths.
//
// Threads: the pool may be called from any thread; its state is guarded by
// one lock. A job thread reaches the main window only through its request-id
// counter (under the pool's lock, while the job still has its owner) and by
// posted messages, so a window that is gone is never touched.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/base/client_records.h"
#include "platform/ui/window.h"

namespace client {

class CMainWnd;

// WM_FOLDER_FILES's lParam when the walk's listing failed: the batch holds
// the folder's own entry only.
constexpr ui::LPARAM FOLDER_FILES_FAILED = 2;

// The first "name(k).ext" (k from 1) for which nothing exists at the path
// (links count as existing); the path itself when it is free.
std::u16string MakeUniqueLocalPath(const std::u16string& local_path);
// The first numbered variant that equals (ignoring case) neither a planned
// entry's local path nor a queued download's target.
std::u16string MakeUniqueAgainstQueue(const std::vector<FileEntry>& planned, const std::u16string& local_path,
                                      const CMainWnd* wnd);
// "name(k).ext" of the last component of a local path.
std::u16string NumberedLocalPath(const std::u16string& local_path, int k);
// `target` + "/" + the components of `relative` (a "\\"-separated part of a
// service path); none when a component is empty, ".", "..", or holds "/" or NUL.
std::optional<std::u16string> LocalPathUnder(const std::u16string& target, const std::u16string& relative);
// The part of `path` after `folder` and its "\\" (ignoring case); none when
// the path does not lie below the folder. Folder "." holds every path.
std::optional<std::u16string> PartBelow(const std::u16string& path, const std::u16string& folder);
// Creates the folder `local` and the missing levels between `root` (which
// must exist) and it, following no link on the way; true when `local`
// exists as a folder afterwards. `created` tells whether it was made now.
bool CreateFolderUnder(const std::u16string& root, const std::u16string& local, bool* created);
// A process of this user holds the local file open.
bool HeldOpenByUser(const std::u16string& local_path);

class CFolderDownloadJobs {
 public:
  static constexpr size_t kMostRunning = 5;
  static constexpr uint32_t kJoinLimitMs = 5000;

  struct job {
    CMainWnd* owner = nullptr;  // cleared (under the lock) when the pool stops
    ui::HWND owner_wnd = nullptr;
    bool started = false;
    std::atomic<int> running{1};
    std::u16string cloud_path;
    std::u16string local_path;
    std::optional<int64_t> waiting_id;  // the listing the walk waits for
    struct done_signal {
      std::mutex lock;
      std::condition_variable cv;
      bool done = false;
    };
    std::shared_ptr<done_signal> done = std::make_shared<done_signal>();
  };

  // Never destroyed: a thread left running at the exit still finds it.
  static CFolderDownloadJobs& Instance();

  // `owner`: the window the job's batches go to.
  void AddJob(const FileEntry& entry, CMainWnd* owner);
  void StopJob(const std::u16string& cloud_path);
  // Stops every job; jobs not started yet go at once. `wait`: the window
  // goes away: nothing starts meanwhile, job threads lose their window and
  // are waited for (5000 ms each).
  void StopAll(bool wait);
  int IsBusyWith(const std::u16string& cloud_path);
  bool Busy();
  size_t RunningCount();
  size_t JobCount();
  // The walk's next request id from the job's window, under the pool's
  // lock; none once the job has lost it.
  std::optional<int64_t> NextRequestId(job& j);
  void SetWaitingId(job& j, std::optional<int64_t> id);

  static void JobThread(std::shared_ptr<job> j);
  // What a walk needs of its window.
  struct walk_link {
    std::function<std::optional<int64_t>()> next_id;
    std::function<void(std::optional<int64_t>)> waiting_on;
    ui::HWND wnd = nullptr;
  };
  static int Walk(const walk_link& link, const std::u16string& cloud_folder, const std::u16string& local_folder,
                  const std::atomic<int>& running);

 private:
  CFolderDownloadJobs() = default;
  void StartWaitingLocked();
  void StartLocked(const std::shared_ptr<job>& j);
  void EndJob(const std::shared_ptr<job>& j);

  std::mutex m_lock;
  std::map<std::u16string, std::shared_ptr<job>> m_jobs;
  bool m_shuttingDown = false;
};

}  // namespace client
