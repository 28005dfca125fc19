/*
 * Starts children with posix_spawn and follows them through waitpid, and reads /proc to list and
 * probe processes that need not be children. Both spawn overloads end in the one taking options,
 * which yields a child_process that holds the pid until the child is reaped, moved away or
 * detached. wait and detach can both reap, so pid_ and ended_ record whether that is still to be
 * done: once a child is reaped, the kernel may give its number to another process. Failures of
 * spawn and terminate_process are left in last_error().
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/sync.h"
#include "platform/win_error.h"

extern char** environ;

namespace platform {

namespace {

// Folds a waitpid status into one number as shells do: exit(3) gives 3, and a child killed by
// SIGKILL (9) gives 128 + 9 = 137.
int status_to_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

std::string read_link(const std::string& path) {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  // readlink cuts a long target without saying so, so a result that fills the whole buffer counts
  // as cut and gives "", as an error does.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<size_t>(n));
  // A program file replaced or removed while it runs still names the process.
  constexpr std::string_view kDeleted = " (deleted)";
  if (buf.size() > kDeleted.size() && buf.ends_with(kDeleted)) buf.resize(buf.size() - kDeleted.size());
  return buf;
}

}  // namespace

std::optional<child_process> child_process::spawn(const std::vector<std::string>& argv,
                                                  const std::string& working_folder) {
  spawn_options options;
  options.working_folder = working_folder;
  return spawn(argv, options);
}

std::optional<child_process> child_process::spawn(const std::vector<std::string>& argv, const spawn_options& options) {
  if (argv.empty() || argv[0].empty()) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  // Starts at 2 so that closing begins at 3 even when nothing is handed over, which keeps the
  // standard three open.
  int highest_target = 2;
  std::vector<bool> taken(kMaxInheritedFd, false);
  for (const auto& fd : options.inherit) {
    // The range tests come first because they guard the index into taken. A repeated number is
    // refused since the later dup2 would silently replace the earlier one.
    if (fd.child < 0 || fd.child >= kMaxInheritedFd || taken[static_cast<size_t>(fd.child)]) {
      set_last_error(ERROR_INVALID_PARAMETER);
      return std::nullopt;
    }
    taken[static_cast<size_t>(fd.child)] = true;
    highest_target = std::max(highest_target, fd.child);
  }
  // Each handed descriptor is first copied above every child number, so
  // that placing one never overwrites another still to be placed (ours 4 to
  // its 3 and ours 3 to its 4). The copies close on exec and with closefrom.
  std::vector<int> copies;
  auto close_copies = [&copies] {
    for (int c : copies) ::close(c);
  };
  for (const auto& fd : options.inherit) {
    // Takes the lowest free number above the targets: with targets 3 and 6 the copies start at 7
    // or higher. The dup2 in the child does not pass close-on-exec on, so the targets survive the
    // exec.
    const int copy = ::fcntl(fd.parent, F_DUPFD_CLOEXEC, highest_target + 1);
    if (copy < 0) {
      // Saved first, since close may change errno.
      const int err = errno;
      close_copies();
      if (err == EBADF) {
        set_last_error(ERROR_INVALID_HANDLE);
      } else {
        set_last_error_from_errno(err);
      }
      return std::nullopt;
    }
    copies.push_back(copy);
  }
  std::vector<char*> args;
  // The pointers borrow from the strings in argv, which must stay unchanged until posix_spawn
  // returns.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the child in the order they are added. The closes must follow the
  // duplicates, because closefrom also takes away the copies that dup2 reads from.
  if (!options.working_folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
  for (size_t i = 0; i < copies.size(); ++i)
    posix_spawn_file_actions_adddup2(&actions, copies[i], options.inherit[i].child);
  // The child inherits no other descriptor of ours beyond the standard three
  // (sockets, databases, the single-instance lock). Closing a number that is
  // not open is no error here.
  for (int fd = 3; fd < highest_target; ++fd) {
    // Closes the gaps between targets: with 3 and 6 handed over these are 4 and 5, and closefrom
    // takes 7 and up. The loop can stop before highest_target, which is either a target itself or
    // 2.
    if (!taken[static_cast<size_t>(fd)]) posix_spawn_file_actions_addclose(&actions, fd);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, highest_target + 1);
  // A fresh signal mask and default dispositions: the child must not inherit
  // what a thread of ours happened to block.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  // The error number is the return value, not errno, so the clean-up calls that follow cannot
  // disturb it.
  const int err = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  close_copies();
  if (err != 0) {
    set_last_error_from_errno(err);
    return std::nullopt;
  }
  return child_process(pid);
}

child_process::child_process(child_process&& other) noexcept
    : pid_(other.pid_), ended_(other.ended_), exit_code_(other.exit_code_) {
  // Without this the destructor of the source would start a reaper for a child that now belongs
  // here.
  other.pid_ = -1;
}

child_process& child_process::operator=(child_process&& other) noexcept {
  if (this != &other) {
    // The child held so far goes to a background reaper before its pid is overwritten.
    detach();
    pid_ = other.pid_;
    ended_ = other.ended_;
    exit_code_ = other.exit_code_;
    other.pid_ = -1;
  }
  return *this;
}

child_process::~child_process() { detach(); }

// Polls every 5 ms, as waitpid has no time limit of its own. The child is asked before the clock,
// so wait(0) is a single check without a sleep. A detached or moved-from object answers
// WAIT_OBJECT_0 at once.
uint32_t child_process::wait(uint32_t milliseconds) {
  if (pid_ <= 0 || ended_) return WAIT_OBJECT_0;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // Errors other than EINTR, such as ECHILD for a child already reaped, also end the wait, with
    // exit code 0: asking again would not bring the status back.
    if (r == pid_ || (r < 0 && errno != EINTR)) {
      ended_ = true;
      exit_code_ = r == pid_ ? status_to_code(status) : 0;
      return WAIT_OBJECT_0;
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    if (milliseconds != INFINITE_WAIT && waited >= std::chrono::milliseconds(milliseconds)) return WAIT_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void child_process::detach() {
  if (pid_ > 0 && !ended_) {
    const pid_t pid = pid_;
    // The pid is captured by value because this object may be gone long before the child ends.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  pid_ = -1;
}

std::vector<process_entry> list_processes() {
  std::vector<process_entry> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Keeps only names that are numbers to the last character; "self" parses as 0 and is dropped.
    if (pid <= 0 || !end || *end != '\0') continue;
    process_entry p;
    p.pid = static_cast<pid_t>(pid);
    p.exe = read_link(std::string("/proc/") + e->d_name + "/exe");
    const size_t slash = p.exe.rfind('/');
    p.name = slash == std::string::npos ? p.exe : p.exe.substr(slash + 1);
    out.push_back(std::move(p));
  }
  ::closedir(dir);
  return out;
}

bool terminate_process(pid_t pid) {
  // kill reads 0 and negative numbers as process groups, and -1 as every process it may signal.
  if (pid <= 0) {
    set_last_error(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (::kill(pid, SIGKILL) != 0) {
    set_last_error_from_errno(errno);
    return false;
  }
  return true;
}

bool process_running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The state follows the name, which is in parentheses and may hold blanks.
  const size_t close = line.rfind(')');
  // The last parenthesis ends the name even if the name holds one: in "42 (a) b) S 1" it is at
  // index 8, so the state S is at 10.
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

}  // namespace platform
