// Small helpers the benchmarks share: timing, medians, alternating rounds,
// peak memory growth, a memory-backed work folder, running a program (never
// through a shell) with its output in a file, the fake service and nginx as
// child processes.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/free_port.h"

extern char** environ;

namespace nimbo_bench {

using clock_type = std::chrono::steady_clock;

inline double seconds_since(clock_type::time_point t) {
  return std::chrono::duration<double>(clock_type::now() - t).count();
}

inline double seconds_between(clock_type::time_point a, clock_type::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// a then b on even rounds, b then a on odd ones, so that neither side always
// runs on what the other left behind.
template <class A, class B>
void in_turn(int round, A&& a, B&& b) {
  if (round % 2 == 0) {
    a();
    b();
  } else {
    b();
    a();
  }
}

// Results by id, each with the moment it came: put on one thread, waited
// for on another.
class timed_results {
 public:
  void put(int64_t id, int32_t error) {
    const auto at = clock_type::now();
    {
      std::lock_guard<std::mutex> g(mu_);
      results_[id] = {error, at};
    }
    arrived_.notify_all();
  }
  bool has(int64_t id) {
    std::lock_guard<std::mutex> g(mu_);
    return results_.count(id) != 0;
  }
  // False when none came within `limit`.
  template <class Rep, class Period>
  bool wait(int64_t id, std::chrono::duration<Rep, Period> limit, int32_t& error, clock_type::time_point& at) {
    std::unique_lock<std::mutex> g(mu_);
    if (!arrived_.wait_for(g, limit, [&] { return results_.count(id) != 0; })) return false;
    error = results_[id].first;
    at = results_[id].second;
    return true;
  }

 private:
  std::mutex mu_;
  std::condition_variable arrived_;
  std::map<int64_t, std::pair<int32_t, clock_type::time_point>> results_;
};

// A field of /proc/self/status ("VmRSS:", "VmHWM:") in KiB; 0 when absent.
inline uint64_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(std::char_traits<char>::length(field)));
  return 0;
}

// Runs f; the MiB by which this process's peak resident memory rose above
// its resident size before.
template <class F>
double peak_rss_growth_mib(F&& f) {
  const uint64_t before = status_kib("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
  f();
  const uint64_t peak = status_kib("VmHWM:");
  return peak > before ? static_cast<double>(peak - before) / 1024 : 0.0;
}

// A folder under /dev/shm when it has `room` bytes free, removed at the end;
// else `fallback`, made and left to its owner.
class memory_folder {
 public:
  memory_folder(const std::filesystem::path& fallback, uint64_t room) {
    struct statvfs s {};
    if (statvfs("/dev/shm", &s) == 0 && static_cast<uint64_t>(s.f_bavail) * s.f_frsize > room) {
      std::string tmpl = "/dev/shm/nimbo_bench_XXXXXX";
      if (mkdtemp(tmpl.data())) {
        path_ = tmpl;
        owned_ = true;
        return;
      }
    }
    path_ = fallback;
    std::filesystem::create_directories(path_);
  }
  ~memory_folder() {
    std::error_code ec;
    if (owned_) std::filesystem::remove_all(path_, ec);
  }
  memory_folder(const memory_folder&) = delete;
  memory_folder& operator=(const memory_folder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool in_memory() const { return owned_; }

 private:
  std::filesystem::path path_;
  bool owned_ = false;
};

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Standard output and error go to `output`; 0 when the program did not start.
inline pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& output) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? 0 : pid;
}

struct finished {
  bool started = false;
  double seconds = 0;
  int exit_status = -1;  // -1 as well when a signal ended it
  bool ok() const { return exit_status == 0; }
};

