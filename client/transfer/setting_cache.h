// The settings dialog's cache work: counting the file cache, cleaning it,
// and the worker thread that does either off the UI thread. Byte sums are
// 64-bit. Cleaning spares the copies the caller names (opened from the cache
// and perhaps edited, not uploaded yet) and every file a process of the
// user holds open; both count as remaining.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/types.h"

namespace client {

// The file cache's folder inside a cache folder.
constexpr char16_t FILE_CACHE_NAME[] = u"FileCacho";

struct cache_totals {
  int64_t count = 0;
  uint64_t bytes = 0;
};

// "<cache folder>/FileCacho" (a trailing "/" of the folder is not doubled).
std::u16string FileCacheOf(const std::u16string& cache_folder);

// The files at the top of `folder` (sub-folders and what is not a regular
// file skipped), with their apparent sizes.
cache_totals CountCacheFiles(const std::u16string& folder);

// Deletes every file below `folder` (links are removed, never followed;
// folders stay). Files in `spared` (UTF-8 paths as the walk forms them:
// folder + "/" + relative) and files held open stay; they and files that
// could not be deleted are answered as remaining. A set `stop` ends the walk
// early; what it did not reach counts as remaining.
cache_totals CleanCacheFolder(const std::u16string& folder, const std::set<std::string>& spared,
                              const std::atomic<bool>* stop = nullptr);

// The files below `folder` that cleaning would spare: those in `spared`
// and those held open (UTF-8 paths as CleanCacheFolder forms them).
std::vector<std::string> KeptCopies(const std::u16string& folder, const std::set<std::string>& spared);

// `child` is `parent` or lies below it (plain text comparison of the
// components; trailing "/" ignored).
bool IsSameOrInside(const std::u16string& child, const std::u16string& parent);

// One job at a time on a thread of its own, its result posted to a window
// as (count, bytes). The thread owns copies of what it uses, so a thread
// left behind by Stop's limit touches nothing of the owner.
class cache_worker {
 public:
  using job = std::function<cache_totals(const std::atomic<bool>& stop)>;

  cache_worker() = default;
  cache_worker(const cache_worker&) = delete;
  cache_worker& operator=(const cache_worker&) = delete;
  ~cache_worker() { Stop(kJoinLimitMs); }

  static constexpr uint32_t kJoinLimitMs = 2000;

  // Stops a running job (within the limit) and starts `work`; its totals are
  // posted as `msg` (wParam count, lParam bytes) to `target` when it is
  // still a window.
  void Start(job work, ui::HWND target, UINT msg);
  bool Running() const;
  // Asks the job to stop and waits up to `limit_ms` for it; one that does
  // not end in time finishes on its own.
  void Stop(uint32_t limit_ms);

 private:
  struct shared_state;
  std::shared_ptr<shared_state> state_;
  std::thread thread_;
};

}  // namespace client
