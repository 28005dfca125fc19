#include "client/app/crash_dump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "framework/assert.h"
#include "platform/exception.h"
#include "platform/program_info.h"

namespace crash_dump {

namespace {

constexpr int k_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr size_t k_alt_stack_size = 256 * 1024;
constexpr size_t k_min_alt_stack_size = 64 * 1024;
constexpr unsigned k_hook_seconds = 10;

// Everything the filter needs, made ready by install(): the filter itself
// must not allocate.
char g_folder[4096];
char g_base[256];
std::atomic<int64_t> g_utc_offset{0};
std::atomic<report_hook> g_hook{nullptr};
std::atomic<bool> g_installed{false};
// The thread writing a dump; 0 while none is.
std::atomic<int> g_crashing_thread{0};

// A raised exception on its way to the SIGABRT handler of its thread. The
// raising thread claims it (thread) before filling it; a later raiser finds
// it claimed and waits for the process to end.
struct pending_exception {
  std::atomic<int> thread{0};
  uint32_t code = 0;
  uintptr_t address = 0;
  char detail[1024] = {};
} g_pending;

struct module_entry {
  uintptr_t start;
  uintptr_t end;
  uintptr_t offset;
  char path[256];
};
module_entry g_modules[512];
size_t g_module_count = 0;
bool g_modules_cut = false;
void* g_frames[128];

int thread_id() { return static_cast<int>(::syscall(SYS_gettid)); }

// Appends text to a fixed buffer, cut to fit and always terminated.
class text_buffer {
 public:
  text_buffer(char* out, size_t size) : out_(out), size_(size) {
    if (size_) out_[0] = '\0';
  }
  text_buffer& str(const char* s) {
    while (s && *s) chr(*s++);
    return *this;
  }
  text_buffer& chr(char c) {
    if (len_ + 1 < size_) {
      out_[len_++] = c;
      out_[len_] = '\0';
    }
    return *this;
  }
  text_buffer& hex(uint64_t v, int digits) {
    char tmp[16];
    int n = 0;
    do {
      tmp[n++] = "0123456789ABCDEF"[v & 0xF];
      v >>= 4;
    } while (v && n < 16);
    for (int i = n; i < digits; ++i) chr('0');
    while (n) chr(tmp[--n]);
    return *this;
  }
  text_buffer& dec(int64_t v, int digits = 1) {
    char tmp[24];
    int n = 0;
    uint64_t u = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    do {
      tmp[n++] = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u);
    if (v < 0) chr('-');
    for (int i = n; i < digits; ++i) chr('0');
    while (n) chr(tmp[--n]);
    return *this;
  }
  size_t length() const { return len_; }

 private:
  char* out_;
  size_t size_;
  size_t len_ = 0;
};

void write_all(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// Parses one "/proc/self/maps" line into the module table when it maps code
// from a file.
void add_mapping(const char* line) {
  auto hex_field = [](const char*& p, uintptr_t& out) {
    out = 0;
    bool any = false;
    for (;; ++p) {
      char c = *p;
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return any;
      out = out * 16 + static_cast<uintptr_t>(d);
      any = true;
    }
  };
  const char* p = line;
  module_entry e{};
  if (!hex_field(p, e.start) || *p++ != '-' || !hex_field(p, e.end) || *p++ != ' ') return;
  char perms[4];
  for (char& c : perms) {
    if (!*p) return;
    c = *p++;
  }
  if (perms[2] != 'x') return;
  while (*p && *p != ' ') ++p;  // the private/shared flag
  while (*p == ' ') ++p;
  if (!hex_field(p, e.offset)) return;
  for (int field = 0; field < 2; ++field) {  // device and inode
    while (*p == ' ') ++p;
    while (*p && *p != ' ') ++p;
  }
  while (*p == ' ') ++p;
  if (*p != '/') return;
  size_t i = 0;
  while (p[i] && i + 1 < sizeof e.path) {
    e.path[i] = p[i];
    ++i;
  }
  e.path[i] = '\0';
  if (g_module_count == sizeof g_modules / sizeof g_modules[0]) {
    g_modules_cut = true;
    return;
  }
  g_modules[g_module_count++] = e;
}

void read_modules() {
  g_module_count = 0;
  g_modules_cut = false;
  int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  static char chunk[4096];
  static char line[1024];
  size_t len = 0;
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] == '\n') {
        line[len] = '\0';
        add_mapping(line);
        len = 0;
      } else if (len + 1 < sizeof line) {
        line[len++] = chunk[i];
      }
    }
  }
  ::close(fd);
}

