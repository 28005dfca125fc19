// The cache-folder watcher: a worker thread that watches the local file cache
// (the folder cloud files are opened from) and its subfolders, and tells the
// owner which file was written or received a new name, so that the owner can
// upload it back. A file deleted, or renamed away, tells nothing.
//
// The owner hears of changes through `on_change` on the worker thread, with
// the path relative to the watched folder ("sub/name.doc"); the owner posts it
// to its window. Failures go to `on_notice` (a message box of the windows).
//
// The stop event belongs to the owner: stop() signals it, waits for the
// thread to end, and only then closes it, so the thread never uses a closed
// event and a restart never races the old thread. Start and stop are the
// owner's (one thread); only the sinks run on the worker.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace client {

class cache_watcher {
 public:
  using change_sink = std::function<void(std::u16string relative_path)>;
  using notice_sink = std::function<void(const std::u16string& text)>;

  static constexpr char16_t THREAD_FAILED_TEXT[] = u"创建监视线程失败:";  // followed by the error code
  static constexpr char16_t WATCH_FAILED_TEXT[] = u"监视缓存目录失败";

  cache_watcher(std::u16string folder, change_sink on_change, notice_sink on_notice);
  cache_watcher(const cache_watcher&) = delete;
  cache_watcher& operator=(const cache_watcher&) = delete;
  ~cache_watcher();

  // Starts the thread; nothing happens when it was started and not stopped.
  void start();
  // Ends the thread (waiting for it); nothing when not started.
  void stop();
  // The folder of the next start.
  void set_folder(std::u16string folder) { folder_ = std::move(folder); }
  bool started() const { return stop_fd_ >= 0; }

  // The pause between the two tries to open the folder (1000 ms).
  void set_retry_delay_ms(uint32_t ms) { retry_delay_ms_ = ms; }

 private:
  static void run(std::string folder, int stop_fd, uint32_t retry_delay_ms, change_sink on_change,
                  notice_sink on_notice);

  std::u16string folder_;
  change_sink on_change_;
  notice_sink on_notice_;
  uint32_t retry_delay_ms_ = 1000;
  int stop_fd_ = -1;  // the stop event; none until started
  std::thread thread_;
};

}  // namespace client
