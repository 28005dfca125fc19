// A program that installs the crash filter and then crashes as asked:
//   crash_dump_child <how> <program folder>
// how: segv, assert, overflow, thread_overflow, replaced, raise_race. The dump goes to
// "<program folder>/Crash"; the report hook writes "<dump name> <code>" into
// "<program folder>/hook.txt".
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/app/crash_dump.h"
#include "framework/assert.h"
#include "platform/exception.h"
#include "platform/program_info.h"

namespace {

char g_hook_file[4096];

// Runs inside the signal handler: no allocation, only fixed buffers and
// async-signal-safe calls.
void hook(const char* name, uint32_t code) {
  char line[512];
  size_t n = 0;
  auto put = [&](char c) {
    if (n < sizeof line) line[n++] = c;
  };
  for (const char* p = name ? name : "(none)"; *p; ++p) put(*p);
  put(' ');
  char digits[16];
  int d = 0;
  do {
    digits[d++] = static_cast<char>('0' + code % 10);
    code /= 10;
  } while (code);
  while (d) put(digits[--d]);
  put('\n');
  int fd = ::open(g_hook_file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  if (::write(fd, line, n) < 0) {
  }
  ::close(fd);
}

__attribute__((noinline, no_sanitize("address", "undefined"))) void write_near_null() {
  volatile uintptr_t address = 16;
  *reinterpret_cast<volatile int*>(address) = 1;
}

// Deep enough to run off any stack; the work after the call keeps it from
// becoming a loop.
volatile int g_never = -1;

__attribute__((noinline)) int recurse(int depth) {
  if (depth == g_never) return 0;
  volatile char pad[1024];
  pad[depth % sizeof pad] = static_cast<char>(depth);
  return recurse(depth + 1) + pad[0];
}

void other_handler(int) {}
void other_filter(const platform::exception_record&) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string how = argv[1];
  platform::set_program_directory(argv[2]);
  const std::string hook_file = std::string(argv[2]) + "/hook.txt";
  if (hook_file.size() >= sizeof g_hook_file) return 2;
  std::memcpy(g_hook_file, hook_file.c_str(), hook_file.size() + 1);
  if (!crash_dump::install(hook)) return 3;

  if (how == "segv") write_near_null();
  if (how == "assert") framework::raise_assert("1 == 2", "brisken_assert", "crash_child.cpp", 42);
  if (how == "overflow") return recurse(0);
  if (how == "thread_overflow") {
    std::thread t([] {
      crash_dump::prepare_thread();
      recurse(0);
    });
    t.join();
  }
  if (how == "raise_race") {
    // Threads raise at the same moment, each with its thread id and a long
    // text of its own letter: one dump, whose facts are all one thread's.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 12; ++i) {
      threads.emplace_back([&go, i] {
        crash_dump::prepare_thread();
        const std::string id = "thread " + std::to_string(::syscall(SYS_gettid));
        const std::string text(900, static_cast<char>('a' + i));
        while (!go.load()) {
        }
        framework::raise_assert(id.c_str(), text, "crash_child.cpp", i);
      });
    }
    go = true;
    for (auto& t : threads) t.join();
  }
  if (how == "replaced") {
    // A library loaded later takes the handler and the filter; protect() puts them back.
    struct sigaction sa {};
    sa.sa_handler = other_handler;
    ::sigaction(SIGSEGV, &sa, nullptr);
    platform::set_exception_filter(other_filter);
    if (!crash_dump::protect() || crash_dump::protect()) return 4;
    write_near_null();
  }
  return 5;
}
