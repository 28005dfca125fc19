// The fake cloud service as a program: prints its hosts and CA file, then
// serves until it is sent SIGINT or SIGTERM.
//
//   fake_cloud [folder]
//   fake_cloud --demo <folder> [--install <install folder> [--offer-update <client program>]]
//
// --demo keeps the service's state in <folder> across runs (the files, the
// tokens it issued, open uploads, and its ports while they are free: a
// client's stored upload addresses stay valid), fills it with demo files at
// the first start, knows the demo account, and with --install stages the
// client beside this program
// into the install folder with an installation file for this run's ports,
// recording the folder as the user's "InstallPath" in the registry store.
// --offer-update also serves the update service with that client program
// (one stating a higher version) as an update before the client runs, and
// the installation's update_url points at it; at its end the service tells
// how often the manifest and the package were fetched.
// It ends its output with the line "ready".
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "platform/program_info.h"
#include "platform/registry.h"
#include "tests/support/fake_cloud/demo_data.h"
#include "tests/support/fake_cloud/fake_cloud.h"
#include "tests/support/fake_cloud/fake_update.h"
#include "tests/support/fake_cloud/update_offer.h"
#include "tests/support/test_install.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path folder, install, offer;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--demo") == 0) {
      demo = true;
    } else if (std::strcmp(argv[i], "--install") == 0 && i + 1 < argc) {
      install = argv[++i];
    } else if (std::strcmp(argv[i], "--offer-update") == 0 && i + 1 < argc) {
      offer = argv[++i];
    } else if (argv[i][0] != '-' && folder.empty()) {
      folder = argv[i];
    } else {
      std::cerr << "usage: fake_cloud [folder] | fake_cloud --demo <folder> [--install <install folder> "
                   "[--offer-update <client program>]]\n";
      return 2;
    }
  }
  if (!offer.empty() && (!demo || install.empty())) {
    std::cerr << "fake_cloud: --offer-update needs --demo and --install\n";
    return 2;
  }
  if (demo && folder.empty()) {
    std::cerr << "fake_cloud: --demo needs a folder for the service's state\n";
    return 2;
  }
  if (folder.empty()) {
    std::string tmpl = (fs::temp_directory_path() / "fake_cloud.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      std::perror("mkdtemp");
      return 1;
    }
    folder = tmpl;
  }
  fs::create_directories(folder);
  // The installation file names the CA file by this path.
  folder = fs::absolute(folder);
  if (!install.empty()) install = fs::absolute(install);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before the listener threads start

  nimbo_test::fake_cloud_options options{folder};
  options.keep_state = demo;
  nimbo_test::fake_cloud cloud(options);
  std::unique_ptr<nimbo_test::fake_update_service> update;
  std::cout << "http=" << cloud.http_port() << " https=" << cloud.https_port() << " storage=" << cloud.storage_port()
            << "\nca=" << cloud.ca_file().string() << "\nfiles=" << cloud.files_folder().string();
  if (demo) {
    cloud.set_app(nimbo_test::TEST_APP_KEY, nimbo_test::TEST_APP_SECRET, nimbo_test::TEST_REDIRECT_URI);
    cloud.set_sign_in_account(nimbo_test::DEMO_ACCOUNT, nimbo_test::DEMO_PASSWORD);
    if (nimbo_test::make_demo_data(cloud, folder)) std::cout << "\ndemo files made";
    std::cout << "\naccount=" << nimbo_test::DEMO_ACCOUNT << "\npassword=" << nimbo_test::DEMO_PASSWORD;
    if (!offer.empty()) {
      update = std::make_unique<nimbo_test::fake_update_service>(cloud);
      if (!nimbo_test::offer_client_update(*update, offer)) {
        std::cerr << "fake_cloud: " << offer.string() << " is no client program stating a version\n";
        return 1;
      }
      std::cout << "\nupdate=" << update->manifest_url();
    }
    if (!install.empty()) {
      nimbo_test::stage_client_program(
          platform::program_directory(), install, {cloud.https_host(), cloud.https_host(), cloud.storage_host()},
          {cloud.https_host(), cloud.diagnosis_host(), cloud.https_host(), update ? update->manifest_url() : "",
           cloud.ca_file().string()});
      // As an installer records it: the uninstaller removes this folder.
      platform::reg_set_string(platform::registry_hive::current_user, "Software\\NimboOru", "InstallPath",
                               install.string());
      std::cout << "\ninstall=" << install.string();
    }
    std::cout << "\nready";
  } else {
    std::cout << "\ntoken=" << cloud.issue_token();
  }
  std::cout << std::endl;
  int sig = 0;
  sigwait(&set, &sig);
  if (update)
    std::cout << "update manifest requests=" << update->manifest_requests()
              << " package requests=" << update->package_requests() << std::endl;
  cloud.stop();
  return 0;
}
