// The fake cloud service as a program: prints its hosts and CA file, then
// serves until it is sent SIGINT or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "tests/support/fake_cloud/fake_cloud.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path folder;
  if (argc > 1) {
    folder = argv[1];
  } else {
    std::string tmpl = (fs::temp_directory_path() / "fake_cloud.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    folder = tmpl;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the listener threads start

  nimbo_test::fake_cloud cloud({folder});
  std::cout << "http=" << cloud.http_port() << " https=" << cloud.https_port() << " storage=" << cloud.storage_port()
            << "\nca=" << cloud.ca_file().string() << "\nfiles=" << cloud.files_folder().string()
            << "\ntoken=" << cloud.issue_token() << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  cloud.stop();
  return 0;
}
