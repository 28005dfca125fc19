// The crash filter in a real process that crashes: the dump's place, name and
// content, the report hook, and the fixed bytes of the dump's header.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "client/app/crash_dump.h"
#include "framework/assert.h"
#include "tests/support/temp_dir.h"

// POSIX leaves it to the program to declare this; run_child passes it on so that the child gets
// the test's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// One way to crash and what it must leave. how is the child's first argument, and signal is what
// run_child must return for it.
struct crash_case {
  const char* how;
  int signal;
  // Used twice: searched for in the dump as a whole line, and parsed for its number. "code: 0x" is
  // 8 characters, so the hex digits must start at offset 8.
  const char* code_line;
  const char* detail;  // a line the dump must hold, or null
};

// Runs the child; its termination signal, or -1 when it exited.
int run_child(const char* how, const fs::path& folder) {
  // Owns the argument text. argv only points into these strings, so args must not change once argv
  // is filled.
  std::vector<std::string> args = {CRASH_CHILD, how, folder.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns its error instead of setting errno. The -2 differs from a plain exit (-1)
  // and from every signal number, so a failed start can't pass for a crash.
  if (posix_spawn(&pid, CRASH_CHILD, nullptr, nullptr, argv.data(), environ) != 0) return -2;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -2;
  // The child's exit codes, such as 3 for a failed install or 5 for running to its end, all become
  // -1 here.
  return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
}

TEST(ClientCrashDump, CrashingChildLeavesItsDump) {
  // The segv row knows its fault address because the child writes to address 16, which is 0x10.
  // The stack overflows fault wherever the stack ends, so their rows have no detail.
  const crash_case cases[] = {
      {"segv", SIGSEGV, "code: 0xC0000005\n", "fault address: 0x0000000000000010\n"},
      {"assert", SIGABRT, "code: 0xE0008001\n",
       "detail: 1 == 2 not true, detail: brisken_assert file: crash_child.cpp line: 42\n"},
      {"overflow", SIGSEGV, "code: 0xC0000005\n", nullptr},
      {"thread_overflow", SIGSEGV, "code: 0xC0000005\n", nullptr},
      {"replaced", SIGSEGV, "code: 0xC0000005\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // A fresh folder for each case, so the count of one dump and the hook.txt read below belong to
    // this run alone.
    nimbo_test::temp_dir dir;
    ASSERT_EQ(run_child(c.how, dir.path()), c.signal);

    std::vector<fs::path> dumps;
    for (const auto& e : fs::directory_iterator(dir.path() / "Crash")) dumps.push_back(e.path());
    ASSERT_EQ(dumps.size(), 1u);
    const std::string name = dumps[0].filename().string();
    // The 14 digits are a four-digit year and five two-digit fields, month to second.
    EXPECT_TRUE(std::regex_match(name, std::regex("crash_dump_child_crash_[0-9]{14}[.]dmp"))) << name;

    const std::string dump = nimbo_test::read_file(dumps[0]);
    // rfind from position 0 can match only at the very start.
    EXPECT_EQ(dump.rfind("nimbo crash dump 1\n", 0), 0u) << dump;
    EXPECT_NE(dump.find(c.code_line), std::string::npos) << dump;
    EXPECT_NE(dump.find("\nsignal: " + std::to_string(c.signal) + "\n"), std::string::npos) << dump;
    if (c.detail) {
      EXPECT_NE(dump.find(c.detail), std::string::npos) << dump;
    }
    // The backtrace names the program's own code; the modules list it and the runtime.
    const size_t trace = dump.find("\nbacktrace:\n#0 0x");
    const size_t modules = dump.find("\nmodules:\n");
    ASSERT_NE(trace, std::string::npos) << dump;
    ASSERT_NE(modules, std::string::npos) << dump;
    // Cut off at the modules section, so a match has to come from a stack frame.
    EXPECT_NE(dump.substr(trace, modules - trace).find("crash_dump_child+0x"), std::string::npos) << dump;
    EXPECT_NE(dump.find("/crash_dump_child\n", modules), std::string::npos) << dump;
    EXPECT_NE(dump.find("/libnimbo_platform.so\n", modules), std::string::npos) << dump;
    // The last 5 characters are the closing line; a dump broken off while being written would lack
    // it.
    EXPECT_EQ(dump.substr(dump.size() - 5), "\nend\n");

    // The report hook ran after the dump, with its name and the code.
    const uint32_t code = std::stoul(std::string(c.code_line).substr(8), nullptr, 16);
    // The hook writes the code in decimal: 0xC0000005 from code_line must appear as 3221225477.
    EXPECT_EQ(nimbo_test::read_file(dir.path() / "hook.txt"), name + " " + std::to_string(code) + "\n");
  }
}

// Threads raising at once: the dump carries one thread's code, detail and
// thread id, never a mix, and the process dies of its abort.
TEST(ClientCrashDump, ThreadsRaisingAtOnceLeaveOneThreadsFacts) {
  // The fields must follow each other with nothing between. Group 1 is the header's thread id and
  // group 2 the id inside the raised text. \3{899} repeats the letter caught by group 3, making
  // the 900 equal letters the child builds, so text mixed from two threads can't match.
  const std::regex facts(
      "code: 0xE0008001\n"
      "signal: 6\n"
      "address: 0x[0-9A-F]{16}\n"
      "process: [0-9]+\n"
      "thread: ([0-9]+)\n"
      "time: [-0-9: ]+\n"
      "detail: thread ([0-9]+) not true, detail: ([a-z])\\3{899} file: crash_child.cpp line: [0-9]+\n"
      "backtrace:\n");
  // The outcome depends on timing, so the race is run ten times.
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    nimbo_test::temp_dir dir;
    ASSERT_EQ(run_child("raise_race", dir.path()), SIGABRT);
    std::vector<fs::path> dumps;
    for (const auto& e : fs::directory_iterator(dir.path() / "Crash")) dumps.push_back(e.path());
    ASSERT_EQ(dumps.size(), 1u);
    const std::string dump = nimbo_test::read_file(dumps[0]);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(dump, m, facts)) << dump.substr(0, 1200);
    // Each thread puts its own id into its text, so equal ids show that header and detail come
    // from the same thread.
    EXPECT_EQ(m[1], m[2]);
  }
}

