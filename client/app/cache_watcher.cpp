#include "client/app/cache_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>

#include "platform/text.h"

namespace client {

namespace {

namespace fs = std::filesystem;

// Written files are told once they are closed, not at every write, so a
// file is not taken for upload while it is still being written.
constexpr uint32_t k_watch_mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_ONLYDIR;

// inotify watches one folder at a time: the tree is a watch per folder, each
// knowing its path relative to the root ("" or "sub/").
class watch_tree {
 public:
  watch_tree(int fd, std::string root) : fd_(fd), root_(std::move(root)) {}

  bool add(const std::string& relative) {
    int wd = ::inotify_add_watch(fd_, (root_ + "/" + relative).c_str(), k_watch_mask);
    if (wd < 0) return false;
    folders_[wd] = relative;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root_ + "/" + relative, ec)) {
      std::error_code ec2;
      if (e.is_directory(ec2) && !e.is_symlink(ec2)) add(relative + e.path().filename().string() + "/");
    }
    return true;
  }

  // A folder moved out of the tree takes its watches with it.
  void remove(const std::string& relative) {
    for (auto it = folders_.begin(); it != folders_.end();) {
      if (it->second.compare(0, relative.size(), relative) == 0) {
        ::inotify_rm_watch(fd_, it->first);
        it = folders_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void forget(int wd) { folders_.erase(wd); }

  const std::string* folder_of(int wd) const {
    auto it = folders_.find(wd);
    return it == folders_.end() ? nullptr : &it->second;
  }

 private:
  int fd_;
  std::string root_;
  std::map<int, std::string> folders_;
};

// Waits up to `ms` for the stop event; true when it came.
bool stop_signalled(int stop_fd, int ms) {
  pollfd p{stop_fd, POLLIN, 0};
  int n;
  while ((n = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
  }
  return n != 0;  // a failed wait ends the thread as the stop event does
}

void handle_events(watch_tree& tree, const char* buffer, ssize_t length, const cache_watcher::change_sink& on_change) {
  for (ssize_t pos = 0; pos < length;) {
    const auto* ev = reinterpret_cast<const inotify_event*>(buffer + pos);
    pos += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    if (ev->mask & IN_Q_OVERFLOW) return;  // lost notifications: nothing for this batch
    if (ev->mask & IN_IGNORED) {
      tree.forget(ev->wd);
      continue;
    }
    const std::string* folder = tree.folder_of(ev->wd);
    if (!folder || ev->len == 0) continue;
    const std::string relative = *folder + ev->name;
    if (ev->mask & IN_ISDIR) {
      if (ev->mask & (IN_CREATE | IN_MOVED_TO)) tree.add(relative + "/");
      if (ev->mask & IN_MOVED_FROM) tree.remove(relative + "/");
    }
    if (ev->mask & (IN_CLOSE_WRITE | IN_MOVED_TO)) on_change(platform::utf8_to_utf16(relative));
  }
}

}  // namespace

cache_watcher::cache_watcher(std::u16string folder, change_sink on_change, notice_sink on_notice)
    : folder_(std::move(folder)), on_change_(std::move(on_change)), on_notice_(std::move(on_notice)) {}

cache_watcher::~cache_watcher() { stop(); }

void cache_watcher::start() {
  if (stop_fd_ >= 0) return;
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    if (on_notice_) on_notice_(THREAD_FAILED_TEXT + platform::utf8_to_utf16(std::to_string(errno)));
    return;
  }
  try {
    thread_ = std::thread(run, platform::utf16_to_utf8(folder_), fd, retry_delay_ms_, on_change_, on_notice_);
  } catch (const std::system_error& e) {
    ::close(fd);
    if (on_notice_) on_notice_(THREAD_FAILED_TEXT + platform::utf8_to_utf16(std::to_string(e.code().value())));
    return;
  }
  stop_fd_ = fd;
}

void cache_watcher::stop() {
  if (stop_fd_ < 0) return;
  const uint64_t one = 1;
  while (::write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  if (thread_.joinable()) thread_.join();
  ::close(stop_fd_);  // only now: the thread may have been waiting on it to the end
  stop_fd_ = -1;
}

void cache_watcher::run(std::string folder, int stop_fd, uint32_t retry_delay_ms, change_sink on_change,
                        notice_sink on_notice) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    if (on_notice) on_notice(WATCH_FAILED_TEXT);
    return;
  }
  watch_tree tree(fd, folder);
  bool watching = false;
  for (int attempt = 0; attempt < 2 && !watching; ++attempt) {
    watching = tree.add("");
    if (!watching && stop_signalled(stop_fd, static_cast<int>(retry_delay_ms))) {
      ::close(fd);
      return;
    }
  }
  if (!watching) {
    if (on_notice) on_notice(WATCH_FAILED_TEXT);
    ::close(fd);
    return;
  }

  alignas(inotify_event) char buffer[4096];
  for (;;) {
    pollfd p[2] = {{stop_fd, POLLIN, 0}, {fd, POLLIN, 0}};
    int n = ::poll(p, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || p[0].revents) break;
    if (!(p[1].revents & POLLIN)) break;
    for (;;) {
      ssize_t length = ::read(fd, buffer, sizeof buffer);
      if (length < 0 && errno == EINTR) continue;
      if (length <= 0) break;
      handle_events(tree, buffer, length, on_change);
    }
  }
  ::close(fd);
}

}  // namespace client