// Runs a program to its end, its standard output and error in `output`.
inline finished run_to_end(const std::vector<std::string>& args, const std::filesystem::path& output) {
  const auto start = clock_type::now();
  const pid_t pid = spawn(args, output);
  if (pid == 0) return {};
  int status = 0;
  waitpid(pid, &status, 0);
  return {true, seconds_since(start), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The fake service as a child process on loopback.
class cloud_process {
 public:
  explicit cloud_process(const std::filesystem::path& folder) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string program = NIMBO_BIN_DIR "/fake_cloud";
    std::string dir = folder.string();
    char* argv[] = {program.data(), dir.data(), nullptr};
    int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      throw std::runtime_error("cannot start " + program);
    }
    std::string text;
    char buf[512];
    while (text.find("token=") == std::string::npos || text.back() != '\n') {
      ssize_t n = read(out[0], buf, sizeof(buf));
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    std::istringstream lines(text);
    std::string word;
    while (lines >> word) {
      size_t eq = word.find('=');
      if (eq != std::string::npos) values_[word.substr(0, eq)] = word.substr(eq + 1);
    }
  }
  ~cloud_process() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  std::string value(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
  }
  std::string http_host() const { return "127.0.0.1:" + value("http"); }

 private:
  pid_t pid_ = 0;
  std::map<std::string, std::string> values_;
};

using nimbo_test::free_port;

inline bool accepts(uint16_t port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// nginx in the foreground as one process, everything it writes in `dir`,
// with one server on loopback whose body (locations) the caller gives;
// HTTPS on a second port when a certificate and key are given.
class nginx_process {
 public:
  nginx_process(const std::filesystem::path& dir, const std::string& server_body,
                const std::filesystem::path& cert = {}, const std::filesystem::path& key = {}) {
    std::string program;
    for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx"})
      if (access(p, X_OK) == 0) program = p;
    if (program.empty()) throw std::runtime_error("nginx is not installed (scripts/bench.sh installs nginx-light)");
    for (int attempt = 0; attempt < 3 && pid_ == 0; ++attempt) start(program, dir, server_body, cert, key);
    if (pid_ == 0) throw std::runtime_error("nginx did not start: " + read_text(dir / "error.log"));
  }
  ~nginx_process() { end(); }
  nginx_process(const nginx_process&) = delete;
  nginx_process& operator=(const nginx_process&) = delete;

  uint16_t http_port = 0;
  uint16_t https_port = 0;  // 0 without TLS

 private:
  void start(const std::string& program, const std::filesystem::path& dir, const std::string& server_body,
             const std::filesystem::path& cert, const std::filesystem::path& key) {
    const bool tls = !cert.empty();
    http_port = free_port();
    https_port = tls ? free_port() : 0;
    const std::string d = dir.string();
    std::ofstream conf(dir / "nginx.conf", std::ios::trunc);
    conf << "daemon off;\nmaster_process off;\npid " << d << "/nginx.pid;\nerror_log " << d << "/error.log warn;\n"
         << "events { worker_connections 256; }\n"
         << "http {\n  access_log off;\n  default_type application/octet-stream;\n"
         << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
         << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
         << "  scgi_temp_path " << d << "/scgi;\n  keepalive_requests 100000;\n"
         // Large buffers for the TLS side, which cannot use sendfile.
         << "  sendfile on;\n  tcp_nopush on;\n  output_buffers 2 1m;\n"
         << "  server {\n    listen 127.0.0.1:" << http_port << ";\n";
    if (tls)
      conf << "    listen 127.0.0.1:" << https_port << " ssl;\n    ssl_certificate " << cert.string()
           << ";\n    ssl_certificate_key " << key.string() << ";\n";
    conf << server_body << "  }\n}\n";
    conf.close();
    pid_ = spawn({program, "-p", d, "-c", d + "/nginx.conf", "-e", d + "/error.log"}, dir / "nginx.out");
    const auto started = clock_type::now();
    while (pid_ != 0 && seconds_since(started) < 10) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;  // ended: most likely a port taken meanwhile
        break;
      }
      if (accepts(http_port) && (!tls || accepts(https_port))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    end();
  }
  void end() {
    if (pid_ == 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }

  pid_t pid_ = 0;
};

}  // namespace nimbo_bench
