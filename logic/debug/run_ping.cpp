/*
 * Cuts a request's host down to a bare name or address, spawns the ping program on it and collects
 * what the child writes until its end of the pipe closes. One deadline covers both the reading and
 * the child's exit, and `abandon` is asked in both loops, so a silent child or one that closes its
 * output and lingers is still ended in time. Partial output of a child that was killed is dropped.
 */
#include "logic/debug/run_ping.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

extern char** environ;

namespace logic {

namespace {

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == ':';
}

// Ends the child for good: killed when still running, always reaped.
void end_child(pid_t pid, bool kill_it) {
  // SIGKILL cannot be caught or ignored, so the blocking wait below ends soon after it.
  if (kill_it) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string ping_target(std::string_view host) {
  std::string_view target = host;
  if (!target.empty() && target.front() == '[') {
    size_t close = target.find(']');
    if (close == std::string_view::npos) return {};
    // "[::1]:80" has its bracket at 4, so three characters from index 1 give "::1"; whatever
    // follows the bracket is dropped.
    target = target.substr(1, close - 1);
  } else if (target.find(':') == target.rfind(':') && target.find(':') != std::string_view::npos) {
    // First and last colon agree only when there is just one; "fe80::1" has two and stays whole.
    target = target.substr(0, target.find(':'));  // host:port
  }
  if (target.empty() || target.size() > 253 || target.front() == '-') return {};
  for (char c : target)
    if (!is_host_char(c)) return {};
  return std::string(target);
}

std::string run_ping(const std::string& program, std::string_view host, const std::function<bool()>& abandon) {
  std::string target = ping_target(host);
  if (target.empty() || program.empty()) return {};

  int fds[2];
  // The flag keeps the pipe's own descriptors out of the started program; the copies made on 1 and
  // 2 do not inherit it and stay open there.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);

  std::vector<std::string> args = {program, "-n", "-c", "1", target};
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must neither grow nor change before the
  // spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Reading ends at the end of the output only once no write end is left here.
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return {};
  }

  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(PING_TIMEOUT_MS);
  std::string output;
  bool eof = false;
  bool in_time = true;
  while (!eof) {
    if ((abandon && abandon()) || clock::now() >= deadline) {
      in_time = false;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // Waiting in slices of 50 ms lets the loop look at `abandon` and the deadline while the child
    // is silent.
    int ready = ::poll(&p, 1, 50);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[1999];
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n > 0)
      output.append(buffer, static_cast<size_t>(n));
    else if (n == 0 || errno != EINTR)
      eof = true;
  }
  ::close(fds[0]);
  if (in_time) {
    // The output is complete; the program itself must end in time as well.
    while (true) {
      int status = 0;
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      // WNOHANG gives 0 while the child still runs; an error other than EINTR means there is no
      // child left to wait for.
      if (done == pid || (done < 0 && errno != EINTR)) break;
      if ((abandon && abandon()) || clock::now() >= deadline) {
        in_time = false;
        break;
      }
      ::usleep(10000);
    }
    if (!in_time) end_child(pid, true);
  } else {
    end_child(pid, true);
  }
  if (!in_time) return {};

  // "PING a\nreply\n" becomes "reply"; output without a newline gives "".
  size_t first_line = output.find('\n');
  if (first_line == std::string::npos) return {};
  output.erase(0, first_line + 1);
  if (!output.empty()) output.pop_back();
  return output;
}

}  // namespace logic