uintptr_t instruction_of(void* context) {
  if (!context) return 0;
#if defined(__x86_64__)
  return static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
  return 0;
#endif
}

platform::civil_time local_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return platform::civil_from_seconds(static_cast<int64_t>(ts.tv_sec) + g_utc_offset.load());
}

// The dump itself, then the hook. Async-signal-safe up to the hook.
void write_dump(crash_facts facts) {
  facts.time = local_now();
  static char name[320];
  format_dump_name(name, sizeof name, g_base, facts.time);
  static char path[sizeof g_folder + sizeof name + 2];
  text_buffer(path, sizeof path).str(g_folder).chr('/').str(name);

  ::mkdir(g_folder, 0755);  // a failure shows at the open
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    static char text[4096];
    write_all(fd, text, format_dump_header(text, sizeof text, facts));
    read_modules();
    int frames = ::backtrace(g_frames, static_cast<int>(sizeof g_frames / sizeof g_frames[0]));
    write_all(fd, "backtrace:\n", 11);
    for (int i = 0; i < frames; ++i) {
      uintptr_t a = reinterpret_cast<uintptr_t>(g_frames[i]);
      text_buffer t(text, sizeof text);
      t.chr('#').dec(i).str(" 0x").hex(a, 16);
      for (size_t m = 0; m < g_module_count; ++m) {
        if (a >= g_modules[m].start && a < g_modules[m].end) {
          t.chr(' ').str(g_modules[m].path).str("+0x").hex(a - g_modules[m].start + g_modules[m].offset, 1);
          break;
        }
      }
      t.chr('\n');
      write_all(fd, text, t.length());
    }
    write_all(fd, "modules:\n", 9);
    for (size_t m = 0; m < g_module_count; ++m) {
      text_buffer t(text, sizeof text);
      t.str("0x").hex(g_modules[m].start, 16).str("-0x").hex(g_modules[m].end, 16).chr(' ');
      t.hex(g_modules[m].offset, 8).chr(' ').str(g_modules[m].path).chr('\n');
      write_all(fd, text, t.length());
    }
    if (g_modules_cut) write_all(fd, "(more modules not listed)\n", 26);
    write_all(fd, "end\n", 4);
    ::close(fd);
  }

  if (report_hook hook = g_hook.load()) {
    // The hook may allocate, and the crash may have left a lock taken: an
    // alarm ends the process rather than let it hang.
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGALRM, &dfl, nullptr);
    sigset_t alarm_set;
    sigemptyset(&alarm_set);
    sigaddset(&alarm_set, SIGALRM);
    ::pthread_sigmask(SIG_UNBLOCK, &alarm_set, nullptr);
    ::alarm(k_hook_seconds);
    hook(fd >= 0 ? name : nullptr, facts.code);
    ::alarm(0);
  }
}

// Lets the signal take its default course once the handler returns.
void die_of(int signal) {
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(signal, &dfl, nullptr);
  ::raise(signal);  // blocked while the handler runs; delivered as it returns
}

