// The controller side of the end-to-end tests: the fake service in this
// process, a staged install folder, and the driver program
// (nimbo_e2e_driver) run as the client would run, spoken to over its stdin
// and stdout. Used by the short run under CTest and by scripts/soak.sh.
//
// The soak's terms, as its summary line counts them:
//  - lost: a planned transfer whose file is not byte-identical (SHA-1) at
//    its destination at the end, or that never reported success;
//  - duplicated: a file on the service or in the download folder that no
//    planned transfer made (a second copy under another name), or a
//    transfer reported done twice by one run of the driver; the same
//    transfer done again after a kill, with an identical result, is not;
//  - temporary files left: "*.nimbo_tmp" and "*.cfg" files under the
//    download and upload folders once every transfer is done.
// Main thread only; the environment (HOME, XDG folders) is pointed into the
// harness's temp folder for the life of the process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

struct soak_summary {
  int kills = 0;
  int transfers = 0;
  uint64_t bytes_verified = 0;
  int lost = 0;
  int duplicated = 0;
  int temporary_files = 0;
  std::vector<std::string> notes;  // what was lost or duplicated, and why

  // "K kills, T transfers, B bytes verified, L lost, D duplicated, F temporary files left"
  std::string line() const;
  bool clean() const { return lost == 0 && duplicated == 0 && temporary_files == 0; }
};

class harness {
 public:
  // `bin_dir` holds kdm.so, kframe.so, NimboLogic.so and nimbo_e2e_driver.
  explicit harness(std::filesystem::path bin_dir, bool verbose = false);
  ~harness();
  harness(const harness&) = delete;
  harness& operator=(const harness&) = delete;

  // One session without kills: sign-in with a code, listings, small and
  // large uploads, downloads, file operations, a token expiry, 5xx answers,
  // a cut connection and a stall. Returns what differed from the expected
  // outcome, empty when everything matched.
  std::vector<std::string> run_session();

  // Kills the driver `kills` times in the middle of transfers, restarts it
  // until every planned transfer is done, and checks the outcome.
  soak_summary run_soak(int kills, unsigned seed);

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};

}  // namespace e2e