TEST(ClientCrashDump, NameAndHeaderBytes) {
  char name[64];
  const platform::civil_time t{2013, 11, 20, 18, 29, 55};
  // 9 characters of program name, 7 of "_crash_", 14 digits and 4 of ".dmp" make 34; the
  // terminator isn't counted.
  EXPECT_EQ(crash_dump::format_dump_name(name, sizeof name, "Nimbo_Oru", t), 34u);
  EXPECT_STREQ(name, "Nimbo_Oru_crash_20131120182955.dmp");
  // Cut to fit, always terminated.
  EXPECT_EQ(crash_dump::format_dump_name(name, 10, "Nimbo_Oru", t), 9u);
  // A size of 10 leaves room for 9 characters and the terminator, which is just the program name.
  // The return value is the length written, not the length wanted.
  EXPECT_STREQ(name, "Nimbo_Oru");

  crash_dump::crash_facts f;
  f.code = framework::ASSERT_EXCEPTION_CODE;
  f.signal = SIGABRT;
  f.address = 0x7f0012345678;
  f.process = 4242;
  f.thread = 4243;
  f.time = platform::civil_time{2013, 1, 2, 3, 4, 5};
  f.detail = "x not true";
  char header[512];
  crash_dump::format_dump_header(header, sizeof header, f);
  EXPECT_STREQ(header,
               "nimbo crash dump 1\n"
               "code: 0xE0008001\n"
               "signal: 6\n"
               "address: 0x00007F0012345678\n"
               "process: 4242\n"
               "thread: 4243\n"
               "time: 2013-01-02 03:04:05\n"
               "detail: x not true\n");
  // f is reused, so address, process, thread and time stay as set above.
  f.code = crash_dump::EXCEPTION_ACCESS_VIOLATION;
  f.signal = SIGSEGV;
  // A null detail drops the whole line instead of printing an empty one.
  f.detail = nullptr;
  f.has_fault_address = true;
  // Zero is a real fault address, as with a null pointer. The flag decides whether the line is
  // printed, not the value.
  f.fault_address = 0;
  crash_dump::format_dump_header(header, sizeof header, f);
  EXPECT_STREQ(header,
               "nimbo crash dump 1\n"
               "code: 0xC0000005\n"
               "signal: 11\n"
               "address: 0x00007F0012345678\n"
               "fault address: 0x0000000000000000\n"
               "process: 4242\n"
               "thread: 4243\n"
               "time: 2013-01-02 03:04:05\n");
}

// The signal alone isn't enough: SIGBUS gives 0x80000002 for a misaligned access but 0xC0000006
// for BUS_ADRERR. A plain SIGABRT maps to 0x40000015, while the dump of a raised assert carries
// 0xE0008001.
TEST(ClientCrashDump, SignalCodes) {
  struct row {
    int signal, si_code;
    uint32_t code;
  } rows[] = {
      {SIGSEGV, SEGV_MAPERR, 0xC0000005u},  // reported as 3221225477
      {SIGBUS, BUS_ADRALN, 0x80000002u},    {SIGBUS, BUS_ADRERR, 0xC0000006u},
      {SIGILL, ILL_ILLOPC, 0xC000001Du},    {SIGILL, ILL_PRVOPC, 0xC0000096u},
      {SIGFPE, FPE_INTDIV, 0xC0000094u},    {SIGFPE, FPE_INTOVF, 0xC0000095u},
      {SIGFPE, FPE_FLTDIV, 0xC000008Eu},    {SIGFPE, FPE_FLTINV, 0xC0000090u},
      {SIGTRAP, 0, 0x80000003u},            {SIGABRT, SI_TKILL, 0x40000015u},
  };
  for (const auto& r : rows) EXPECT_EQ(crash_dump::exception_code_of(r.signal, r.si_code), r.code) << r.signal;
  EXPECT_EQ(std::to_string(crash_dump::exception_code_of(SIGSEGV, SEGV_MAPERR)), "3221225477");
}

}  // namespace
