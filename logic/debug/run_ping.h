// The ping of a probe's host: the system's ping program, one echo with
// numeric output, started without a shell and with an argument vector, its
// standard output and error read through a pipe. It runs on the network
// check's writer thread, never on the frame thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace logic {

// How long a ping may take; a slower one gives no output.
inline constexpr uint32_t PING_TIMEOUT_MS = 5000;

// The address to ping from a request's host: the port (and IPv6 brackets)
// dropped. "" when what is left is not made of host-name or address
// characters, or could be read as an option.
std::string ping_target(std::string_view host);

// Runs `program` (a path, or a name looked up in PATH) as
// "program -n -c 1 <target>" and answers its output without the first line
// and without the last character. "" when the host is no ping target, the
// program cannot be started, it runs longer than PING_TIMEOUT_MS, or
// `abandon` answers true while it runs (the child is then killed).
std::string run_ping(const std::string& program, std::string_view host, const std::function<bool()>& abandon);

}  // namespace logic