void on_signal(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const int self = thread_id();
  int expected = 0;
  if (!g_crashing_thread.compare_exchange_strong(expected, self)) {
    if (expected == self) {  // a crash inside the filter or the hook
      die_of(signal);
      errno = saved_errno;
      return;
    }
    for (;;) ::pause();  // another thread is writing its dump and ends the process
  }
  crash_facts facts;
  facts.signal = signal;
  facts.process = static_cast<int>(::getpid());
  facts.thread = self;
  if (signal == SIGABRT && g_pending.thread.load() == self) {
    facts.code = g_pending.code;
    facts.address = g_pending.address;
    facts.detail = g_pending.detail[0] ? g_pending.detail : nullptr;
  } else {
    facts.code = exception_code_of(signal, info ? info->si_code : 0);
    facts.address = instruction_of(context);
    if ((signal == SIGSEGV || signal == SIGBUS) && info) {
      facts.has_fault_address = true;
      facts.fault_address = reinterpret_cast<uintptr_t>(info->si_addr);
    }
  }
  write_dump(facts);
  die_of(signal);
  errno = saved_errno;
}

bool handler_is_ours(int signal) {
  struct sigaction cur{};
  return ::sigaction(signal, nullptr, &cur) == 0 && (cur.sa_flags & SA_SIGINFO) && cur.sa_sigaction == on_signal;
}

bool set_handler(int signal) {
  struct sigaction sa{};
  sa.sa_sigaction = on_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  return ::sigaction(signal, &sa, nullptr) == 0;
}

// A raised exception: its facts are kept for this thread and SIGABRT carries
// them onto the alternate stack.
void on_exception(const platform::exception_record& record) {
  const int self = thread_id();
  int owner = 0;
  if (!g_pending.thread.compare_exchange_strong(owner, self) && owner != self) {
    // Another thread's exception is being written; its dump ends the process.
    for (;;) ::pause();
  }
  g_pending.code = record.code;
  g_pending.address = reinterpret_cast<uintptr_t>(record.address);
  g_pending.detail[0] = '\0';
  if (record.code == framework::ASSERT_EXCEPTION_CODE && !record.parameters.empty() && record.parameters[0]) {
    const char* text = reinterpret_cast<const char*>(record.parameters[0]);
    size_t i = 0;
    for (; text[i] && i + 1 < sizeof g_pending.detail; ++i) g_pending.detail[i] = text[i] == '\n' ? ' ' : text[i];
    g_pending.detail[i] = '\0';
  }
  if (handler_is_ours(SIGABRT)) {
    sigset_t abort_set;
    sigemptyset(&abort_set);
    sigaddset(&abort_set, SIGABRT);
    ::pthread_sigmask(SIG_UNBLOCK, &abort_set, nullptr);
    ::raise(SIGABRT);  // does not come back: the handler ends the process
  }
  // No handler of ours: the dump is written here, on this thread's stack.
  int expected = 0;
  if (!g_crashing_thread.compare_exchange_strong(expected, self)) return;
  crash_facts facts;
  facts.code = record.code;
  facts.address = g_pending.address;
  facts.process = static_cast<int>(::getpid());
  facts.thread = self;
  facts.detail = g_pending.detail[0] ? g_pending.detail : nullptr;
  write_dump(facts);
}

// The calling thread's alternate stack, put back to the one it replaced when
// the thread ends.
struct thread_alt_stack {
  void* memory = nullptr;
  stack_t previous{};
  ~thread_alt_stack() {
    if (!memory) return;
    stack_t restore = previous;
    if (!(restore.ss_flags & SS_DISABLE) && restore.ss_sp) {
      ::sigaltstack(&restore, nullptr);
    } else {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      ::sigaltstack(&off, nullptr);
    }
    ::munmap(memory, k_alt_stack_size);
  }
};

}  // namespace

