// Crash dumps: the fatal signals and the raised structured exceptions (the
// framework's assertion among them) of the process end in one filter, which
// writes a dump into the "Crash" folder beside the program, hands the dump's
// name and the exception code to a report hook, and then lets the process die
// of the original cause.
//
// The filter runs on an alternate signal stack (a raised exception is turned
// into SIGABRT on the raising thread to get there), so a stack overflow still
// leaves a dump. Everything it does before the hook is async-signal-safe: the
// paths, the zone offset and the unwinder are made ready at install(), the
// text is built in static buffers, and no heap memory of the process goes
// into the dump (tokens live there): only the code, the addresses, the
// backtrace and the loaded modules.
//
// Dump format (text, one item per line; addresses in hex with "0x"):
//   "nimbo crash dump 1"
//   "code: 0x%08X"            the Windows-style exception code
//   "signal: %d"              0 for a raised exception handled without a signal
//   "address: 0x%016X"        the instruction that failed, or the raiser
//   "fault address: 0x%016X"  only for SIGSEGV and SIGBUS: the data address
//   "process: %d" / "thread: %d"
//   "time: YYYY-MM-DD hh:mm:ss" local time, in the zone of install()
//   "detail: %s"              only for a raised exception with a text
//   "backtrace:" then "#n 0x... <module>+0x<offset>" per frame
//   "modules:" then "0x<start>-0x<end> <file offset> <path>" per executable mapping
//   "end"
// The hook is the one step that is not async-signal-safe (the statistics
// record): it runs after the dump is closed, under a 10-second alarm.
//
// A library of its own: the client, the updater and the uninstaller link it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/clock.h"

namespace crash_dump {

// Windows exception codes the dump and the report carry.
constexpr uint32_t EXCEPTION_ACCESS_VIOLATION = 0xC0000005u;
constexpr uint32_t EXCEPTION_IN_PAGE_ERROR = 0xC0000006u;
constexpr uint32_t EXCEPTION_DATATYPE_MISALIGNMENT = 0x80000002u;
constexpr uint32_t EXCEPTION_BREAKPOINT = 0x80000003u;
constexpr uint32_t EXCEPTION_ILLEGAL_INSTRUCTION = 0xC000001Du;
constexpr uint32_t EXCEPTION_PRIV_INSTRUCTION = 0xC0000096u;
constexpr uint32_t EXCEPTION_FLT_DIVIDE_BY_ZERO = 0xC000008Eu;
constexpr uint32_t EXCEPTION_FLT_INEXACT_RESULT = 0xC000008Fu;
constexpr uint32_t EXCEPTION_FLT_INVALID_OPERATION = 0xC0000090u;
constexpr uint32_t EXCEPTION_FLT_OVERFLOW = 0xC0000091u;
constexpr uint32_t EXCEPTION_FLT_UNDERFLOW = 0xC0000093u;
constexpr uint32_t EXCEPTION_INT_DIVIDE_BY_ZERO = 0xC0000094u;
constexpr uint32_t EXCEPTION_INT_OVERFLOW = 0xC0000095u;
constexpr uint32_t STATUS_FATAL_APP_EXIT = 0x40000015u;  // abort()

// Called once per crash with the dump's file name (no folder; null when no
// dump was written) and the exception code.
using report_hook = void (*)(const char* dump_file_name, uint32_t code);

// Installs the filter: the handlers of SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT and SIGTRAP, the process's exception filter, and an alternate stack
// for the calling thread. The dump folder is platform::program_directory()
// + "/Crash"; the name is the program's file name without its extension,
// "_crash_" and the local time. Call it again to change the hook; false when
// a handler could not be set.
bool install(report_hook hook = nullptr);

// Puts back whatever part of the filter another library replaced since
// install() (the signal handlers, the exception filter); true when something
// had been replaced. Nothing is patched: the client calls this after loading
// the libraries that might replace it.
bool protect();

// Gives the calling thread an alternate signal stack of its own, released
// when the thread ends; threads that may overflow their stack call it.
void prepare_thread();

// The exception code of a fatal signal and its si_code.
uint32_t exception_code_of(int signal, int si_code);

// "<base>_crash_YYYYMMDDhhmmss.dmp" into `out` (always terminated, cut to
// fit); the length written.
size_t format_dump_name(char* out, size_t size, const char* base, const platform::civil_time& t);

// The facts of one crash, and the dump's header lines (up to "detail:")
// built from them, for tests that hold the format's bytes.
struct crash_facts {
  uint32_t code = 0;
  int signal = 0;
  uintptr_t address = 0;
  bool has_fault_address = false;
  uintptr_t fault_address = 0;
  int process = 0;
  int thread = 0;
  platform::civil_time time;
  const char* detail = nullptr;
};
size_t format_dump_header(char* out, size_t size, const crash_facts& facts);

}  // namespace crash_dump
