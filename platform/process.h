// Processes: starting a program with an argument vector (posix_spawn, never a
// shell) and chosen descriptors, waiting for it with a time limit, the list of running processes from
// /proc, and ending one. A started child that nobody waits for is reaped in
// the background, so it never lingers as a zombie.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sync.h"

namespace platform {

// A descriptor handed to a child: ours, and the number it gets there.
struct inherited_fd {
  int parent = -1;
  int child = -1;
};

struct spawn_options {
  std::string working_folder;  // empty: the caller's folder
  // Handed over under their new numbers (0, 1, 2 too, replacing ours there);
  // the child gets no other descriptor beyond the standard three. A child
  // number may appear once, below kMaxInheritedFd; the parent's stay open.
  std::vector<inherited_fd> inherit;
};
constexpr int kMaxInheritedFd = 1024;

class child_process {
 public:
  // Starts argv[0] (a path; no search of PATH) with the arguments, in
  // `working_folder` when it is not empty, else in the caller's folder.
  // None on failure, with last_error() set.
  static std::optional<child_process> spawn(const std::vector<std::string>& argv,
                                            const std::string& working_folder = {});
  // The same with descriptors handed over (a secret through a pipe rather
  // than the arguments, which other users can read). ERROR_INVALID_PARAMETER
  // for a bad or repeated child number, ERROR_INVALID_HANDLE for a parent
  // descriptor that is not open.
  static std::optional<child_process> spawn(const std::vector<std::string>& argv, const spawn_options& options);

  child_process(child_process&& other) noexcept;
  child_process& operator=(child_process&& other) noexcept;
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;
  // Detaches a child that was not waited for.
  ~child_process();

  pid_t pid() const { return pid_; }
  // WAIT_OBJECT_0 once the child has ended (its exit code is then kept),
  // WAIT_TIMEOUT when the time ran out first.
  uint32_t wait(uint32_t milliseconds);
  bool ended() const { return ended_; }
  // The exit status, or 128 + the signal that ended it.
  int exit_code() const { return exit_code_; }
  // Leaves the child running on its own; it is reaped when it ends.
  void detach();

 private:
  explicit child_process(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
  bool ended_ = false;
  int exit_code_ = 0;
};

struct process_entry {
  pid_t pid = 0;
  std::string exe;   // full path of its program file; "" when not readable (another user's, a zombie)
  std::string name;  // the file name of exe
};

// The processes running now, in /proc order.
std::vector<process_entry> list_processes();
// Ends a process at once (SIGKILL); false with last_error() set.
bool terminate_process(pid_t pid);
// True while the process exists and is not a zombie.
bool process_running(pid_t pid);

}  // namespace platform