uint32_t exception_code_of(int signal, int si_code) {
  switch (signal) {
    case SIGSEGV: return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS: return si_code == BUS_ADRALN ? EXCEPTION_DATATYPE_MISALIGNMENT : EXCEPTION_IN_PAGE_ERROR;
    case SIGILL: return si_code == ILL_PRVOPC ? EXCEPTION_PRIV_INSTRUCTION : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      switch (si_code) {
        case FPE_INTDIV: return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF: return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV: return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF: return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND: return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES: return EXCEPTION_FLT_INEXACT_RESULT;
        default: return EXCEPTION_FLT_INVALID_OPERATION;
      }
    case SIGTRAP: return EXCEPTION_BREAKPOINT;
    case SIGABRT: return STATUS_FATAL_APP_EXIT;
    default: return 0;
  }
}

size_t format_dump_name(char* out, size_t size, const char* base, const platform::civil_time& t) {
  text_buffer b(out, size);
  b.str(base).str("_crash_").dec(t.year, 4).dec(t.month, 2).dec(t.day, 2);
  b.dec(t.hour, 2).dec(t.minute, 2).dec(t.second, 2).str(".dmp");
  return b.length();
}

size_t format_dump_header(char* out, size_t size, const crash_facts& f) {
  text_buffer b(out, size);
  b.str("nimbo crash dump 1\n");
  b.str("code: 0x").hex(f.code, 8).chr('\n');
  b.str("signal: ").dec(f.signal).chr('\n');
  b.str("address: 0x").hex(f.address, 16).chr('\n');
  if (f.has_fault_address) b.str("fault address: 0x").hex(f.fault_address, 16).chr('\n');
  b.str("process: ").dec(f.process).chr('\n');
  b.str("thread: ").dec(f.thread).chr('\n');
  b.str("time: ").dec(f.time.year, 4).chr('-').dec(f.time.month, 2).chr('-').dec(f.time.day, 2).chr(' ');
  b.dec(f.time.hour, 2).chr(':').dec(f.time.minute, 2).chr(':').dec(f.time.second, 2).chr('\n');
  if (f.detail) b.str("detail: ").str(f.detail).chr('\n');
  return b.length();
}

void prepare_thread() {
  static thread_local thread_alt_stack own;
  if (own.memory) return;
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
      current.ss_size >= k_min_alt_stack_size)
    return;  // the thread has a large enough one already
  void* memory = ::mmap(nullptr, k_alt_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  stack_t ours{};
  ours.ss_sp = memory;
  ours.ss_size = k_alt_stack_size;
  if (::sigaltstack(&ours, &own.previous) != 0) {
    ::munmap(memory, k_alt_stack_size);
    return;
  }
  own.memory = memory;
}

bool install(report_hook hook) {
  const std::string folder = platform::program_directory() + "/Crash";
  std::string name = platform::program_path();
  name = name.substr(name.find_last_of('/') + 1);
  // Only the file name loses its extension: a dot in a folder name stays.
  if (size_t dot = name.find_last_of('.'); dot != std::string::npos && dot > 0) name.resize(dot);
  if (folder.size() >= sizeof g_folder || name.size() >= sizeof g_base) return false;
  std::memcpy(g_folder, folder.c_str(), folder.size() + 1);
  std::memcpy(g_base, name.c_str(), name.size() + 1);
  g_utc_offset = platform::utc_offset_seconds(platform::read_clock());
  g_hook = hook;

  // The unwinder loads its library at the first call, which must not be
  // the one inside the filter.
  void* warm[2];
  ::backtrace(warm, 2);

  prepare_thread();
  bool ok = true;
  for (int s : k_signals) ok = set_handler(s) && ok;
  platform::set_exception_filter(on_exception);
  g_installed = true;
  return ok;
}

bool protect() {
  if (!g_installed) return false;
  bool replaced = false;
  for (int s : k_signals) {
    if (handler_is_ours(s)) continue;
    set_handler(s);
    replaced = true;
  }
  if (platform::current_exception_filter() != on_exception) {
    platform::set_exception_filter(on_exception);
    replaced = true;
  }
  return replaced;
}

}  // namespace crash_dump
