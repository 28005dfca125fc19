// The long soak as a program (scripts/soak.sh): the session once, then KILLS
// kills; the last line is the summary, and the exit status is 0 only when
// nothing was lost, duplicated or left behind.
//
//   nimbo_e2e_soak <kills> [seed] [-v]
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>

#include "tests/e2e/e2e_harness.h"

int main(int argc, char** argv) {
  if (argc < 2 || std::atoi(argv[1]) < 0) {
    std::cerr << "usage: nimbo_e2e_soak <kills> [seed] [-v]\n";
    return 2;
  }
  const int kills = std::atoi(argv[1]);
  unsigned seed = static_cast<unsigned>(std::time(nullptr));
  bool verbose = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-v")
      verbose = true;
    else
      seed = static_cast<unsigned>(std::stoul(a));
  }
  const std::filesystem::path bin = std::filesystem::canonical("/proc/self/exe").parent_path();
  std::cerr << "soak: " << kills << " kills, seed " << seed << "\n";
  e2e::soak_summary s;
  bool session_ok = true;
  {
    e2e::harness h(bin, verbose);
    for (const auto& d : h.run_session()) {
      std::cerr << "session: " << d << "\n";
      session_ok = false;
    }
    s = h.run_soak(kills, seed);
  }
  for (const auto& n : s.notes) std::cerr << n << "\n";
  std::cout << s.line() << std::endl;
  return s.clean() && session_ok ? 0 : 1;
}
